// Finding the entry a write to a path lands on, following links only as the
// kernel's rule for sticky folders (fs.protected_symlinks) lets this user
// follow them, whether or not the machine has that rule switched on. In a
// shared folder like /tmp another user may plant a link; a write must not be
// led by it onto a file of ours.
#pragma once

#include "RegularFile.h"

#include <string>
#include <sys/stat.h>

namespace fileio {

// An entry name in a folder that is held open, so that the rest of the write
// happens there even when the folders on the way are renamed meanwhile.
struct WritePlace {
    FileDescriptor folder; // opened with O_PATH
    std::string name; // never empty; may be "." or ".." for a path naming a folder
    bool throughLink = false; // the last entry was reached through a link
};

// Walks path one name at a time. A link, in a folder on the way or (when
// followLast) as the last name, is followed only when it belongs to us, or its
// folder is not both sticky and world-writable, or its owner also owns that
// folder; root is held to the same rule. The last entry need not exist. False,
// with errno set (EACCES for a link that may not be followed), when the path
// cannot be walked.
bool findWritePlace(const std::string& path, bool followLast, WritePlace& place);

// The kernel's rule for files in a sticky, world-writable folder
// (fs.protected_regular and fs.protected_fifos), kept whatever the machine's
// setting and for root too: a regular file or FIFO there is written or
// replaced only when it is ours or the folder owner's, so a file another user
// planted never takes our bytes.
bool mayWriteExisting(int folder, const struct stat& entry);

// Whether folder is sticky and writable by all, like /tmp: anyone may put an
// entry there, a hard link to a file of ours among them.
bool isSharedFolder(int folder);

// Opens the regular file a write to path lands on, as openRegularFile does for
// writing, and leaves place holding its folder and name there, so that the
// file can be taken away again without walking its path anew. info, when
// given, receives the file's status.
int openForWriting(const std::string& path, int flags, WritePlace& place, struct stat* info = nullptr);

// Removes name from folder (held open since the write) when it still names
// the file written (same device and inode); false, and nothing removed,
// otherwise.
bool removeWritten(int folder, const std::string& name, const struct stat& written);

} // namespace fileio
