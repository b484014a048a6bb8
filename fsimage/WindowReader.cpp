/*
 * Serves small reads from one buffered window of the file and reloads the window at the requested
 * offset with pread whenever the bytes lie outside it.
 */
#include "WindowReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace fsimage {

WindowReader::WindowReader(int fd, uint64_t fileSize)
    : m_fd(fd)
    , m_fileSize(fileSize)
{ }

bool WindowReader::read(uint64_t offset, void* out, size_t count)
{
    // The test is written as count > fileSize - offset, after offset is known not to pass
    // fileSize, so a large offset cannot wrap the sum.
    if (count > kWindowSize || offset > m_fileSize || count > m_fileSize - offset)
        return false;
    const bool inWindow = offset >= m_start && offset - m_start + count <= m_length;
    if (!inWindow && !load(offset))
        return false;
    std::memcpy(out, m_window.get() + (offset - m_start), count);
    return true;
}

bool WindowReader::load(uint64_t offset)
{
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kWindowSize, m_fileSize - offset));
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(m_fd, m_window.get() + got, wanted - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        // An early end of file counts as failure, and m_length 0 empties the window so no stale
        // bytes are served.
        if (n <= 0) {
            m_length = 0;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    m_start = offset;
    m_length = got;
    return true;
}

} // namespace fsimage
