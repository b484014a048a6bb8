// Locks that keep two writers of one file, and a reader and a writer, apart:
// open file description locks on the whole file. Network file systems pass
// them to their lock managers, and the kernel drops one when its last
// descriptor closes, also when the process dies, so none goes stale.
#pragma once

namespace fileio {

enum class LockKind {
    Shared, // readers; needs the file open for reading
    Exclusive, // a write into the file; needs it open for writing
};

// Locks the whole file open at fd, waiting a few seconds at most for another
// holder. False with errno EBUSY when that time ran out, or the error. Where
// the file system keeps no locks there is nothing to hold, and that is no
// failure. The lock goes when the descriptor (and every copy of it) closes.
bool lockWholeFile(int fd, LockKind kind);

// Gives the lock up before the descriptor closes.
void unlockWholeFile(int fd);

} // namespace fileio
