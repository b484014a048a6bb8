// Arbitrary datagrams, timer expiries and Stop/Start against a running upload.
// Whatever arrives, the engine must not crash, must send the device only
// well-formed packets that carry the right bytes of the source, and must keep
// its transfer state consistent, also while one of its boxes is open.
//
// The input is a script. Byte 0 picks the source; the transfer starts and its
// loopback echo is delivered. Then each record is a kind byte and what that
// kind takes (see Kind). A record whose kind byte has the top bit set is handled
// while the box that the record before it opened is still open, as the nested
// event loop of a real box would handle it.
#include "../tests/support/RecordingTransferView.h"
#include "TransferEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr qint64 kSourceSizes[] = { 0, 1, 3, 104, 511, 512, 513, 1000, 1024, 1536, 2047, 2560 };
constexpr int kNoExpiry = 3600 * 1000; // expiries come from the script only
constexpr int kMaxEvents = 512;
constexpr int kMaxDepth = 16;
constexpr qsizetype kFailedReceiveSize = 3000; // more than the socket reads: a failed receive
constexpr int kMarkerWaitMs = 2000;
const QString kHost = QStringLiteral("127.0.0.2");
const QString kOtherHost = QStringLiteral("127.0.0.3");
const QString kLoopback = QStringLiteral("127.0.0.1");

enum Kind : uint8_t {
    FromDataPort, // length byte and bytes, from the device's address and data port
    FromRequestPort, // the same from the port the requests go to (69 in the program)
    FromOtherPort, // the same from another port of the device's address
    FromOtherHost, // the same from another address, the data port
    FromLoopback, // the same from 127.0.0.1
    TimerExpiry, // one expiry, if the timer runs
    AckNearBlock, // one byte: an ACK of BlockNumber, one before, one after or two before
    FailedReceive, // a datagram too long for the socket, from the data port
    Stop, // the Stop button, while a transfer runs (not while a box is open)
    Start, // one byte picks the source: the Start button while idle (not while a box is open)
    ChangeView, // drive byte, length byte and password (not while a box is open)
    KindCount,
};

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "datagram_fuzz: %s\n", what);
        std::abort();
    }
}

char sourceByte(qint64 i)
{
    return char((i * 7 + i / 512) & 0xff);
}

int lastBlockOf(qint64 size)
{
    return int(size / qint64(tftp::kBlockSize)) + 1;
}

int bytesOfBlock(qint64 size, int block)
{
    return int(
        std::min<qint64>(qint64(tftp::kBlockSize), size - qint64(block - 1) * qint64(tftp::kBlockSize)));
}

// What stays for the whole run: the application object, the sources, and the
// device's ports, each a socket of ours on the device's loopback address.
struct World {
    World()
        : app(argc, argv)
    {
        check(dir.isValid(), "no temporary folder");
        for (qint64 size : kSourceSizes) {
            QFile out(sourcePath(size));
            check(out.open(QIODevice::WriteOnly), "cannot write a source");
            QByteArray bytes(qsizetype(size), '\0');
            for (qint64 i = 0; i < size; ++i)
                bytes[qsizetype(i)] = sourceByte(i);
            check(out.write(bytes) == size, "cannot write a source");
        }
        for (QUdpSocket* sink : { &requestSink, &dataSink, &otherSink })
            check(sink->bind(QHostAddress(kHost), 0), "cannot bind the device's ports on 127.0.0.2");
        check(marker.bind(QHostAddress(kLoopback), 0), "cannot bind the marker socket");
    }

    QString sourcePath(qint64 size) const { return dir.filePath(QStringLiteral("source%1.bin").arg(size)); }

    static inline int argc = 1;
    static inline char arg0[] = "datagram_fuzz";
    static inline char* argv[] = { arg0, nullptr };
    QCoreApplication app;
    QTemporaryDir dir;
    QUdpSocket requestSink; // where the write requests go
    QUdpSocket dataSink; // the device's data port
    QUdpSocket otherSink; // another port of the device
    QUdpSocket marker; // sends the marker that ends a read of a sink
};

