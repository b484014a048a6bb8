#include "TransferEngine.h"

#include "RemoteHost.h"
#include "TransferView.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Datagrams are received into 2048 bytes; a longer one is reported as a failed
// receive, so its length never decides what the engine does with it.
constexpr qsizetype kReceiveBufferSize = 2048;
constexpr quint32 kLoopback = 0x7f000001;
// Each box runs a nested event loop in which further datagrams may open further
// boxes. A complaint about a stray packet opens only while fewer than this many
// boxes are open; a box that tells how the transfer ended opens up to the
// hard limit, which only a device sending many different ERROR packets under
// its own open boxes can reach.
constexpr int kMaxBoxesUnderComplaint = 8;
constexpr int kMaxOpenBoxes = 16;
// How long the socket handler may await further answers before the event loop
// has its turn: short enough that the window still answers at once.
constexpr qint64 kAwaitSliceNs = 10 * 1000 * 1000;
// A datagram draws the current packet again only once that packet has gone
// unanswered for a while since it last went out. On a local network the device
// answers within a millisecond, so an ACK of another block that comes sooner
// is the device's answer to a packet it got twice, not a sign that the current
// one was lost: resending for it would draw a second answer, and that another
// resend, for every block to the end. Until the device's answers are measured
// the wait is a tenth of the retransmission interval, and never more than
// 100 ms: a device that lost a block and repeats its ACK still gets the block
// again ten times sooner than the timer would send it.
constexpr qint64 datagramResendFloorNs(int timeoutIntervalMs)
{
    return std::min<qint64>(qint64(timeoutIntervalMs) * 1000000 / 10, 100 * 1000 * 1000);
}
// A device that answers each packet in turn, slowly (writing flash first),
// sends its second ACK of a block it got twice one answer time after the next
// block went out. The wait is therefore twice the smoothed answer time, which
// leaves a whole answer time for jitter and for an average that lags behind a
// device growing slower, and never less than the floor. Once it would reach
// the retransmission interval, datagrams draw nothing: the timer resends first.
constexpr int kWaitPerAnswerTime = 2;
// The answer time is smoothed as TCP smooths its round trip (RFC 6298): each
// measurement moves it an eighth of the way.
constexpr int kSmoothingShift = 3;

const char* const kFmMain = "fmMain";

// Whether text is the address as the sender's dotted form, "%d.%d.%d.%d": the
// engine compares senders with what the user typed as text.
bool isDottedForm(quint32 address, const QString& text)
{
    char dotted[16];
    const int length = std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address >> 24,
        (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
    return text == QLatin1StringView(dotted, length);
}

} // namespace

