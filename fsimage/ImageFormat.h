// The "QWAX" file-system image: a header of magic and total length, then a
// chain of entries linked by absolute offsets. Every number is a 32-bit
// little-endian value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fsimage {

inline constexpr char kMagic[4] = { 'Q', 'W', 'A', 'X' };
inline constexpr uint32_t kHeaderSize = 8;
inline constexpr uint32_t kTotalLengthOffset = 4;

// Fixed part of an entry: NextOffset, TimeStamp (12 characters), NameOffset,
// DataOffset, DataLength.
inline constexpr uint32_t kEntryFixedSize = 28;
inline constexpr uint32_t kTimeStampSize = 12;
inline constexpr size_t kMaxNameLength = 99;

// Where each fixed field stands, counted from the entry's first byte.
inline constexpr uint32_t kNextOffsetField = 0;
inline constexpr uint32_t kTimeStampField = 4;
inline constexpr uint32_t kNameOffsetField = 16;
inline constexpr uint32_t kDataOffsetField = 20;
inline constexpr uint32_t kDataLengthField = 24;

inline uint32_t getUInt32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void putUInt32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace fsimage
