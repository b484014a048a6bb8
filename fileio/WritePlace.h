// Finding the entry a write to a path lands on, following links only as the
// kernel's rule for sticky folders (fs.protected_symlinks) lets this user
// follow them, whether or not the machine has that rule switched on. In a
// shared folder like /tmp another user may plant a link; a write must not be
// led by it onto a file of ours.
#pragma once

#include "RegularFile.h"

#include <string>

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

} // namespace fileio