World& world()
{
    static World w;
    return w;
}

class Script {
public:
    Script(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool atEnd() const { return m_pos >= m_size; }
    bool nextIsNested() const { return !atEnd() && (m_data[m_pos] & 0x80) != 0; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, m_size - m_pos);
        const QByteArray result(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(count));
        m_pos += count;
        return result;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

class Run {
public:
    Run(const uint8_t* data, size_t size)
        : m_w(world())
        , m_script(data, size)
    {
        m_view.host = kHost;
        m_view.whileOpen = [this](const RecordingTransferView::Box& box) { whileBoxOpen(box); };
        m_engine = std::make_unique<TransferEngine>(m_view, 0, m_w.requestSink.localPort(), kNoExpiry);
        check(m_engine->isBound(), "the engine's port is not bound");
    }

    void play()
    {
        start(m_script.byte());
        // The echo of the priming datagram: the request goes out.
        deliver(QByteArray::fromHex("000264"), kLoopback, m_w.marker.localPort());
        afterEvent();
        for (int events = 0; events < kMaxEvents && !m_script.atEnd(); ++events) {
            handle(m_script.byte(), false);
            afterEvent();
        }
        if (m_engine->isRunning())
            m_engine->StopTransfer();
        afterEvent();
        m_engine.reset();
        check(m_depth == 0, "a box was left open");
    }

private:
    void start(uint8_t selector)
    {
        const qint64 size = kSourceSizes[selector % std::size(kSourceSizes)];
        auto file = std::make_unique<QFile>(m_w.sourcePath(size));
        check(file->open(QIODevice::ReadOnly), "cannot open a source");
        m_size = size;
        m_engine->BeginTransfer(std::move(file));
    }

    quint16 peerOrDataPort() const
    {
        const TransferState& s = m_engine->state();
        return s.TransferPhase == 1 ? quint16(s.PeerPort) : m_w.dataSink.localPort();
    }

    void deliver(const QByteArray& bytes, const QString& from, quint16 port)
    {
        m_engine->deliverForTesting(bytes, from, port);
    }

    void handle(uint8_t kindByte, bool nested)
    {
        const int kind = (kindByte & 0x7f) % KindCount;
        const struct {
            const QString& host;
            quint16 port;
        } senders[] = {
            // by Kind, up to FromLoopback
            { kHost, m_w.dataSink.localPort() },
            { kHost, m_w.requestSink.localPort() },
            { kHost, m_w.otherSink.localPort() },
            { kOtherHost, m_w.dataSink.localPort() },
            { kLoopback, m_w.marker.localPort() },
        };
        switch (kind) {
        case FromDataPort:
        case FromRequestPort:
        case FromOtherPort:
        case FromOtherHost:
        case FromLoopback:
            deliver(m_script.bytes(m_script.byte()), senders[kind].host, senders[kind].port);
            break;
        case TimerExpiry:
            if (m_engine->timerActive())
                m_engine->tmTimeOutTimer();
            break;
        case AckNearBlock: {
            static constexpr int kOffsets[] = { 0, -1, 1, -2 };
            unsigned char ack[4];
            tftp::setOpcode(ack, tftp::kAck);
            tftp::setBlock(ack, uint16_t(m_engine->state().BlockNumber + kOffsets[m_script.byte() % 4]));
            deliver(QByteArray(reinterpret_cast<const char*>(ack), 4), kHost, peerOrDataPort());
            break;
        }
        case FailedReceive:
            deliver(QByteArray(kFailedReceiveSize, '\x04'), kHost, peerOrDataPort());
            break;
        case Stop:
            // The boxes are modal: the window's button cannot be pressed under them.
            if (!nested && m_engine->isRunning())
                m_engine->StopTransfer();
            break;
        case Start: {
            const uint8_t selector = m_script.byte();
            if (!nested && !m_engine->isRunning())
                start(selector);
            break;
        }
        case ChangeView: {
            const int drive = int(int8_t(m_script.byte())) % 4;
            const QByteArray password = m_script.bytes(m_script.byte() % 48);
            if (!nested) {
                m_view.drive = drive;
                m_view.password = password;
            }
            break;
        }
        default:
            break;
        }
    }

    // Datagrams and expiries are handled under a box as they come.
    void whileBoxOpen(const RecordingTransferView::Box& box)
    {
        ++m_depth;
        check(m_depth <= kMaxDepth, "boxes nest without bound");
        const TransferState& s = m_engine->state();
        if (box.text == QLatin1String("File Transfer Done !"))
            check(m_engine->isRunning() && s.TransferPhase == 1 && s.BlockNumber == lastBlockOf(m_size) + 1,
                "completion before the last block's ACK");
        if (box.text == QLatin1String("Incorrect Ack Function !"))
            check(m_engine->isRunning() && s.TransferPhase == 1, "an opcode judged outside the data phase");
        afterEvent();
        while (m_script.nextIsNested()) {
            handle(m_script.byte(), true);
            afterEvent();
        }
        --m_depth;
    }

    void afterEvent()
    {
        readSinks();
        checkState();
        checkDisplays();
        m_wasRunning = m_engine->isRunning();
    }

    void checkState()
    {
        const TransferState& s = m_engine->state();
        const bool running = m_engine->isRunning();
        check(running == bool(s.SourceStream), "the running flag and SourceStream disagree");
        check(s.BlockBytes >= 0 && s.BlockBytes <= int(tftp::kBlockSize), "BlockBytes out of 0..512");
        check(!m_engine->timerActive() || (running && s.LoopbackPrimed == 1),
            "the timer runs with no packet awaiting its answer");
        if (!running)
            return;
        const qint64 pos = s.SourceStream->pos();
        if (m_depth == 0)
            check(s.TimeoutCount <= 5, "a sixth expiry left the transfer running");
        if (s.TransferPhase == 0) {
            check(pos == 0, "source read before the device answered");
            return;
        }
        check(s.TransferPhase == 1, "unknown phase");
        check(s.PeerPort == m_w.dataSink.localPort() || s.PeerPort == m_w.otherSink.localPort(),
            "PeerPort is not a port the device answered from");
        const int last = lastBlockOf(m_size);
        check(s.BlockNumber >= 0 && s.BlockNumber <= last + 1, "BlockNumber past the last block");
        // Past the last block only while the completion message is open.
        check(m_depth > 0 || s.BlockNumber <= last, "BlockNumber past the last block outside completion");
        check(pos == std::min<qint64>(m_size, qint64(s.BlockNumber) * qint64(tftp::kBlockSize)),
            "the source was read other than block by block");
        check(s.LastBlockSent == (s.BlockNumber >= last ? 1 : 0), "LastBlockSent disagrees with BlockNumber");
        if (s.BlockNumber >= 1)
            check(s.BlockBytes == bytesOfBlock(m_size, std::min(s.BlockNumber, last)),
                "BlockBytes disagrees with the block");
    }

    void checkDisplays()
    {
        static const QStringList statuses { QStringLiteral("Data Transfer ... "),
            QStringLiteral("Process Done !"), QString(), QStringLiteral("Error (1)"),
            QStringLiteral("Error (2)"), QStringLiteral("Error (3)"), QStringLiteral("Error (4)"),
            QStringLiteral("Error (6)"), QStringLiteral("Error (16)") };
        static const QStringList boxes { QStringLiteral("Incorrect response TFTP host!"),
            QStringLiteral("File Transfer Done !"), QStringLiteral("Incorrect Ack Function !"),
            QStringLiteral("Communication Time out !"),
            TransferEngine::refusalFor(0, QByteArray(TransferEngine::kMaxPasswordBytes + 1, 'x')) };
        for (; m_statusesSeen < m_view.statusTexts.size(); ++m_statusesSeen)
            check(statuses.contains(m_view.statusTexts[m_statusesSeen]), "unknown status text");
        for (; m_boxesSeen < m_view.boxes.size(); ++m_boxesSeen) {
            const QString& text = m_view.boxes[m_boxesSeen].text;
            check(boxes.contains(text) || text.startsWith(QLatin1String("Error Code=")), "unknown box");
        }
        for (int percent : m_view.progressPositions)
            check(percent >= 0 && percent <= 100, "progress out of 0..100");
        m_view.progressPositions.clear();
    }

    // Reads what reached the device since the last event. A marker sent after
    // the event ends each read, so a packet is never put down to the next event.
    void readSinks()
    {
        int sent = 0;
        for (QUdpSocket* sink : { &m_w.requestSink, &m_w.dataSink, &m_w.otherSink }) {
            const QHostAddress sinkAddress(kHost);
            m_w.marker.writeDatagram("m", 1, sinkAddress, sink->localPort());
            for (int i = 0; i < 100000; ++i) {
                if (!sink->hasPendingDatagrams() && !sink->waitForReadyRead(kMarkerWaitMs))
                    check(false, "the marker did not come back over loopback");
                QByteArray bytes(int(sink->pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 fromPort = 0;
                bytes.resize(int(
                    std::max<qint64>(sink->readDatagram(bytes.data(), bytes.size(), &from, &fromPort), 0)));
                if (fromPort == m_w.marker.localPort() && from == QHostAddress(kLoopback))
                    break;
                ++sent;
                if (sink == &m_w.requestSink)
                    checkRequest(bytes);
                else
                    checkData(bytes, sink->localPort());
            }
        }
        // A transfer that has ended sends nothing more.
        if (!m_wasRunning && !m_engine->isRunning())
            check(sent == 0, "a packet went out while no transfer ran");
    }

    void checkRequest(const QByteArray& bytes)
    {
        const TransferState& s = m_engine->state();
        check(m_engine->isRunning() && s.LoopbackPrimed == 1 && s.TransferPhase == 0,
            "a request outside the request phase");
        check(m_view.password.size() <= TransferEngine::kMaxPasswordBytes,
            "a request with a password too long");
        const int drive = m_view.drive >= 0 && m_view.drive < 3 ? m_view.drive : 0;
        QByteArray expected("\x00\x02", 2);
        expected += TransferEngine::DriveLetters[drive];
        expected += ':';
        expected += m_view.password;
        expected += QByteArray("\x00wb\x00", 4);
        check(bytes == expected, "the request is not the request of the drive and password");
    }

    void checkData(const QByteArray& bytes, quint16 port)
    {
        const TransferState& s = m_engine->state();
        check(m_engine->isRunning() && s.TransferPhase == 1, "DATA outside the data phase");
        check(port == s.PeerPort, "DATA to a port other than the device's data port");
        check(bytes.size() >= 4 && bytes.size() <= int(tftp::kDataPacketSize), "DATA of more than 516 bytes");
        const auto* packet = reinterpret_cast<const unsigned char*>(bytes.constData());
        check(tftp::getOpcode(packet) == tftp::kData, "DATA without its opcode");
        const int block = tftp::getBlock(packet);
        check(block == s.BlockNumber, "DATA of a block other than the one awaited");
        check(block >= 1 && block <= lastBlockOf(m_size), "DATA of a block past the last");
        check(bytes.size() - 4 == bytesOfBlock(m_size, block), "DATA of the wrong length");
        const qint64 first = qint64(block - 1) * qint64(tftp::kBlockSize);
        for (qsizetype i = 4; i < bytes.size(); ++i)
            check(bytes[i] == sourceByte(first + i - 4), "DATA bytes that are not the source's");
    }

    World& m_w;
    Script m_script;
    RecordingTransferView m_view;
    std::unique_ptr<TransferEngine> m_engine;
    qint64 m_size = 0;
    int m_depth = 0;
    bool m_wasRunning = true;
    qsizetype m_statusesSeen = 0;
    qsizetype m_boxesSeen = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(data, size).play();
    return 0;
}
