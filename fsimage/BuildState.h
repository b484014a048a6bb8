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
    // The builder's capacity. Bytes that would lie past it are only counted:
    // such an image fails and is deleted anyway, so neither disk nor time goes
    // into it. ImageSize is then the image's logical end, not the file's.
    std::optional<uint32_t> WriteLimit;

    bool passedWriteLimit() const { return WriteLimit && ImageSize > *WriteLimit; }
};

} // namespace fsimage
