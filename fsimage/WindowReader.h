// Reads small fields at rising offsets of a file through one window of bytes,
// so a walk of many short steps costs one read per window instead of a seek
// and a read per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fsimage {

class WindowReader {
public:
    static constexpr size_t kWindowSize = 64 * 1024;

    // Reads fd by offset (its position is not used) as a file of fileSize bytes.
    WindowReader(int fd, uint64_t fileSize);

    // Copies the count bytes at offset (count at most the window's size); false
    // when they do not lie wholly in the file or cannot be read.
    bool read(uint64_t offset, void* out, size_t count);

private:
    bool load(uint64_t offset);

    int m_fd;
    uint64_t m_fileSize;
    std::unique_ptr<unsigned char[]> m_window = std::make_unique<unsigned char[]>(kWindowSize);
    uint64_t m_start = 0;
    size_t m_length = 0;
};

} // namespace fsimage
