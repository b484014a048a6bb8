#include "RegularFile.h"

#include "InPlaceWrite.h"
#include "WritePlace.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace fileio {

bool isUsablePath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool FileDescriptor::close()
{
    // Linux frees the descriptor even when close fails: never retry it.
    const int fd = release();
    return fd >= 0 && ::close(fd) == 0;
}

int openRegularFile(const std::string& path, int flags, struct stat* info)
{
    if (!isUsablePath(path)) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK keeps a FIFO without a writer from holding us. It has no
    // effect on a regular file, so it stays set: that saves two calls per file.
    flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        // A write follows links and opens files only as the rules for shared folders allow.
        WritePlace place;
        return openForWriting(path, flags, place, info);
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = known && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (info)
        *info = st;
    return fd;
}

bool readFully(int fd, void* buffer, size_t count)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = readSome(fd, p, count);
        if (got <= 0)
            return false;
        p += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

ssize_t readSome(int fd, void* buffer, size_t count)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

namespace {

// Calls put(bytes, count, done) until all count bytes are out; put answers as
// write does.
template <typename Put> bool putFully(const void* buffer, size_t count, const Put& put)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t written = put(p + done, count - done, done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool writeFully(int fd, const void* buffer, size_t count)
{
    return putFully(
        buffer, count, [fd](const void* bytes, size_t left, size_t) { return ::write(fd, bytes, left); });
}

bool writeFullyAt(int fd, const void* buffer, size_t count, off_t offset)
{
    return putFully(buffer, count, [fd, offset](const void* bytes, size_t left, size_t done) {
        return ::pwrite(fd, bytes, left, offset + static_cast<off_t>(done));
    });
}

ReadResult readFileUpTo(const std::string& path, std::string& bytes, size_t maxSize, struct stat* info)
{
    bytes.clear();
    struct stat st;
    FileDescriptor fd(openForReading(path, &st));
    if (fd.get() < 0) {
        struct stat linkInfo;
        // A dangling link is there, only unreadable.
        if ((errno == ENOENT || errno == ENOTDIR)
            && (!isUsablePath(path) || ::lstat(path.c_str(), &linkInfo) != 0))
            return ReadResult::Missing;
        return ReadResult::Unusable;
    }
    if (static_cast<uintmax_t>(st.st_size) > maxSize)
        return ReadResult::Unusable;
    // The size is a hint only: read to the end, whatever it is by now.
    char chunk[65536];
    try {
        bytes.reserve(static_cast<size_t>(st.st_size));
        for (;;) {
            const ssize_t got = readSome(fd.get(), chunk, sizeof chunk);
            if (got < 0 || static_cast<size_t>(got) > maxSize - bytes.size()) {
                bytes.clear();
                return ReadResult::Unusable;
            }
            if (got == 0)
                break;
            bytes.append(chunk, static_cast<size_t>(got));
        }
    } catch (const std::exception&) { // no memory for it
        bytes.clear();
        return ReadResult::Unusable;
    }
    if (info)
        *info = st;
    return ReadResult::Read;
}

bool readWholeFile(const std::string& path, std::string& text, struct stat* info)
{
    return readFileUpTo(path, text, SIZE_MAX, info) == ReadResult::Read;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return isUsablePath(path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool setPermissionsWhereKept(int fd, mode_t permissions)
{
    if (::fchmod(fd, permissions) == 0)
        return true;
    struct stat info;
    return errno == EPERM && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
}

} // namespace fileio
