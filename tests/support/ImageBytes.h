/*
 * Lays out image bytes field by field. header joins the magic and the total length; entry places
 * one entry at a given offset, as a 28-byte fixed part followed by the name, a zero byte and the
 * data. fieldAt and setFieldAt read or patch one four-byte field, so a test can corrupt a built
 * image in place.
 */
#pragma once

// Builds image bytes by hand, for images the builder would never write.
#include "ImageFormat.h"

#include <cstdint>
#include <string>

namespace imagebytes {

inline std::string uint32Bytes(uint32_t value)
{
    unsigned char bytes[4];
    fsimage::putUInt32(bytes, value);
    return std::string(reinterpret_cast<const char*>(bytes), 4);
}

inline std::string header(uint32_t totalLength, const std::string& magic = "QWAX")
{
    return magic + uint32Bytes(totalLength);
}

// An entry that starts at offset; next is its NextOffset as given.
inline std::string entry(uint32_t offset, const std::string& name, const std::string& data, uint32_t next,
    const std::string& timeStamp = "120309140729")
{
    // The 28 bytes are next, a 12-byte time stamp and three lengths or offsets: an entry at 8
    // named "a" gets name offset 36 and data offset 38.
    const uint32_t nameOffset = offset + 28;
    const auto dataOffset = static_cast<uint32_t>(nameOffset + name.size() + 1);
    return uint32Bytes(next) + timeStamp + uint32Bytes(nameOffset) + uint32Bytes(dataOffset)
        + uint32Bytes(static_cast<uint32_t>(data.size())) + name + std::string(1, '\0') + data;
}

inline uint32_t entrySize(const std::string& name, const std::string& data)
{
    // Matches entry only with a time stamp of 12 bytes.
    return static_cast<uint32_t>(28 + name.size() + 1 + data.size());
}

inline uint32_t fieldAt(const std::string& bytes, size_t offset)
{
    return fsimage::getUInt32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

inline void setFieldAt(std::string& bytes, size_t offset, uint32_t value)
{
    // Overwrites exactly four bytes, so the field must lie inside bytes.
    bytes.replace(offset, 4, uint32Bytes(value));
}

} // namespace imagebytes
