#pragma once

// A device in a thread of its own, on plain sockets, that answers as TFTP
// servers do: the next block in order is kept and acknowledged, a repeat of
// the latest block is acknowledged again, anything else is ignored. It counts
// every DATA packet that reaches it, so a test sees each copy the engine sent.
// A script makes it slow on every packet, busy once, drop blocks, or have
// another host (127.0.0.3) send the engine a datagram. It runs until a datagram "m" (a marker sent after
// whatever the engine sent) reaches its data port, or until it is finished.
#include "PlainUdp.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

class ServerLikeDevice {
public:
    enum class Reply {
        Ack, // the block's ACK
        Error, // an ERROR packet in place of the ACK
        None, // nothing, and no answer to any later packet either
    };
    struct Script {
        // The answer to the first copy of this block comes only after holdMs.
        int holdAt = 0;
        int holdMs = 0;
        Reply holdReply = Reply::Ack;
        // When this block first arrives, another host sends the engine an ACK,
        // strayAfterMs later.
        int strayAt = 0;
        int strayAfterMs = 0;
        // Every DATA packet of block slowFrom and after, copies too, takes
        // workMs before the device answers it, one packet after another (as a
        // device that writes each block to flash first).
        int workMs = 0;
        int slowFrom = 1;
        // The first copy of each of these blocks is lost; repeatAfterMs later
        // the device repeats its latest ACK.
        std::set<int> lost;
        int repeatAfterMs = 0;
    };

    static constexpr int kLongestRunMs = 30000;

    explicit ServerLikeDevice(Script script)
        : m_script(std::move(script))
    {
        m_requests = plainudp::boundSocket("127.0.0.2");
        m_strays = plainudp::boundSocket("127.0.0.3");
        m_port = plainudp::portOf(m_requests);
        m_thread = std::thread([this] { run(); });
    }
    ~ServerLikeDevice()
    {
        finish();
        for (int fd : { m_requests, m_strays })
            if (fd >= 0)
                ::close(fd);
    }
    ServerLikeDevice(const ServerLikeDevice&) = delete;
    ServerLikeDevice& operator=(const ServerLikeDevice&) = delete;

    quint16 port() const { return m_port; }
    // Ends the device's thread; what it received may be read after this.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<int> dataPackets { 0 }; // every DATA packet, copies included
    std::atomic<uint16_t> dataPort { 0 }; // 0 until the request came
    std::atomic<bool> markerSeen { false };
    // After finish():
    QByteArray received; // each block once, in order
    std::map<int, int> copies; // DATA packets by block number

private:
    static void sendError(int fd, const sockaddr_in& to)
    {
        const unsigned char error[] = { 0, 5, 0, 3, 'F', 'u', 'l', 'l', 0 };
        plainudp::send(fd, error, sizeof error, to);
    }
    static void pause(int ms)
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    void run()
    {
        if (m_requests < 0 || m_strays < 0)
            return;
        sockaddr_in peer {};
        QElapsedTimer clock;
        clock.start();
        // Bounded: the test's own waits give up long before.
        if (!plainudp::awaitWriteRequest(m_requests, peer, m_stop, clock, kLongestRunMs))
            return;
        const int data = plainudp::boundSocket("127.0.0.2");
        if (data < 0)
            return;
        dataPort = plainudp::portOf(data);
        plainudp::sendAck(data, 0, peer);

        int last = 0;
        bool silent = false;
        unsigned char packet[600];
        std::set<int> dropped;
        while (!m_stop && clock.elapsed() < kLongestRunMs) {
            const ssize_t n = ::recv(data, packet, sizeof packet, 0);
            if (n == 1 && packet[0] == 'm') {
                markerSeen = true;
                break;
            }
            if (n < 4 || packet[1] != 3)
                continue;
            const int block = packet[2] << 8 | packet[3];
            ++dataPackets;
            ++copies[block];
            const int work = block >= m_script.slowFrom ? m_script.workMs : 0;
            if (block == m_script.strayAt && copies[block] == 1) {
                pause(m_script.strayAfterMs);
                plainudp::sendAck(m_strays, last, peer);
                pause(work - m_script.strayAfterMs);
            } else {
                pause(work);
            }
            if (silent)
                continue;
            if (block == last + 1 && m_script.lost.count(block) != 0 && dropped.insert(block).second) {
                pause(m_script.repeatAfterMs);
                plainudp::sendAck(data, last, peer);
                continue;
            }
            if (block != last + 1 && block != last)
                continue;
            if (block == last + 1) {
                received.append(reinterpret_cast<const char*>(packet + 4), n - 4);
                last = block;
            }
            if (block == m_script.holdAt && copies[block] == 1) {
                pause(m_script.holdMs);
                if (m_script.holdReply == Reply::Error) {
                    sendError(data, peer);
                    continue;
                }
                if (m_script.holdReply == Reply::None) {
                    silent = true;
                    continue;
                }
            }
            plainudp::sendAck(data, block, peer);
        }
        ::close(data);
    }

    const Script m_script;
    int m_requests = -1;
    int m_strays = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};
