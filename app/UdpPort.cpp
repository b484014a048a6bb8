#include "UdpPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in socketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    at.sin_port = htons(port);
    return at;
}

} // namespace

UdpPort::~UdpPort()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpPort::bind(uint32_t address, uint16_t port)
{
    if (m_fd >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Blocking only for a receive that asks to wait, and then no longer than this.
    const timeval longestWait { 0, suseconds_t(kLongestWaitNs / 1000) };
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &longestWait, sizeof longestWait) != 0) {
        ::close(fd);
        return false;
    }
    // No SO_REUSEADDR: a second program on the port must fail to bind rather
    // than split the device's answers with this one.
    sockaddr_in at = socketAddress(address, port);
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_localPort = ntohs(at.sin_port);
    return true;
}

void UdpPort::watch(QObject* context, std::function<void()> onReadable)
{
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context, std::move(onReadable));
}

std::optional<UdpPort::Received> UdpPort::receive(unsigned char* buffer, size_t size, bool wait)
{
    if (m_fd < 0)
        return std::nullopt;
    sockaddr_in from {};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the datagram's real length, so one too long is told apart.
    const ssize_t length = ::recvfrom(m_fd, buffer, size, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT),
        reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return std::nullopt;
    return Received { length < 0 ? -1L : long(length), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port) };
}

void UdpPort::send(const unsigned char* data, size_t size, uint32_t address, uint16_t port)
{
    if (m_fd < 0)
        return;
    const sockaddr_in to = socketAddress(address, port);
    // As the platform's component: the outcome of the send itself is not reported.
    (void)::sendto(m_fd, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