TransferEngine::TransferEngine(TransferView& view, quint16 localPort, quint16 devicePort, int timeoutInterval,
    AnswerWait answerWait, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_localPort(localPort)
    , m_devicePort(devicePort)
    , m_interval(timeoutInterval)
    , m_resendWaitFloorNs(datagramResendFloorNs(timeoutInterval))
    , m_datagramResendWaitNs(m_resendWaitFloorNs)
    , m_answerWait(answerWait)
{
    m_caption.reserve(32);
    m_clock.start();
    tmTimeOut.setSingleShot(true);
    // The first expiry comes one interval after the send, never sooner.
    tmTimeOut.setTimerType(Qt::PreciseTimer);
    connect(&tmTimeOut, &QTimer::timeout, this, &TransferEngine::timerTick);

    bindReceivingPort();
    // Sends only to the loopback address, from a port the system picks.
    udp_dummy.bind(kLoopback, 0);
}

TransferEngine::~TransferEngine() = default;

bool TransferEngine::isBound() const
{
    return UdpClient.isBound();
}

bool TransferEngine::bindReceivingPort()
{
    if (UdpClient.isBound())
        return true;
    if (!UdpClient.bind(0, m_localPort))
        return false;
    m_localPort = UdpClient.localPort();
    UdpClient.watch(this, [this] { socketReadable(); });
    return true;
}

quint16 TransferEngine::localPort() const
{
    return m_localPort;
}

QString TransferEngine::bindRefusal() const
{
    if (isBound())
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

TransferState TransferEngine::state() const
{
    using enum UploadPhase;
    const UploadPhase reached = m_phase == Idle ? m_stoppedIn : m_phase;
    const bool dataPhase = reached == Data || reached == LastBlockSent || reached == Done;
    const bool lastBlockSent = reached == LastBlockSent || reached == Done;
    return { SourceStream, dataPhase ? 1 : 0, PeerPort, BlockNumber, DataPacket, BlockBytes,
        lastBlockSent ? 1 : 0, ReplyBuffer, TimeoutCount, reached != Idle && reached != Priming ? 1 : 0,
        WriteRequest };
}

void TransferEngine::BeginTransfer(std::unique_ptr<QFile> source)
{
    if (!source)
        return;
    if (isRunning())
        StopTransfer();
    SourceStream = std::move(source);
    m_sourceSize = SourceStream->size();
    ++m_transferSerial;

    m_view.setProgressCaption(QStringLiteral("0/%1 KB").arg(m_sourceSize / 1024));
    m_view.setStatusText(QStringLiteral("Data Transfer ... "));
    m_phase = UploadPhase::Priming;
    m_view.setStartCaption(fmMainText("Stop", "Stop"));
    BufferedBlock = 0;
    RemoteHost = m_view.hostText();
    // Parsed once per transfer. Replies match only an address typed in its
    // dotted form; anything but an IPv4 address is looked up, or refused, at
    // each send.
    QHostAddress literal;
    const quint32 ipv4 = literal.setAddress(RemoteHost) && literal.protocol() == QAbstractSocket::IPv4Protocol
        ? literal.toIPv4Address()
        : 0;
    m_remoteIPv4 = isDottedForm(ipv4, RemoteHost) ? ipv4 : 0;
    m_sendIPv4 = ipv4;
    TimeoutCount = 0;
    // Another device, or the same one busy otherwise: measured afresh.
    m_answerNs = 0;
    m_datagramResendWaitNs = m_resendWaitFloorNs;
    m_sendsOfBlock = 0;
    m_answersInBlock = 0;
    m_echoesDue = 0;
    m_ending = false;
    m_complainedOfHost = false;
    m_complainedOfOpcode = false;
    m_view.setTimeoutCaption(QStringLiteral("0"));
    m_view.setExitEnabled(false);
    SendTftpPacket();
}

void TransferEngine::StopTransfer()
{
    if (isRunning())
        m_stoppedIn = m_phase;
    m_phase = UploadPhase::Idle;
    m_view.setStartCaption(fmMainText("Start", "Start"));
    stopTimer();
    tmTimeOut.stop();
    m_view.setProgressCaption(QString());
    m_view.setExitEnabled(true);
    SourceStream.reset();
}

void TransferEngine::SendTftpPacket()
{
    stopTimer();
    // Once the outcome is decided nothing more goes to the device, whatever
    // arrives while its message is shown.
    if (m_ending)
        return;
    switch (m_phase) {
    case UploadPhase::Idle: // a transfer that has ended sends nothing more
    case UploadPhase::Done: // nothing follows the last block
        return;
    case UploadPhase::Priming:
        sendPrimingDatagram();
        return;
    case UploadPhase::Request:
        sendWriteRequest();
        return;
    case UploadPhase::Data:
    case UploadPhase::LastBlockSent:
        sendDataPacket();
        return;
    }
}

void TransferEngine::sendPrimingDatagram()
{
    // Its echo tells that UdpClient receives; the timer stays stopped, so it is
    // never sent twice.
    udp_dummy.send(WriteRequest.data(), 3, kLoopback, m_localPort);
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
    // Made before the send, so a send that fails still leaves this request (and
    // its letter for the next priming datagram).
    const size_t length = tftp::setWriteRequest(
        WriteRequest.data(), DriveLetters[drive], password.constData(), size_t(password.size()));

    const quint64 serial = m_transferSerial;
    const quint32 address = sendAddress();
    // A name lookup runs the event loop: the transfer may have ended meanwhile.
    if (!isRunning() || serial != m_transferSerial)
        return;
    UdpClient.send(WriteRequest.data(), length, address, m_devicePort);
    startTimer();
}

void TransferEngine::sendDataPacket()
{
    if (BlockNumber == 0) {
        // The device has not yet acknowledged the request with block 0: there
        // is no block to send, but the timer still gives up on a silent device.
        startTimer();
        return;
    }
    const bool newBlockDue = BufferedBlock != BlockNumber;
    // A source that grew past the limit while it was sent: never wrap the block number.
    if (newBlockDue && uint32_t(BlockNumber) > tftp::kHighestBlock) {
        refuse(refusalFor(kMaxSourceSize + 1, QByteArray()));
        return;
    }

    const quint64 serial = m_transferSerial;
    const quint32 address = sendAddress();
    if (!isRunning() || serial != m_transferSerial)
        return;

    unsigned char* packet = DataPacket.data();
    if (newBlockDue) {
        m_sendsOfBlock = 0;
        m_answersInBlock = 0;
        tftp::setBlock(packet, uint16_t(BlockNumber));
        tftp::setOpcode(packet, tftp::kData);
        const qint64 read = SourceStream->read(
            reinterpret_cast<char*>(packet + tftp::kHeaderSize), qint64(tftp::kBlockSize));
        BlockBytes = int32_t(std::max<qint64>(read, 0));
        BufferedBlock = BlockNumber;
    }
    ++m_sendsOfBlock;
    if (BlockBytes < int32_t(tftp::kBlockSize))
        m_phase = UploadPhase::LastBlockSent;
    UdpClient.send(packet, tftp::kHeaderSize + size_t(BlockBytes), address, quint16(PeerPort));
    startTimer();
}

quint32 TransferEngine::sendAddress()
{
    if (m_sendIPv4 != 0)
        return m_sendIPv4;
    return resolveRemoteHost(RemoteHost).toIPv4Address();
}

void TransferEngine::UdpClientDataReceived(int NumberBytes, const QString& FromIP, int Port)
{
    QHostAddress address;
    const quint32 ipv4 = address.setAddress(FromIP) ? address.toIPv4Address() : 0;
    UdpClientDataReceived(NumberBytes, ipv4, Port);
}

void TransferEngine::UdpClientDataReceived(int NumberBytes, quint32 FromIP, int Port)
{
    // The retransmission timer stops only for the device's own answer (its
    // handlers below say which that is): anything else may come from anywhere
    // on the network and must never hold the transfer or hide its time-out.
    const bool tooShort = NumberBytes >= 0 && NumberBytes < int(tftp::kHeaderSize);

    // Whatever arrives first is taken as the echo; it is neither read nor examined.
    if (m_phase == UploadPhase::Priming) {
        echoArrived();
        return;
    }

    int error = 0;
    if (NumberBytes == -1)
        error |= kFailedReceive;
    if (!isRunning())
        error |= kNotRunning;
    // A datagram shorter than opcode and block number would be read together
    // with the bytes an earlier one left in ReplyBuffer.
    if (NumberBytes > int(tftp::kReplySize) || tooShort)
        error |= kBadLength;
    if (error != 0) {
        setErrorStatus(error);
        return;
    }

    ReadDatagram();
    switch (m_phase) {
    case UploadPhase::Request:
        requestAnswered(NumberBytes, FromIP, Port);
        break;
    case UploadPhase::Data:
    case UploadPhase::LastBlockSent:
    case UploadPhase::Done:
        dataAnswered(NumberBytes, FromIP, Port);
        break;
    case UploadPhase::Idle:
    case UploadPhase::Priming:
        break;
    }
}

void TransferEngine::echoArrived()
{
    m_phase = UploadPhase::Request;
    SendTftpPacket();
}

void TransferEngine::requestAnswered(int numberBytes, quint32 fromIP, int port)
{
    if (!isDottedForm(fromIP, m_view.hostText())) {
        const quint64 serial = m_transferSerial;
        // Once per transfer: a host that keeps sending must not keep the user
        // from Stop and File > Exit.
        if (!m_complainedOfHost) {
            m_complainedOfHost = true;
            showBox(BoxRole::Complaint, QStringLiteral("Incorrect response TFTP host!"));
        }
        m_view.setExitEnabled(true);
        // The device may have answered, and the transfer ended, under the box:
        // its outcome stays on the status bar.
        if (isRunning() && serial == m_transferSerial)
            setErrorStatus(kWrongHost);
        return;
    }
    // The device's request port: not yet its answer, so the request's
    // time-out still stands.
    if (port == m_devicePort)
        return;
    PeerPort = port;
    m_phase = UploadPhase::Data;
    BlockNumber = 0;
    dataAnswered(numberBytes, fromIP, port);
}

void TransferEngine::dataAnswered(int numberBytes, quint32 fromIP, int port)
{
    // Not from the device's data port: the current packet again.
    if (port != PeerPort || fromIP != m_remoteIPv4 || m_remoteIPv4 == 0) {
        resendForStray();
        return;
    }
    switch (tftp::getOpcode(ReplyBuffer.data())) {
    case tftp::kAck:
        ackArrived(tftp::getBlock(ReplyBuffer.data()));
        break;
    case tftp::kError:
        stopTimer();
        deviceErrorArrived(numberBytes);
        break;
    default:
        stopTimer(); // the device has answered, with nothing the transfer can use
        if (!m_complainedOfOpcode) {
            m_complainedOfOpcode = true;
            showBox(BoxRole::Complaint, QStringLiteral("Incorrect Ack Function !"));
        }
        break;
    }
}

bool TransferEngine::datagramResendDue() const
{
    return m_datagramResendWaitNs < intervalNs()
        && m_clock.nsecsElapsed() - m_sentNs >= m_datagramResendWaitNs;
}

void TransferEngine::measureAnswer()
{
    // Karn's rule: the answer to a block that went out more than once may be
    // the answer to any of its copies, and would measure too short.
    if (m_sendsOfBlock != 1)
        return;
    const qint64 answerNs = m_clock.nsecsElapsed() - m_sentNs;
    m_answerNs = m_answerNs == 0 ? std::max<qint64>(answerNs, 1)
                                 : m_answerNs + ((answerNs - m_answerNs) >> kSmoothingShift);
    m_datagramResendWaitNs
        = std::min(std::max(m_resendWaitFloorNs, kWaitPerAnswerTime * m_answerNs), intervalNs());
}

void TransferEngine::resendForStray()
{
    if (!datagramResendDue())
        return;
    // The packet goes out again but keeps the deadline it had: strays must not
    // postpone the time-out of a device that has gone quiet.
    const bool armed = m_timerArmed;
    const qint64 deadline = m_deadlineNs;
    const quint64 serial = m_transferSerial;
    const int32_t block = BlockNumber;
    SendTftpPacket();
    if (armed && m_timerArmed && serial == m_transferSerial && block == BlockNumber)
        m_deadlineNs = deadline;
}

void TransferEngine::ackArrived(uint16_t block)
{
    // Once the last block is acknowledged BlockNumber names a block that was
    // never sent: no ACK completes anything more, and nothing is resent. Nor
    // does an ACK move the progress behind the message of an outcome.
    if (m_ending)
        return;
    // The answer to a copy of the block before, which the device got more
    // than once: expected, and no sign that the current block was lost. Were
    // it taken for one, the current block would go twice, its second answer
    // would draw the next block twice, and so on to the end, with no block
    // going once to measure the answer time by.
    if (block == uint16_t(BlockNumber - 1) && m_echoesDue > 0) {
        --m_echoesDue;
        return;
    }
    ++m_answersInBlock;
    if (block != BlockNumber) {
        // The current block again, unchanged, once it has waited; a sooner
        // repeat leaves its time-out running as it was.
        if (datagramResendDue())
            SendTftpPacket();
        return;
    }
    stopTimer(); // the device has answered
    measureAnswer();
    // Each copy draws one answer: those not yet come are still on their way.
    m_echoesDue = std::max(m_sendsOfBlock - m_answersInBlock, 0);
    showProgress();
    ++BlockNumber;
    if (m_phase == UploadPhase::LastBlockSent)
        transferComplete();
    else
        SendTftpPacket(); // reads and sends the next block
}

void TransferEngine::transferComplete()
{
    m_phase = UploadPhase::Done;
    m_ending = true;
    showBox(BoxRole::Outcome, QStringLiteral("File Transfer Done !"));
    m_view.setStatusText(QStringLiteral("Process Done !"));
    if (isRunning())
        StopTransfer();
}

void TransferEngine::deviceErrorArrived(int numberBytes)
{
    m_ending = true;
    const unsigned char* reply = ReplyBuffer.data();
    const char* text = reinterpret_cast<const char*>(reply + tftp::kHeaderSize);
    const size_t rest = size_t(numberBytes) - tftp::kHeaderSize;
    const char* end = static_cast<const char*>(std::memchr(text, 0, rest));
    const qsizetype length = end ? end - text : qsizetype(rest);
    showBox(BoxRole::Outcome,
        QStringLiteral("Error Code=") + QString::number(tftp::getBlock(reply)) + QStringLiteral(" <<")
            + QString::fromUtf8(text, length) + QStringLiteral(">>"));
    m_view.setStatusText(QString());
    if (isRunning())
        StopTransfer();
}

void TransferEngine::tmTimeOutTimer()
{
    ++TimeoutCount;
    m_view.setTimeoutCaption(QString::number(TimeoutCount));
    if (TimeoutCount <= 5) {
        SendTftpPacket();
        return;
    }
    stopTimer();
    m_ending = true;
    showBox(BoxRole::Outcome, fmMainText("Communication Time out !", "CommErr"), BoxKind::Warning);
    m_view.setStatusText(QString());
    if (isRunning())
        StopTransfer();
}

void TransferEngine::socketReadable()
{
    if (!receiveDatagram() || m_answerWait != AnswerWait::OnSocket || m_awaitingHere)
        return;
    // While blocks flow and no box is open, the next answers are awaited here
    // for a slice. The slice ends early when the retransmission deadline
    // comes near, so the timer still fires on time.
    m_awaitingHere = true;
    const auto done = qScopeGuard([this] { m_awaitingHere = false; });
    const qint64 sliceEnd = m_clock.nsecsElapsed() + kAwaitSliceNs;
    for (;;) {
        const qint64 now = m_clock.nsecsElapsed();
        const bool blocksFlow = (m_phase == UploadPhase::Data || m_phase == UploadPhase::LastBlockSent)
            && m_timerArmed && m_openBoxTexts.empty();
        if (!blocksFlow || now >= sliceEnd || m_deadlineNs - now <= UdpPort::kLongestWaitBoundNs)
            return;
        if (!receiveDatagram(true))
            return;
    }
}

bool TransferEngine::receiveDatagram(bool wait)
{
    // One datagram, handled at once: while a box that its handler opens runs
    // its nested loop, the next datagram wakes that loop in turn.
    const std::optional<UdpPort::Received> received
        = UdpClient.receive(m_datagram.data(), m_datagram.size(), wait);
    if (!received)
        return false;
    m_datagramLength
        = received->length >= 0 && received->length <= kReceiveBufferSize ? int(received->length) : -1;
    UdpClientDataReceived(m_datagramLength, received->fromAddress, received->fromPort);
    return true;
}

void TransferEngine::deliverForTesting(const QByteArray& bytes, const QString& fromIP, int port)
{
    m_datagramLength = -1;
    if (bytes.size() <= kReceiveBufferSize) {
        m_datagramLength = int(bytes.size());
        std::memcpy(m_datagram.data(), bytes.constData(), size_t(bytes.size()));
    }
    UdpClientDataReceived(m_datagramLength, QHostAddress(fromIP).toIPv4Address(), port);
}

void TransferEngine::ReadDatagram()
{
    const size_t size = std::min<size_t>(size_t(std::max(m_datagramLength, 0)), tftp::kReplySize);
    std::memcpy(ReplyBuffer.data(), m_datagram.data(), size);
}

void TransferEngine::startTimer()
{
    m_sentNs = m_clock.nsecsElapsed();
    m_deadlineNs = m_sentNs + intervalNs();
    m_timerArmed = true;
    if (!tmTimeOut.isActive())
        tmTimeOut.start(m_interval);
}

void TransferEngine::stopTimer()
{
    // The QTimer may still fire; it then finds nothing armed.
    m_timerArmed = false;
}

void TransferEngine::timerTick()
{
    if (!m_timerArmed)
        return;
    const qint64 rest = m_deadlineNs - m_clock.nsecsElapsed();
    if (rest > 0) {
        // A later send moved the deadline: wait for the rest of it.
        tmTimeOut.start(int((rest + 999999) / 1000000));
        return;
    }
    tmTimeOutTimer();
}

void TransferEngine::refuse(const QString& text)
{
    // Stopped before the message opens, so nothing handled under it sends more.
    if (isRunning())
        StopTransfer();
    m_view.setStatusText(QString());
    showBox(BoxRole::Outcome, text);
}

void TransferEngine::showProgress()
{
    const qint64 position = SourceStream->pos();
    const qint64 size = m_sourceSize;
    const int percent = size > 0 ? int(position * 100 / size) : 100;
    // Formatted in place, into a string that keeps its capacity: the caption
    // changes at every block.
    char text[48];
    const bool inBytes = size < 65536;
    char* end = std::to_chars(text, text + 20, inBytes ? position : position / 1024).ptr;
    *end++ = '/';
    end = std::to_chars(end, end + 20, inBytes ? size : size / 1024).ptr;
    for (const char c : std::string_view(inBytes ? " B" : " KB"))
        *end++ = c;
    const int length = int(end - text);
    m_caption.resize(length);
    QChar* out = m_caption.data();
    for (int i = 0; i < length; ++i)
        out[i] = QLatin1Char(text[i]);
    m_view.setBlockProgress(percent, m_caption);
}

void TransferEngine::setErrorStatus(int error)
{
    m_view.setReceiveStatus(QStringLiteral("Error (%1)").arg(error));
}

void TransferEngine::showBox(BoxRole role, const QString& text, BoxKind kind)
{
    // One box of a text at a time: a flood of the same stray packet must not
    // stack copies of it over the transfer that goes on beneath them.
    if (std::find(m_openBoxTexts.begin(), m_openBoxTexts.end(), text) != m_openBoxTexts.end())
        return;
    const size_t limit = role == BoxRole::Complaint ? kMaxBoxesUnderComplaint : kMaxOpenBoxes;
    if (m_openBoxTexts.size() >= limit)
        return;
    // Boxes close in the reverse order they opened: each runs inside the one before.
    m_openBoxTexts.push_back(text);
    const auto closed = qScopeGuard([this] { m_openBoxTexts.pop_back(); });
    if (kind == BoxKind::Warning)
        m_view.warningBox(text);
    else
        m_view.showMessage(text);
}

QString TransferEngine::fmMainText(const char* defaultText, const char* key) const
{
    return m_view.GetText(defaultText, kFmMain, key);
}
