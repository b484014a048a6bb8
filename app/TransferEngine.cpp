#include "TransferEngine.h"

#include "RemoteHost.h"
#include "TransferView.h"

#include <QHostAddress>
#include <algorithm>
#include <cstring>

namespace {

// The UDP component this engine grew up with received into 2048 bytes and
// reported anything longer as a failed receive.
constexpr qint64 kReceiveBufferSize = 2048;
// Datagrams read but not yet handled; beyond this they are dropped, as a full
// socket buffer would drop them.
constexpr size_t kMaxPendingDatagrams = 256;
// Each box runs a nested event loop in which further datagrams may open further
// boxes; a flood of bad packets must not nest them without bound.
constexpr int kMaxOpenBoxes = 8;
// Marks DataPacket as holding no block of the new transfer: block 1 is 00 01.
constexpr uint16_t kNoBlockMarker = 0x633A;

const char* const kFmMain = "fmMain";

// Counts a box as open for as long as it runs.
class OpenBox {
public:
    explicit OpenBox(int& count)
        : m_count(count)
    {
        ++m_count;
    }
    ~OpenBox() { --m_count; }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;

private:
    int& m_count;
};

} // namespace

TransferEngine::TransferEngine(
    TransferView& view, quint16 localPort, quint16 devicePort, int timeoutInterval, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_localPort(localPort)
    , m_devicePort(devicePort)
{
    tmTimeOut.setInterval(timeoutInterval);
    connect(&tmTimeOut, &QTimer::timeout, this, &TransferEngine::tmTimeOutTimer);

    // Not shared: a second program on the port must make the bind fail rather
    // than split the device's answers between the two.
    m_bound = UdpClient.bind(QHostAddress::AnyIPv4, localPort, QAbstractSocket::DontShareAddress);
    if (m_bound)
        m_localPort = UdpClient.localPort();
    connect(&UdpClient, &QUdpSocket::readyRead, this, &TransferEngine::readPendingDatagrams);

    // Sends only to the loopback address, from a port the system picks.
    udp_dummy.bind(QHostAddress::LocalHost, 0);
}

TransferEngine::~TransferEngine() = default;

bool TransferEngine::isBound() const
{
    return m_bound;
}

quint16 TransferEngine::localPort() const
{
    return m_localPort;
}

QString TransferEngine::bindRefusal() const
{
    if (m_bound)
        return QString();
    return QStringLiteral("Port %1 is in use by another program: no transfer is possible!").arg(m_localPort);
}

QString TransferEngine::refusalFor(qint64 sourceSize, const QByteArray& password)
{
    if (sourceSize > kMaxSourceSize)
        return QStringLiteral("Source too large: at most %1 bytes can be sent!").arg(kMaxSourceSize);
    if (password.size() > kMaxPasswordBytes)
        return QStringLiteral("Password too long: at most %1 bytes can be sent!").arg(kMaxPasswordBytes);
    return QString();
}

void TransferEngine::BeginTransfer(std::unique_ptr<QFile> source)
{
    if (!source)
        return;
    if (m_running)
        StopTransfer();
    m_state.SourceStream = std::move(source);
    ++m_transferSerial;

    m_view.setProgressCaption(QStringLiteral("0/%1 KB").arg(m_state.SourceStream->size() / 1024));
    m_view.setStatusText(QStringLiteral("Data Transfer ... "));
    m_running = true;
    m_view.setStartCaption(fmMainText("Stop", "Stop"));
    m_state.TransferPhase = 0;
    m_state.LastBlockSent = 0;
    tftp::setBlock(m_state.DataPacket.data(), kNoBlockMarker);
    RemoteHost = m_view.hostText();
    m_state.TimeoutCount = 0;
    m_view.setTimeoutCaption(QStringLiteral("0"));
    m_view.setExitEnabled(false);
    m_state.LoopbackPrimed = 0;
    SendTftpPacket();
}

void TransferEngine::StopTransfer()
{
    m_running = false;
    m_view.setStartCaption(fmMainText("Start", "Start"));
    tmTimeOut.stop();
    m_view.setProgressCaption(QString());
    m_view.setExitEnabled(true);
    m_state.SourceStream.reset();
}

void TransferEngine::SendTftpPacket()
{
    tmTimeOut.stop();
    // A transfer that has ended sends nothing more.
    if (!m_running)
        return;

    if (m_state.LoopbackPrimed == 0) {
        // The echo of this datagram tells that UdpClient receives; the timer
        // stays stopped, so it is never sent twice.
        udp_dummy.writeDatagram(reinterpret_cast<const char*>(m_state.WriteRequest.data()), 3,
            QHostAddress(QHostAddress::LocalHost), m_localPort);
        return;
    }

    if (m_state.TransferPhase == 0)
        sendWriteRequest();
    else
        sendDataPacket();
}

bool TransferEngine::lastBlockAcknowledged() const
{
    // Its ACK moved BlockNumber past the block the packet holds.
    return m_state.LastBlockSent
        && tftp::getBlock(m_state.DataPacket.data()) != uint16_t(m_state.BlockNumber);
}

void TransferEngine::sendWriteRequest()
{
    const QByteArray password = m_view.passwordBytes();
    // Start refuses such a password; one typed in during the request is not cut.
    if (password.size() > kMaxPasswordBytes) {
        refuse(refusalFor(0, password));
        return;
    }
    int drive = m_view.driveIndex();
    if (drive < 0 || drive >= int(std::size(DriveLetters)))
        drive = drives::kUser;
    unsigned char* request = m_state.WriteRequest.data();
    tftp::setOpcode(request, tftp::kWriteRequest);
    request[2] = static_cast<unsigned char>(DriveLetters[drive]);
    request[3] = ':';
    const size_t n = size_t(password.size());
    std::memcpy(request + 4, password.constData(), n);
    request[4 + n] = 0;
    request[5 + n] = 'w';
    request[6 + n] = 'b';
    request[7 + n] = 0;

    // Made before the send, so a send that fails still leaves this request (and
    // its letter for the next priming datagram).
    const quint64 serial = m_transferSerial;
    const QHostAddress address = resolveRemoteHost(RemoteHost);
    // A name lookup runs the event loop: the transfer may have ended meanwhile.
    if (!m_running || serial != m_transferSerial)
        return;
    UdpClient.writeDatagram(reinterpret_cast<const char*>(request), qint64(8 + n), address, m_devicePort);
    tmTimeOut.start();
}

void TransferEngine::sendDataPacket()
{
    unsigned char* packet = m_state.DataPacket.data();
    const bool newBlockDue = tftp::getBlock(packet) != uint16_t(m_state.BlockNumber);
    if (m_state.BlockNumber == 0) {
        // The device has not yet acknowledged the request with block 0: there
        // is no block to send, but the timer still gives up on a silent device.
        tmTimeOut.start();
        return;
    }
    // Nothing follows the last block.
    if (lastBlockAcknowledged())
        return;
    // A source that grew past the limit while it was sent: never wrap the block number.
    if (newBlockDue && uint32_t(m_state.BlockNumber) > tftp::kHighestBlock) {
        refuse(refusalFor(kMaxSourceSize + 1, QByteArray()));
        return;
    }

    const quint64 serial = m_transferSerial;
    const QHostAddress address = resolveRemoteHost(RemoteHost);
    if (!m_running || serial != m_transferSerial)
        return;

    if (newBlockDue) {
        tftp::setBlock(packet, uint16_t(m_state.BlockNumber));
        tftp::setOpcode(packet, tftp::kData);
        const qint64 read = m_state.SourceStream->read(
            reinterpret_cast<char*>(packet + tftp::kHeaderSize), qint64(tftp::kBlockSize));
        m_state.BlockBytes = int32_t(std::max<qint64>(read, 0));
    }
    if (m_state.BlockBytes < int32_t(tftp::kBlockSize))
        m_state.LastBlockSent = 1;
    UdpClient.writeDatagram(reinterpret_cast<const char*>(packet),
        qint64(tftp::kHeaderSize) + m_state.BlockBytes, address, quint16(m_state.PeerPort));
    tmTimeOut.start();
}

void TransferEngine::UdpClientDataReceived(int NumberBytes, const QString& FromIP, int Port)
{
    tmTimeOut.stop();

    if (m_running && m_state.LoopbackPrimed == 0) {
        m_state.LoopbackPrimed = 1;
        SendTftpPacket();
        return;
    }

    int error = 0;
    if (NumberBytes == -1)
        error += 1;
    if (!m_running)
        error += 2;
    // A datagram shorter than opcode and block number would be read together
    // with the bytes an earlier one left in ReplyBuffer.
    if (NumberBytes > int(tftp::kReplySize) || (NumberBytes >= 0 && NumberBytes < int(tftp::kHeaderSize)))
        error += 4;

    if (error == 0) {
        ReadDatagram();
        bool dataPhase = m_state.TransferPhase == 1;
        if (!dataPhase) {
            if (FromIP != m_view.hostText()) {
                showMessage(QStringLiteral("Incorrect response TFTP host!"));
                error += 16;
                m_view.setExitEnabled(true);
            } else if (Port == m_devicePort) {
                return;
            } else {
                m_state.PeerPort = Port;
                m_state.TransferPhase = 1;
                m_state.BlockNumber = 0;
                dataPhase = true;
            }
        }
        if (dataPhase) {
            const unsigned char* reply = m_state.ReplyBuffer.data();
            if (Port != m_state.PeerPort || FromIP != RemoteHost) {
                SendTftpPacket();
            } else if (tftp::getOpcode(reply) == tftp::kAck) {
                // Once the last block is acknowledged, BlockNumber names a block
                // that was never sent: an ACK of it completes nothing.
                if (tftp::getBlock(reply) == m_state.BlockNumber && !lastBlockAcknowledged()) {
                    showProgress();
                    ++m_state.BlockNumber;
                    if (m_state.LastBlockSent) {
                        showMessage(QStringLiteral("File Transfer Done !"));
                        m_view.setStatusText(QStringLiteral("Process Done !"));
                        if (m_running)
                            StopTransfer();
                    } else {
                        SendTftpPacket();
                    }
                } else {
                    // Before the last block: the current block again. Once the
                    // last one is acknowledged SendTftpPacket sends nothing.
                    SendTftpPacket();
                }
            } else if (tftp::getOpcode(reply) == tftp::kError) {
                const char* text = reinterpret_cast<const char*>(reply + tftp::kHeaderSize);
                const size_t rest = size_t(NumberBytes) - tftp::kHeaderSize;
                const char* end = static_cast<const char*>(std::memchr(text, 0, rest));
                const qsizetype length = end ? end - text : qsizetype(rest);
                showMessage(QStringLiteral("Error Code=") + QString::number(tftp::getBlock(reply))
                    + QStringLiteral(" <<") + QString::fromUtf8(text, length) + QStringLiteral(">>"));
                m_view.setStatusText(QString());
                if (m_running)
                    StopTransfer();
            } else {
                showMessage(QStringLiteral("Incorrect Ack Function !"));
            }
        }
    }

    if (error != 0)
        m_view.setStatusText(QStringLiteral("Error (%1)").arg(error));
}

void TransferEngine::tmTimeOutTimer()
{
    ++m_state.TimeoutCount;
    m_view.setTimeoutCaption(QString::number(m_state.TimeoutCount));
    if (m_state.TimeoutCount <= 5) {
        SendTftpPacket();
        return;
    }
    tmTimeOut.stop();
    warningBox(fmMainText("Communication Time out !", "CommErr"));
    m_view.setStatusText(QString());
    if (m_running)
        StopTransfer();
}

void TransferEngine::readPendingDatagrams()
{
    // Each datagram is handled by an event of its own, after this returns, so a
    // box that a handler opens does not hold back the datagrams behind it.
    char buffer[kReceiveBufferSize];
    for (int i = 0; i < 1024 && UdpClient.hasPendingDatagrams(); ++i) {
        const qint64 size = UdpClient.pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = UdpClient.readDatagram(buffer, sizeof buffer, &sender, &senderPort);
        if (m_pending.size() >= kMaxPendingDatagrams)
            continue;
        Datagram datagram { -1, {}, sender.toString(), senderPort };
        if (read >= 0 && size <= kReceiveBufferSize) {
            datagram.numberBytes = int(read);
            datagram.bytes = QByteArray(buffer, qsizetype(read));
        }
        m_pending.push_back(std::move(datagram));
        QMetaObject::invokeMethod(this, &TransferEngine::deliverDatagram, Qt::QueuedConnection);
    }
}

void TransferEngine::deliverDatagram()
{
    if (m_pending.empty())
        return;
    m_lastDatagram = std::move(m_pending.front());
    m_pending.pop_front();
    handleLastDatagram();
}

void TransferEngine::deliverForTesting(const QByteArray& bytes, const QString& fromIP, int port)
{
    m_lastDatagram = { -1, {}, fromIP, port };
    if (bytes.size() <= kReceiveBufferSize) {
        m_lastDatagram.numberBytes = int(bytes.size());
        m_lastDatagram.bytes = bytes;
    }
    handleLastDatagram();
}

void TransferEngine::handleLastDatagram()
{
    // A copy of the sender: a datagram handled under a box replaces the last one.
    const QString fromIP = m_lastDatagram.fromIP;
    UdpClientDataReceived(m_lastDatagram.numberBytes, fromIP, m_lastDatagram.port);
}

void TransferEngine::ReadDatagram()
{
    const qsizetype size = std::min<qsizetype>(m_lastDatagram.bytes.size(), qsizetype(tftp::kReplySize));
    std::memcpy(m_state.ReplyBuffer.data(), m_lastDatagram.bytes.constData(), size_t(size));
}

void TransferEngine::refuse(const QString& text)
{
    // Stopped before the message opens, so nothing handled under it sends more.
    if (m_running)
        StopTransfer();
    m_view.setStatusText(QString());
    showMessage(text);
}

void TransferEngine::showProgress()
{
    const qint64 position = m_state.SourceStream->pos();
    const qint64 size = m_state.SourceStream->size();
    m_view.setProgressPosition(size > 0 ? int(position * 100 / size) : 100);
    if (size < 65536)
        m_view.setProgressCaption(QStringLiteral("%1/%2 B").arg(position).arg(size));
    else
        m_view.setProgressCaption(QStringLiteral("%1/%2 KB").arg(position / 1024).arg(size / 1024));
}

void TransferEngine::showMessage(const QString& text)
{
    if (m_openBoxes >= kMaxOpenBoxes)
        return;
    const OpenBox box(m_openBoxes);
    m_view.showMessage(text);
}

void TransferEngine::warningBox(const QString& text)
{
    if (m_openBoxes >= kMaxOpenBoxes)
        return;
    const OpenBox box(m_openBoxes);
    m_view.warningBox(text);
}

QString TransferEngine::fmMainText(const char* defaultText, const char* key) const
{
    return m_view.GetText(defaultText, kFmMain, key);
}
