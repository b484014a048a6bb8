#pragma once

// Plain UDP sockets for device stand-ins that run in a thread of their own,
// away from Qt's event loop. Receives wait at most 5 ms, so a thread sees its
// stop flag often.
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plainudp {

// A socket bound to address and a port the system picks; -1 when none.
inline int boundSocket(const char* address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &at.sin_addr);
    const timeval wait { 0, 5000 };
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The port fd is bound to; 0 when it is not.
inline uint16_t portOf(int fd)
{
    sockaddr_in at {};
    socklen_t length = sizeof at;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return 0;
    return ntohs(at.sin_port);
}

inline void send(int fd, const unsigned char* bytes, size_t size, const sockaddr_in& to)
{
    ::sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

inline void sendAck(int fd, int block, const sockaddr_in& to)
{
    const unsigned char ack[4] = { 0, 4, uint8_t(block >> 8), uint8_t(block & 0xff) };
    send(fd, ack, sizeof ack, to);
}

// Awaits a write request on fd until stop is set or clock passes limitMs;
// true with its sender in peer.
inline bool awaitWriteRequest(
    int fd, sockaddr_in& peer, const std::atomic<bool>& stop, const QElapsedTimer& clock, qint64 limitMs)
{
    unsigned char packet[600];
    while (!stop && clock.elapsed() < limitMs) {
        socklen_t length = sizeof peer;
        if (::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&peer), &length) >= 2
            && packet[1] == 2)
            return true;
    }
    return false;
}

} // namespace plainudp
