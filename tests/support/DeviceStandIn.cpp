/*
 * Stands in for the device on the test's side of a datagram exchange. readFrom turns each datagram
 * from the request socket, or from the data socket of the latest request, into a Packet, keeps it
 * when keepPackets is set, and passes it to onPacket or else to answer. answer drives the
 * exchange: opcode 2 at the request port goes through openDataPort, which resets received,
 * lastBlock and complete, and is met with ACK 0. Opcode 3 at the data port goes through keepBlock
 * and is acknowledged. Outgoing packets all start with the four-byte header.
 */
#include "DeviceStandIn.h"

namespace {

constexpr int kBlockSize = 512;

quint16 get16(const QByteArray& bytes, int offset)
{
    // Big-endian: bytes 0x01 0x02 give 258. The caller checks that offset + 1 is inside bytes.
    return quint16(quint8(bytes[offset]) << 8 | quint8(bytes[offset + 1]));
}

QByteArray header(quint16 opcode, quint16 number)
{
    // Opcode, then number, each as two big-endian bytes: header(4, 258) gives 00 04 01 02.
    QByteArray bytes(4, '\0');
    bytes[0] = char(opcode >> 8);
    bytes[1] = char(opcode);
    bytes[2] = char(number >> 8);
    bytes[3] = char(number);
    return bytes;
}

} // namespace

DeviceStandIn::DeviceStandIn(const QHostAddress& address, quint16 port)
    : m_address(address)
{
    // DontShareAddress makes a port already taken fail the bind, which isBound then reports,
    // instead of two listeners sharing it.
    m_bound = m_requestSocket.bind(address, port, QAbstractSocket::DontShareAddress);
    connect(&m_requestSocket, &QUdpSocket::readyRead, this, [this] { readFrom(&m_requestSocket, false); });
}

DeviceStandIn::~DeviceStandIn() = default;

quint16 DeviceStandIn::dataPort() const
{
    return m_dataSocket ? m_dataSocket->localPort() : 0;
}

void DeviceStandIn::readFrom(QUdpSocket* socket, bool dataPort)
{
    while (socket->hasPendingDatagrams()) {
        Packet packet;
        packet.toDataPort = dataPort;
        const qint64 size = socket->pendingDatagramSize();
        // pendingDatagramSize returns -1 when nothing can be sized, so the buffer size is clamped
        // at 0.
        packet.bytes.resize(qsizetype(qMax<qint64>(size, 0)));
        const qint64 read
            = socket->readDatagram(packet.bytes.data(), packet.bytes.size(), &packet.from, &packet.fromPort);
        if (read < 0)
            continue;
        // The datagram may be shorter than the size first reported; only the bytes actually read
        // are kept.
        packet.bytes.truncate(qsizetype(read));
        if (keepPackets)
            packets.append(packet);
        // A set onPacket replaces the default answer entirely; a test that still wants it calls
        // answer itself.
        if (onPacket)
            onPacket(packet);
        else
            answer(packet);
    }
}

void DeviceStandIn::answer(const Packet& packet)
{
    if (packet.bytes.size() < 4)
        return;
    const quint16 opcode = get16(packet.bytes, 0);
    if (!packet.toDataPort) {
        if (opcode != 2)
            return;
        openDataPort(packet);
        sendFromDataPort(ack(0));
        return;
    }
    // Taken before keepBlock so completed is emitted once, for the block that first finishes the
    // transfer, and not again when that last block is repeated.
    const bool wasComplete = complete;
    if (!keepBlock(packet))
        return;
    sendFromDataPort(ack(get16(packet.bytes, 2)));
    if (complete && !wasComplete)
        emit completed();
}

bool DeviceStandIn::keepBlock(const Packet& packet)
{
    if (!packet.toDataPort || packet.bytes.size() < 4 || get16(packet.bytes, 0) != 3)
        return false;
    const quint16 block = get16(packet.bytes, 2);
    // The cast wraps the expected number, so after block 65535 the next one kept is block 0.
    if (!complete && block == quint16(lastBlock + 1)) {
        received.append(packet.bytes.mid(4));
        lastBlock = block;
        // A full block is 512 data bytes: a 516-byte packet keeps the transfer open, while a
        // 4-byte packet with no data ends it.
        complete = packet.bytes.size() < 4 + kBlockSize;
        return true;
    }
    // A repeat of the latest block is reported as kept, so answer acknowledges it again without
    // appending its bytes twice.
    return block == lastBlock;
}

void DeviceStandIn::openDataPort(const Packet& request)
{
    requests.append(request.bytes);
    peer = request.from;
    peerPort = request.fromPort;
    received.clear();
    lastBlock = 0;
    complete = false;
    // Each request gets a data port of its own, as the device does.
    m_dataSocket = std::make_unique<QUdpSocket>();
    m_dataSocket->bind(m_address, 0, QAbstractSocket::DontShareAddress);
    QUdpSocket* socket = m_dataSocket.get();
    // The lambda captures the socket so readFrom can mark its packets as data-port packets.
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readFrom(socket, true); });
}

void DeviceStandIn::sendFromDataPort(const QByteArray& bytes)
{
    // Before the first request there is no data socket, and nothing is sent.
    if (m_dataSocket)
        m_dataSocket->writeDatagram(bytes, peer, peerPort);
}

void DeviceStandIn::sendFromRequestPort(const QByteArray& bytes)
{
    m_requestSocket.writeDatagram(bytes, peer, peerPort);
}

void DeviceStandIn::sendTo(const QByteArray& bytes, const QHostAddress& address, quint16 port)
{
    m_requestSocket.writeDatagram(bytes, address, port);
}

QByteArray DeviceStandIn::ack(quint16 block)
{
    return header(4, block);
}

QByteArray DeviceStandIn::error(quint16 code, const QByteArray& text, bool terminated)
{
    QByteArray bytes = header(5, code) + text;
    // Passing false leaves out the closing zero byte, so a test can send an unterminated message.
    if (terminated)
        bytes.append('\0');
    return bytes;
}

QByteArray DeviceStandIn::data(quint16 block, const QByteArray& bytes)
{
    return header(3, block) + bytes;
}

QList<QByteArray> DeviceStandIn::dataPackets() const
{
    QList<QByteArray> result;
    for (const Packet& packet : packets) {
        if (packet.toDataPort)
            result.append(packet.bytes);
    }
    return result;
}
