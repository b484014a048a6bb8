// Wire layout of the upload: TFTP packets (RFC 1350) kept in fixed buffers.
// Every 16-bit field is in network byte order; these helpers are the only code
// that touches the opcode and block fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tftp {

enum Opcode : uint16_t {
    kReadRequest = 1,
    kWriteRequest = 2,
    kData = 3,
    kAck = 4,
    kError = 5,
};

inline constexpr size_t kHeaderSize = 4; // opcode and block number or error code
inline constexpr size_t kBlockSize = 512; // data bytes in a full DATA packet
inline constexpr size_t kDataPacketSize = kHeaderSize + kBlockSize;
inline constexpr size_t kWriteRequestSize = 50; // the largest request the device takes
inline constexpr size_t kReplySize = 104; // the largest reply that is read
inline constexpr uint32_t kHighestBlock = 65535; // block numbers are 16 bits wide
inline constexpr int kMaxPasswordBytes = 42; // 2 + 2 + password + 1 + 2 + 1 = 50
inline constexpr int64_t kMaxSourceSize = int64_t(kHighestBlock) * kBlockSize - 1;

inline uint16_t get16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline void set16(unsigned char* p, uint16_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

inline uint16_t getOpcode(const unsigned char* packet)
{
    return get16(packet);
}
inline void setOpcode(unsigned char* packet, uint16_t opcode)
{
    set16(packet, opcode);
}

// The block number of DATA and ACK packets, the error code of ERROR packets.
inline uint16_t getBlock(const unsigned char* packet)
{
    return get16(packet + 2);
}
inline void setBlock(unsigned char* packet, uint16_t block)
{
    set16(packet + 2, block);
}

// Writes the request for a drive letter and a password of at most
// kMaxPasswordBytes: opcode 2, the letter, ':', the password with its 00, "wb"
// and 00. Returns the request's length, 8 + the password's.
inline size_t setWriteRequest(unsigned char* request, char driveLetter, const char* password, size_t length)
{
    setOpcode(request, kWriteRequest);
    request[2] = static_cast<unsigned char>(driveLetter);
    request[3] = ':';
    std::memcpy(request + 4, password, length);
    static constexpr unsigned char kMode[] = { 0, 'w', 'b', 0 };
    std::memcpy(request + 4 + length, kMode, sizeof kMode);
    return 4 + length + sizeof kMode;
}

} // namespace tftp
