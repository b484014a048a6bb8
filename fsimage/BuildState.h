// What one image build keeps while it runs. Each build has its own, so nothing
// of an earlier build carries over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace fsimage {

struct BuildState {
    std::FILE* ImageFile = nullptr;
    std::string RootFolder;
    int QuilboMode = 0;
    // Bytes written so far: 8 after the header, then every byte of every entry.
    uint32_t ImageSize = 0;
    long LengthFieldOffset = 0;
    // Start of the most recent entry; its NextOffset becomes the chain end.
    std::optional<uint32_t> LastEntryOffset;
};

} // namespace fsimage
