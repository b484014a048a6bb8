// Writes one image entry: fixed fields, time stamp, name and the file's bytes.
// Shared by the builder and the appender.
#pragma once

#include "BuildState.h"
#include "ImageReporter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fsimage {

class EntryWriter {
public:
    EntryWriter(BuildState& state, ImageReporter& reporter)
        : m_state(state)
        , m_reporter(reporter)
    { }

    // Writes the entry for sourcePath under name ('\' stored as '/') at the
    // image's current position. Refuses a name of 100 bytes or more and an
    // empty file with a message, anything else that fails silently. Sets
    // LastEntryOffset and counts the entry in ImageSize.
    bool WriteImageEntry(std::FILE* image, const std::string& sourcePath, const std::string& name);

    // The source file's last-write time as the 12-character TimeStamp; false
    // when the file cannot be opened.
    bool WriteTimeStamp(std::FILE* image, const std::string& sourcePath);
    bool WriteUInt32(std::FILE* image, uint32_t value);
    bool WriteBytes(std::FILE* image, const void* bytes, size_t count);

private:
    // Copies size bytes of source behind the name, a chunk at a time.
    bool copyData(std::FILE* image, int source, uint64_t size);

    BuildState& m_state;
    ImageReporter& m_reporter;
};

} // namespace fsimage
