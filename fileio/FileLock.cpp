#include "FileLock.h"

#include "FileSteps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace fileio {

namespace {

// Long enough for another copy of the program to write a large image in
// place; short enough that a user waits for an answer, not for a hang.
constexpr std::chrono::seconds kLockWait { 5 };

bool setLock(int fd, short type)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET; // the whole file, however it grows
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

bool lockWholeFile(int fd, LockKind kind)
{
    const short type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
    // Polled rather than F_OFD_SETLKW, which would wait without a bound.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    std::chrono::microseconds pause { 500 };
    for (;;) {
        if (setLock(fd, type))
            return true;
        if (errno == ENOLCK || unsupportedHere(errno))
            return true;
        if (errno != EAGAIN && errno != EACCES)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EBUSY;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(50000));
    }
}

void unlockWholeFile(int fd)
{
    const int saved = errno;
    setLock(fd, F_UNLCK);
    errno = saved;
}

} // namespace fileio
