/*
 * Parses QWAX images in two ways. parseImage checks the header, then walks the entry chain from
 * offset 8, with parseEntry checking each entry against the image's size before copying its name
 * and data. A failure leaves only the first error found and no entries. findChainEnd follows only
 * the NextOffset links, reading four bytes per step through a WindowReader, and reports where the
 * chain ends or that it breaks.
 */
#include "ImageReader.h"

#include "ImageFormat.h"
#include "RegularFile.h"
#include "WindowReader.h"

#include <cstring>

namespace fsimage {

namespace {

uint32_t fieldAt(std::string_view bytes, uint64_t offset)
{
    return getUInt32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

std::string at(uint64_t offset, const std::string& what)
{
    return "entry at " + std::to_string(offset) + ": " + what;
}

// Checks the entry at offset and fills entry; returns what is wrong, or "".
std::string parseEntry(std::string_view bytes, uint64_t offset, ImageEntry& entry)
{
    const uint64_t size = bytes.size();
    // This is checked first so that every fixed field read below lies inside the image.
    if (offset + kEntryFixedSize > size)
        return at(offset, "fixed fields run past the end of the image");
    entry.Offset = static_cast<uint32_t>(offset);
    entry.NextOffset = fieldAt(bytes, offset + kNextOffsetField);
    entry.TimeStamp = std::string(bytes.substr(offset + kTimeStampField, kTimeStampSize));
    entry.NameOffset = fieldAt(bytes, offset + kNameOffsetField);
    entry.DataOffset = fieldAt(bytes, offset + kDataOffsetField);
    entry.DataLength = fieldAt(bytes, offset + kDataLengthField);

    if (entry.NameOffset != offset + kEntryFixedSize)
        return at(
            offset, "NameOffset " + std::to_string(entry.NameOffset) + " is not the entry's start + 28");
    // DataOffset above NameOffset leaves room for at least the NUL, so DataOffset - 1 below is a
    // valid index. DataOffset == NameOffset + 1 gives an empty name, which passes.
    if (entry.DataOffset <= entry.NameOffset || entry.DataOffset > size)
        return at(offset, "DataOffset " + std::to_string(entry.DataOffset) + " leaves no room for the name");
    const std::string_view name = bytes.substr(entry.NameOffset, entry.DataOffset - 1 - entry.NameOffset);
    if (bytes[entry.DataOffset - 1] != '\0')
        return at(offset, "the byte before DataOffset is not the name's NUL");
    if (name.find('\0') != std::string_view::npos)
        return at(offset, "the name holds a NUL");
    if (name.size() > kMaxNameLength)
        return at(offset, "the name is longer than 99 bytes");
    if (name.find('\\') != std::string_view::npos)
        return at(offset, "the name holds a '\\'");
    // A nonzero DataLength puts dataEnd, and so any nonzero NextOffset, past this entry's start,
    // which keeps the walk moving forward.
    if (entry.DataLength == 0)
        return at(offset, "DataLength is 0");
    // The sum is done in 64 bits so that a DataOffset and DataLength near 2^32 cannot wrap round
    // to a small value.
    const uint64_t dataEnd = uint64_t(entry.DataOffset) + entry.DataLength;
    if (dataEnd > size)
        return at(offset, "the data runs past TotalLength");
    // A NextOffset equal to the image size passes here; the next call then fails at its first
    // check, since no fixed fields fit there.
    if (entry.NextOffset != 0 && entry.NextOffset != dataEnd)
        return at(offset, "NextOffset " + std::to_string(entry.NextOffset) + " is not the end of its data");
    entry.Name = std::string(name);
    entry.Data = std::string(bytes.substr(entry.DataOffset, entry.DataLength));
    return {};
}

} // namespace

ImageReadResult parseImage(std::string_view bytes)
{
    ImageReadResult result;
    if (bytes.size() < kHeaderSize) {
        result.error = "shorter than the 8-byte header";
        return result;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        result.error = "the magic is not QWAX";
        return result;
    }
    result.TotalLength = fieldAt(bytes, kTotalLengthOffset);
    // A file of 2^32 bytes or more can never match the 32-bit field, so it is refused here.
    if (result.TotalLength != bytes.size()) {
        result.error = "TotalLength " + std::to_string(result.TotalLength) + " is not the size "
            + std::to_string(bytes.size());
        return result;
    }
    // Each NextOffset is the end of its own entry's data, so the walk only goes
    // forward and ends.
    uint64_t offset = bytes.size() > kHeaderSize ? kHeaderSize : 0;
    // An image of exactly the header starts with offset 0 and parses with no entries.
    while (offset != 0) {
        ImageEntry entry;
        result.error = parseEntry(bytes, offset, entry);
        if (!result.ok()) {
            // The entries gathered so far are dropped, so a failed result carries only the message
            // and TotalLength.
            result.entries.clear();
            return result;
        }
        offset = entry.NextOffset;
        result.entries.push_back(std::move(entry));
    }
    return result;
}

ImageReadResult readImage(const std::string& path)
{
    std::string bytes;
    if (!fileio::readWholeFile(path, bytes)) {
        ImageReadResult result;
        result.error = "cannot read " + path;
        return result;
    }
    return parseImage(bytes);
}

ChainEnd findChainEnd(int image, uint64_t fileSize)
{
    ChainEnd end;
    // A file of exactly 8 bytes counts as a bare header without any read.
    if (fileSize == kHeaderSize) {
        end.state = ChainEnd::HeaderOnly;
        return end;
    }
    WindowReader reader(image, fileSize);
    uint64_t offset = kHeaderSize;
    // Offsets strictly increase and stay within the file, so this ends.
    for (;;) {
        unsigned char field[4];
        if (!reader.read(offset, field, sizeof field))
            return end;
        const uint32_t next = getUInt32(field);
        if (next == 0) {
            end.state = ChainEnd::Found;
            end.lastEntryOffset = static_cast<uint32_t>(offset);
            return end;
        }
        // next == fileSize passes this test, but the read at the top of the next round then fails,
        // leaving the Broken default. An example is a 40-byte file whose entry at 8 links to 40.
        if (next > fileSize || next <= offset)
            return end;
        offset = next;
    }
}

} // namespace fsimage
