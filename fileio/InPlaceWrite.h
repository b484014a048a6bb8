// Writing into a file itself, where a replace by rename cannot keep it as it
// was, and as safely as that replace:
//
// - A rollback journal. Before the first byte of the file changes, its old
//   bytes are on disk in ".<name>.zorvane-journal" beside it, with a header
//   that tells the journal is complete (their length, a checksum, and the
//   device and inode of the file they belong to). Once the new bytes are on
//   disk the journal is removed: that removal is the moment the write is
//   done. A write that fails puts the old bytes back and removes it.
// - A hot journal (one left by a killed writer, or by a failed write whose
//   restore failed too) is played back by the next open of the file for
//   reading or writing: the old bytes go back, are synced, and only then is
//   the journal removed. One that is incomplete is removed unplayed: the file
//   was not yet touched. A reader who may not write the file reads the old
//   bytes from the journal instead of the mix.
// - Locks. A write into the file and a play-back hold an exclusive lock on it,
//   readers a shared one (FileLock.h), so no reader sees half a write and two
//   writers never interleave.
// - Room first. The growth is reserved before the first byte changes, and on
//   a file system that copies on write (where an overwrite takes new space),
//   the free space must hold the overwrite too.
// - A journal is played only where its owner could have written the file; it
//   gets the file's permission bits, so it shows nobody more than the file.
#pragma once

#include "WritePlace.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace fileio {

// The journal of the file name, in the same folder.
std::string journalNameOf(const std::string& name);

// The file a write goes into, as found when the write started.
struct InPlaceTarget {
    int folder = -1;
    std::string name;
    struct stat expected { };
    mode_t bits = 0; // the permission bits it must still have
    // In a sticky folder writable by all, another name of the file may be a
    // link another user planted: the file is then never written into.
    bool splitLinks = false;
};

// Writes the newSize bytes of source (complete) into the target itself, with
// its journal, under its lock. False, with errno set, when the write could
// not be made; the file then holds its old bytes, or, where even their
// restore failed, its journal holds them (oldBytesPending) until the next
// open puts them back.
bool writeInPlace(const InPlaceTarget& target, int source, off_t newSize);

// Plays back a hot journal of name in folder, expected being the file there,
// before a write replaces it. False, with errno set, where a journal of it
// stays that holds bytes to put back: a replace then would leave the journal
// to be played over the new file, should that ever get the old one's inode.
bool settleJournalBefore(int folder, const std::string& name, const struct stat& expected);

// Opens the regular file at path (following links) for reading, as
// openRegularFile does, once a hot journal of it is played back, and holds a
// shared lock on it for as long as the descriptor stays open. Where the
// journal cannot be played (the file may not be written by us, or the disk
// is full) the descriptor reads the old bytes the journal holds.
int openForReading(const std::string& path, struct stat* info = nullptr);

// Opens path for a write into the file itself, as openForWriting does, under
// an exclusive lock held for as long as the descriptor stays open, once a hot
// journal of it is played back. O_TRUNC cuts it only then.
int openForWritingInPlace(const std::string& path, int flags, WritePlace& place, struct stat* info = nullptr);

// Whether the old bytes of path wait in its journal, to be put back.
bool oldBytesPending(const std::string& path);

} // namespace fileio
