#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One IPv4 UDP socket of the upload, on a plain descriptor: the engine reads a
// datagram when the socket is readable, or waits a short while for one, with
// no peek and no copy into a queue, and sends with one system call. Addresses
// are IPv4 in host order.
class UdpPort {
public:
    // What recvfrom gave: the datagram's real length (longer than the buffer
    // when it did not fit) or -1 when the receive failed, and its sender.
    struct Received {
        long length;
        uint32_t fromAddress;
        uint16_t fromPort;
    };

    UdpPort() = default;
    ~UdpPort();
    UdpPort(const UdpPort&) = delete;
    UdpPort& operator=(const UdpPort&) = delete;

    // Binds address:port (0 lets the system pick), not shared with any other
    // socket; false when the port is taken. A bound port stays bound.
    bool bind(uint32_t address, uint16_t port);
    bool isBound() const { return m_fd >= 0; }
    uint16_t localPort() const { return m_localPort; }

    // Calls onReadable, on the thread's event loop, whenever a datagram waits.
    void watch(QObject* context, std::function<void()> onReadable);
    // The longest a receive that waits is asked to wait.
    static constexpr int64_t kLongestWaitNs = 10 * 1000 * 1000;
    // What it may take: the kernel rounds the wait up to its clock tick
    // (12 to 19 ms measured for the 10 asked).
    static constexpr int64_t kLongestWaitBoundNs = 2 * kLongestWaitNs;
    // One waiting datagram into buffer; nothing when none waits. With wait,
    // one that arrives within kLongestWaitBoundNs is awaited, asleep: one system
    // call where a readiness wait and a read would take two.
    std::optional<Received> receive(unsigned char* buffer, size_t size, bool wait = false);
    void send(const unsigned char* data, size_t size, uint32_t address, uint16_t port);

private:
    int m_fd = -1;
    uint16_t m_localPort = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
