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

    // Every offset of the entry must fit the format's 32 bits; this also keeps
    // a huge file from being read in.
    const long position = std::ftell(image);
    if (position < 0)
        return false;
    const uint64_t entryOffset = static_cast<uint64_t>(position);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t dataOffset = entryOffset + kEntryFixedSize + stored.size() + 1;
    if (dataOffset + size > UINT32_MAX)
        return false;

    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
    if (!data || !fileio::readFully(source.get(), data.get(), size))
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
    ok = WriteBytes(image, data.get(), size) && ok;
    return ok;
}

bool EntryWriter::WriteTimeStamp(std::FILE* image, const std::string& sourcePath)
{
    struct stat info;
    fileio::FileDescriptor source(fileio::openRegularFile(sourcePath, O_RDONLY, &info));
    if (source.get() < 0)
        return false;
    const std::string text = timeStampOf(info.st_mtime);
    const bool ok = std::fwrite(text.data(), 1, kTimeStampSize, image) == kTimeStampSize;
    m_state.ImageSize += kTimeStampSize;
    return ok;
}

bool EntryWriter::WriteUInt32(std::FILE* image, uint32_t value)
{
    unsigned char bytes[4];
    putUInt32(bytes, value);
    return WriteBytes(image, bytes, sizeof bytes);
}

bool EntryWriter::WriteBytes(std::FILE* image, const void* bytes, size_t count)
{
    m_state.ImageSize += static_cast<uint32_t>(count);
    return std::fwrite(bytes, 1, count, image) == count;
}

} // namespace fsimage
