#include "EntryWriter.h"

#include "ImageFormat.h"
#include "RegularFile.h"
#include "TimeStamp.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace fsimage {

bool EntryWriter::WriteImageEntry(std::FILE* image, const std::string& sourcePath, const std::string& name)
{
    // The name is stored as a C string: it ends at its first NUL, if any.
    std::string stored = name.substr(0, name.find('\0'));
    if (stored.size() > kMaxNameLength) {
        m_reporter.showMessage("Error: File ( " + name + " name length exceed 100 !");
        return false;
    }

    struct stat info;
    fileio::FileDescriptor source(fileio::openRegularFile(sourcePath, O_RDONLY, &info));
    if (source.get() < 0)
        return false;
    if (info.st_size == 0) {
        m_reporter.showMessage("Error: File ( " + name + " size == 0 !");
        return false;
    }

    // Every offset of the entry must fit the format's 32 bits. Past the write
    // limit the file stops growing, so the count gives the position.
    const long position = m_state.WriteLimit ? long(m_state.ImageSize) : std::ftell(image);
    if (position < 0)
        return false;
    const uint64_t entryOffset = static_cast<uint64_t>(position);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t dataOffset = entryOffset + kEntryFixedSize + stored.size() + 1;
    if (dataOffset + size > UINT32_MAX)
        return false;

    const auto entry = static_cast<uint32_t>(entryOffset);
    const auto dataStart = static_cast<uint32_t>(dataOffset);
    const auto dataLength = static_cast<uint32_t>(size);
    m_state.LastEntryOffset = entry;
    std::replace(stored.begin(), stored.end(), '\\', '/');

    bool ok = WriteUInt32(image, dataStart + dataLength);
    if (!WriteTimeStamp(image, sourcePath))
        return false;
    ok = WriteUInt32(image, entry + kEntryFixedSize) && ok;
    ok = WriteUInt32(image, dataStart) && ok;
    ok = WriteUInt32(image, dataLength) && ok;
    ok = WriteBytes(image, stored.c_str(), stored.size() + 1) && ok;
    return copyData(image, source.get(), size) && ok;
}

bool EntryWriter::copyData(std::FILE* image, int source, uint64_t size)
{
    // Memory stays the same whatever the file's size.
    constexpr uint64_t kChunkSize = 64 * 1024;
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[std::min(size, kChunkSize)]);
    if (!chunk)
        return false;
    for (uint64_t left = size; left > 0;) {
        if (m_state.passedWriteLimit()) {
            // The image has failed already: its bytes need not even be read.
            m_state.ImageSize += static_cast<uint32_t>(left);
            return true;
        }
        const size_t count = static_cast<size_t>(std::min(left, kChunkSize));
        if (!fileio::readFully(source, chunk.get(), count) || !WriteBytes(image, chunk.get(), count))
            return false;
        left -= count;
    }
    return true;
}

bool EntryWriter::WriteTimeStamp(std::FILE* image, const std::string& sourcePath)
{
    struct stat info;
    fileio::FileDescriptor source(fileio::openRegularFile(sourcePath, O_RDONLY, &info));
    if (source.get() < 0)
        return false;
    const std::string text = timeStampOf(info.st_mtime);
    return WriteBytes(image, text.data(), kTimeStampSize);
}

bool EntryWriter::WriteUInt32(std::FILE* image, uint32_t value)
{
    unsigned char bytes[4];
    putUInt32(bytes, value);
    return WriteBytes(image, bytes, sizeof bytes);
}

bool EntryWriter::WriteBytes(std::FILE* image, const void* bytes, size_t count)
{
    // Only the part that lies within the write limit reaches the file.
    const uint32_t start = m_state.ImageSize;
    m_state.ImageSize += static_cast<uint32_t>(count);
    size_t written = count;
    if (m_state.WriteLimit)
        written = start >= *m_state.WriteLimit ? 0 : std::min<size_t>(count, *m_state.WriteLimit - start);
    return std::fwrite(bytes, 1, written, image) == written;
}

} // namespace fsimage
