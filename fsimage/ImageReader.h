// Reading "QWAX" images: the whole image with every rule of the format checked,
// and the bare chain walk that extending an image needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsimage {

struct ImageEntry {
    uint32_t Offset = 0;
    uint32_t NextOffset = 0;
    std::string TimeStamp;
    uint32_t NameOffset = 0;
    uint32_t DataOffset = 0;
    uint32_t DataLength = 0;
    std::string Name;
    std::string Data;
};

struct ImageReadResult {
    // Empty when the image is well-formed, else what is wrong with it.
    std::string error;
    uint32_t TotalLength = 0;
    std::vector<ImageEntry> entries;

    bool ok() const { return error.empty(); }
};

// Reads the image and checks the magic, TotalLength against the size, and for
// every entry its offsets, name (NUL-terminated, at most 99 bytes, no '\'),
// data bounds and link to the next entry.
ImageReadResult readImage(const std::string& path);
ImageReadResult parseImage(std::string_view bytes);

// Walks only the NextOffset chain from offset 8, without looking at the magic
// or TotalLength. Every NextOffset must lie wholly in the file and point
// forward, no further than the file's end. Reads image (a descriptor) by
// offset and leaves its position alone.
struct ChainEnd {
    enum State { Broken, HeaderOnly, Found } state = Broken;
    // The entry whose NextOffset is 0, when found.
    uint32_t lastEntryOffset = 0;
};
ChainEnd findChainEnd(int image, uint64_t fileSize);

} // namespace fsimage
