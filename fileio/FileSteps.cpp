/*
 * Implements the steps that the whole-file replace and the write into a file itself share: which
 * errors mean a file system lacks a call, making folder changes last through a crash, opening a
 * name only while it is still the expected file, and copying a byte range between descriptors
 * chunk by chunk through a caller's buffer.
 */
#include "FileSteps.h"

#include "RegularFile.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace fileio {

bool unsupportedHere(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

void syncFolder(int folder)
{
    // Failures to open or sync are ignored; the caller learns nothing of them.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int openSameFile(int folder, const std::string& name, const struct stat& expected, int flags)
{
    // Checked before the open too, so that nothing else there is opened unless
    // it came in between.
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!isSameFile(info, expected)) {
        errno = ESTALE;
        return -1;
    }
    // O_NOFOLLOW makes a link that replaced the name in between fail the open rather than be
    // followed.
    FileDescriptor fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    // Checked again, since the name may have gone to another file between the check and the open.
    if (::fstat(fd.get(), &info) != 0 || !isSameFile(info, expected)) {
        errno = ESTALE;
        return -1;
    }
    return fd.release();
}

bool copyRange(int in, off_t from, int out, off_t to, off_t count, char* chunk, const CopiedChunk& copied)
{
    while (count > 0) {
        // pread leaves both offsets untouched, so from and to alone track progress, at most
        // kChunkSize bytes a round.
        const ssize_t got = ::pread(in, chunk, static_cast<size_t>(std::min<off_t>(count, kChunkSize)), from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO; // the file ended early: it changed under us
        // A failed read returns with pread's errno, a failed write with the writer's.
        if (got <= 0 || !writeFullyAt(out, chunk, static_cast<size_t>(got), to))
            return false;
        if (copied)
            copied(chunk, static_cast<size_t>(got));
        from += got;
        to += got;
        count -= got;
    }
    return true;
}

} // namespace fileio
