#include "RegularFile.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace fileio {

namespace {

// A path with a NUL inside would name a shorter path than the one given.
bool isUsablePath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int openRegularFile(const std::string& path, int flags, struct stat* info)
{
    if (!isUsablePath(path))
        return -1;
    // O_NONBLOCK keeps a FIFO without a writer from holding us. It has no
    // effect on a regular file, so it stays set: that saves two calls per file.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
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
        const ssize_t got = ::read(fd, p, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool writeFully(int fd, const void* buffer, size_t count)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t put = ::write(fd, p, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& text, struct stat* info)
{
    struct stat st;
    const int fd = openRegularFile(path, O_RDONLY, &st);
    if (fd < 0)
        return false;
    text.clear();
    // The size is a hint only: read to the end, whatever it is by now.
    char chunk[65536];
    bool ok = true;
    try {
        text.reserve(static_cast<size_t>(st.st_size));
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            text.append(chunk, static_cast<size_t>(got));
        }
    } catch (const std::exception&) { // no memory for it
        ok = false;
    }
    ::close(fd);
    if (info)
        *info = st;
    return ok;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return isUsablePath(path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace fileio
