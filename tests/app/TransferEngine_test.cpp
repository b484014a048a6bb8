// The upload engine against a device stand-in, through real loopback sockets.
#include "DeviceStandIn.h"
#include "PlainUdp.h"
#include "RecordingTransferView.h"
#include "TransferEngine.h"
#include "UdpSockError.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Box = RecordingTransferView::Box;
using Packet = DeviceStandIn::Packet;

constexpr int kNoExpiry = 600000; // no timer expiry happens within a test
constexpr int kWaitMs = 20000;
// Longer than a packet must go unanswered before a datagram may draw it again.
constexpr int kPastResendWaitMs = 150;

QByteArray pattern(qint64 size)
{
    QByteArray bytes(qsizetype(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((i * 7 + i / 512) & 0xff);
    return bytes;
}

quint16 opcodeOf(const QByteArray& packet)
{
    return quint16(quint8(packet[0]) << 8 | quint8(packet[1]));
}

quint16 blockOf(const QByteArray& packet)
{
    return quint16(quint8(packet[2]) << 8 | quint8(packet[3]));
}

bool isData(const Packet& packet, int block)
{
    return packet.toDataPort && packet.bytes.size() >= 4 && opcodeOf(packet.bytes) == 3
        && blockOf(packet.bytes) == block;
}

bool isRequest(const Packet& packet)
{
    return !packet.toDataPort && packet.bytes.size() >= 2 && opcodeOf(packet.bytes) == 2;
}

bool waitFor(const std::function<bool()>& condition)
{
    return waitUntil(condition, kWaitMs);
}

class Transfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.isBound());
        makeEngine(kNoExpiry);
    }

    void makeEngine(int interval)
    {
        engine.reset();
        engine = std::make_unique<TransferEngine>(view, 0, device.port(), interval);
        ASSERT_TRUE(engine->isBound());
    }

    std::unique_ptr<QFile> sourceOf(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("source%1.bin").arg(++sources));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        auto file = std::make_unique<QFile>(path);
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        return file;
    }

    void start(const QByteArray& content) { engine->BeginTransfer(sourceOf(content)); }
    bool finish()
    {
        return waitFor([&] { return !engine->isRunning(); });
    }
    // Sends from an outside socket to the engine's port.
    void sendToEngine(QUdpSocket& from, const QByteArray& bytes)
    {
        from.writeDatagram(bytes, QHostAddress::LocalHost, engine->localPort());
    }

    QTemporaryDir dir;
    RecordingTransferView view;
    DeviceStandIn device;
    std::unique_ptr<TransferEngine> engine;
    int sources = 0;
};

// ---- Whole transfers -------------------------------------------------------

struct SizeCase {
    qint64 size;
    const char* startCaption;
    const char* afterAck0;
    const char* endCaption;
};

TEST_F(Transfer, SendsEveryBlockOnceAndShowsProgressInTheRightUnit)
{
    const SizeCase cases[] = {
        { 1000, "0/0 KB", "0/1000 B", "1000/1000 B" },
        { 512, "0/0 KB", "0/512 B", "512/512 B" },
        { 0, "0/0 KB", "0/0 B", "0/0 B" },
        { 65535, "0/63 KB", "0/65535 B", "65535/65535 B" },
        { 65536, "0/64 KB", "0/64 KB", "64/64 KB" },
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        view = RecordingTransferView();
        device.packets.clear();
        device.requests.clear();
        const QByteArray content = pattern(c.size);
        bool runningWhileDoneBoxOpen = false;
        view.whileOpen = [&](const Box&) { runningWhileDoneBoxOpen = engine->isRunning(); };
        start(content);
        ASSERT_TRUE(finish());

        EXPECT_TRUE(device.complete);
        EXPECT_EQ(device.received, content);
        const QList<QByteArray> blocks = device.dataPackets();
        ASSERT_EQ(blocks.size(), c.size / 512 + 1);
        for (int i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(opcodeOf(blocks[i]), 3);
            EXPECT_EQ(blockOf(blocks[i]), i + 1);
            EXPECT_EQ(blocks[i].size(), i + 1 < blocks.size() ? 516 : 4 + c.size % 512);
        }
        ASSERT_GE(view.progressCaptions.size(), 4);
        EXPECT_EQ(view.progressCaptions.first(), c.startCaption);
        EXPECT_EQ(view.progressCaptions[1], c.afterAck0);
        EXPECT_EQ(view.progressCaptions[view.progressCaptions.size() - 2], c.endCaption);
        EXPECT_EQ(view.progressCaption(), "");
        EXPECT_EQ(view.progressPositions.first(), c.size ? 0 : 100);
        EXPECT_EQ(view.progressPosition(), 100);
        EXPECT_TRUE(std::is_sorted(view.progressPositions.begin(), view.progressPositions.end()));

        EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, "File Transfer Done !" } }));
        EXPECT_TRUE(runningWhileDoneBoxOpen);
        EXPECT_EQ(view.statusTexts, (QStringList { "Data Transfer ... ", "Process Done !" }));
        EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
        EXPECT_EQ(view.exitEnabled, (QList<bool> { false, true }));
        EXPECT_EQ(view.timeoutCaptions, QStringList { "0" });
        EXPECT_EQ(device.requests.size(), 1);
        EXPECT_EQ(engine->state().SourceStream, nullptr);
        EXPECT_FALSE(engine->timerActive());
    }
}

TEST_F(Transfer, ThousandBytesGoOutAsTwoBlocksWithEveryLabelInTurn)
{
    start(pattern(1000));
    ASSERT_TRUE(finish());
    EXPECT_EQ(view.progressCaptions, (QStringList { "0/0 KB", "0/1000 B", "512/1000 B", "1000/1000 B", "" }));
    EXPECT_EQ(view.progressPositions, (QList<int> { 0, 51, 100 }));
    EXPECT_EQ(engine->state().BlockNumber, 3);
    EXPECT_EQ(engine->state().BlockBytes, 488);
    EXPECT_EQ(engine->state().LastBlockSent, 1);
}

TEST_F(Transfer, LargestSourceEndsWithBlock65535AndOneByteMoreIsNeverWrapped)
{
    device.keepPackets = false;
    int highestBlockSeen = 0;
    int lastBlockBytes = -1;
    device.onPacket = [&](const Packet& p) {
        if (p.toDataPort && p.bytes.size() >= 4) {
            highestBlockSeen = std::max<int>(highestBlockSeen, blockOf(p.bytes));
            lastBlockBytes = int(p.bytes.size()) - 4;
            EXPECT_NE(blockOf(p.bytes), 0) << "a block number wrapped";
        }
        device.answer(p);
    };
    // A sparse file: the size matters, not the bytes.
    auto sourceOfSize = [&](qint64 size) {
        auto file = sourceOf(QByteArray());
        QFile resize(file->fileName());
        EXPECT_TRUE(resize.resize(size));
        file = std::make_unique<QFile>(resize.fileName());
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        return file;
    };

    engine->BeginTransfer(sourceOfSize(TransferEngine::kMaxSourceSize));
    ASSERT_TRUE(waitUntil([&] { return !engine->isRunning(); }, 120000));
    EXPECT_TRUE(device.complete);
    EXPECT_EQ(highestBlockSeen, 65535);
    EXPECT_EQ(lastBlockBytes, 511);
    EXPECT_EQ(device.received.size(), TransferEngine::kMaxSourceSize);
    EXPECT_EQ(view.progressCaptions[view.progressCaptions.size() - 2], "32767/32767 KB");

    // A source past the limit reaches the engine only if it grew after Start:
    // the engine stops after block 65535 instead of sending block 0.
    view.boxes.clear();
    highestBlockSeen = 0;
    engine->BeginTransfer(sourceOfSize(TransferEngine::kMaxSourceSize + 1));
    ASSERT_TRUE(waitUntil([&] { return !engine->isRunning(); }, 120000));
    EXPECT_EQ(highestBlockSeen, 65535);
    EXPECT_EQ(lastBlockBytes, 512);
    EXPECT_FALSE(device.complete);
    EXPECT_EQ(view.boxes,
        (QList<Box> { { Box::Plain, TransferEngine::refusalFor(TransferEngine::kMaxSourceSize + 1, {}) } }));
    EXPECT_EQ(view.status(), "");
}

// ---- The write request -----------------------------------------------------

struct RequestCase {
    QByteArray password;
    int drive;
    QByteArray expected;
};

TEST_F(Transfer, WriteRequestCarriesDriveLetterAndPasswordByteForByte)
{
    const QByteArray password42(42, 'p');
    const RequestCase cases[] = {
        { "", 0,
            QByteArray("\x00\x02"
                       "d:\x00wb\x00",
                8) },
        { password42, 0,
            QByteArray("\x00\x02"
                       "d:",
                4)
                + password42 + QByteArray("\x00wb\x00", 4) },
        { "secret", 1,
            QByteArray("\x00\x02"
                       "c:secret\x00wb\x00",
                14) },
        { "x", 2,
            QByteArray("\x00\x02"
                       "f:x\x00wb\x00",
                9) },
        { "\xc3\xa9", 0,
            QByteArray("\x00\x02"
                       "d:\xc3\xa9\x00wb\x00",
                10) },
        // Outside the drive table: the User drive, never a byte beyond the table.
        { "", -1,
            QByteArray("\x00\x02"
                       "d:\x00wb\x00",
                8) },
        { "", 3,
            QByteArray("\x00\x02"
                       "d:\x00wb\x00",
                8) },
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.expected.toHex().toStdString());
        view.password = c.password;
        view.drive = c.drive;
        device.requests.clear();
        start(pattern(10));
        ASSERT_TRUE(finish());
        ASSERT_EQ(device.requests.size(), 1);
        EXPECT_EQ(device.requests[0], c.expected);
        EXPECT_EQ(device.requests[0].size(), 8 + c.password.size());
    }
    EXPECT_EQ(engine->state().WriteRequest[2], 'd');
}

TEST_F(Transfer, ResentRequestTakesLetterAndPasswordAfreshAndNeverCutsThePassword)
{
    makeEngine(100);
    view.password = "old";
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p) && device.requests.isEmpty()) {
            device.requests << p.bytes; // the first is lost
            view.password = "new";
            view.drive = 1;
            return;
        }
        device.answer(p);
    };
    start(pattern(600));
    ASSERT_TRUE(finish());
    ASSERT_EQ(device.requests.size(), 2);
    EXPECT_EQ(device.requests[0],
        QByteArray("\x00\x02"
                   "d:old\x00wb\x00",
            11));
    EXPECT_EQ(device.requests[1],
        QByteArray("\x00\x02"
                   "c:new\x00wb\x00",
            11));
    EXPECT_EQ(view.timeoutCaptions, (QStringList { "0", "1" }));

    // A password made too long while the request is outstanding is not sent.
    view.boxes.clear();
    device.requests.clear();
    view.password = "short";
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p)) {
            device.requests << p.bytes;
            view.password = QByteArray(43, 'x');
        }
    };
    start(pattern(600));
    ASSERT_TRUE(finish());
    EXPECT_EQ(device.requests.size(), 1);
    EXPECT_EQ(
        view.boxes, (QList<Box> { { Box::Plain, TransferEngine::refusalFor(0, QByteArray(43, 'x')) } }));
    EXPECT_EQ(view.status(), "");
    EXPECT_EQ(view.startCaptions.last(), "Start");
}

TEST(TransferLimits, RefusesWhatTheWireCannotCarry)
{
    EXPECT_EQ(TransferEngine::kMaxSourceSize, 33553919);
    EXPECT_EQ(TransferEngine::refusalFor(33553919, QByteArray(42, 'p')), "");
    EXPECT_EQ(TransferEngine::refusalFor(0, ""), "");
    EXPECT_TRUE(TransferEngine::refusalFor(33553920, "").contains("33553919"));
    EXPECT_TRUE(TransferEngine::refusalFor(0, QByteArray(43, 'p')).contains("42"));
}

// ---- Replies in the request phase ------------------------------------------

TEST_F(Transfer, ReplyFromAnotherAddressIsRefusedAndTheTransferWaits)
{
    DeviceStandIn other(QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_TRUE(other.isBound());
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p))
            other.sendTo(DeviceStandIn::ack(0), p.from, p.fromPort);
    };
    start(pattern(100));
    ASSERT_TRUE(waitFor([&] { return !view.boxes.isEmpty(); }));
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, "Incorrect response TFTP host!" } }));
    EXPECT_EQ(view.status(), "Error (16)");
    EXPECT_EQ(view.exitEnabled, (QList<bool> { false, true }));
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(view.startCaptions, QStringList { "Stop" });
    EXPECT_EQ(engine->state().TransferPhase, 0);
    // A stranger's datagram is not the device's answer: the request's time-out still stands.
    EXPECT_TRUE(engine->timerActive());
}

TEST_F(Transfer, ReplyFromTheRequestPortIsIgnoredWithoutATrace)
{
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p)) {
            // The device's request port stands for its port 69. Its reply is
            // handled before the answer from the data port that follows it.
            device.peer = p.from;
            device.peerPort = p.fromPort;
            device.sendFromRequestPort(DeviceStandIn::ack(0));
            device.answer(p);
            return;
        }
        device.answer(p);
    };
    start(pattern(700));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(view.boxes.size() == 1 && view.boxes[0].text == "File Transfer Done !");
    EXPECT_EQ(view.statusTexts, (QStringList { "Data Transfer ... ", "Process Done !" }));
    EXPECT_EQ(device.received, pattern(700));
    EXPECT_EQ(engine->state().PeerPort, device.dataPort());
    EXPECT_EQ(view.timeoutCaptions, QStringList { "0" });

    // Such replies alone never hold the request: the time-out still comes.
    makeEngine(50);
    view = RecordingTransferView();
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p))
            device.sendTo(DeviceStandIn::ack(0), p.from, p.fromPort); // from the request port
    };
    start(pattern(700));
    ASSERT_TRUE(finish());
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Warning, "Communication Time out !" } }));
    EXPECT_EQ(view.timeoutCaptions, (QStringList { "0", "1", "2", "3", "4", "5", "6" }));
}

TEST_F(Transfer, HostGivenByNameIsLookedUpButItsRepliesNeverMatch)
{
    DeviceStandIn local(QHostAddress::LocalHost);
    ASSERT_TRUE(local.isBound());
    engine = std::make_unique<TransferEngine>(view, 0, local.port(), kNoExpiry);
    view.host = "localhost";
    start(pattern(100));
    ASSERT_TRUE(waitFor([&] { return !view.boxes.isEmpty(); }));
    ASSERT_EQ(local.requests.size(), 1);
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, "Incorrect response TFTP host!" } }));
    EXPECT_EQ(view.status(), "Error (16)");
}

TEST_F(Transfer, UnknownHostOrAddressZeroRaisesFromTheSend)
{
    const std::pair<const char*, const char*> cases[] = {
        { "no such host", "Host Lookup Canceled" },
        { "0.0.0.0", "Null Remote Address" },
        { "::1", "Host Lookup Canceled" },
    };
    view.drive = 1;
    view.password = "pw";
    for (const auto& [host, message] : cases) {
        SCOPED_TRACE(host);
        view.host = host;
        start(pattern(10));
        // The echo of the priming datagram, delivered by hand so the exception
        // lands here rather than in the event loop.
        try {
            engine->UdpClientDataReceived(3, "127.0.0.1", engine->localPort());
            ADD_FAILURE() << "no exception";
        } catch (const UdpSockError& error) {
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_TRUE(engine->isRunning());
        EXPECT_FALSE(engine->timerActive());
        EXPECT_TRUE(device.requests.isEmpty());
        // The request was made before its send failed: the next priming
        // datagram carries this drive's letter.
        const auto& request = engine->state().WriteRequest;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(request.data()), 10),
            QByteArray("\x00\x02"
                       "c:pw\x00wb\x00",
                10));
        engine->StopTransfer();
    }
}

// ---- Replies in the data phase ---------------------------------------------

TEST_F(Transfer, RepeatedAckResendsTheBufferedBlockWithoutReadingOrMovingTheDisplay)
{
    // The first copy of blocks 2 and 3 goes unanswered; once it has waited,
    // the device repeats its latest ACK.
    QSet<int> held;
    device.onPacket = [&](const Packet& p) {
        const int block = p.bytes.size() >= 4 ? blockOf(p.bytes) : -1;
        if ((isData(p, 2) || isData(p, 3)) && !held.contains(block)) {
            held.insert(block);
            QTimer::singleShot(kPastResendWaitMs, &device,
                [this, block] { device.sendFromDataPort(DeviceStandIn::ack(quint16(block - 1))); });
            return;
        }
        device.answer(p);
    };
    const QByteArray content = pattern(1500);
    start(content);
    ASSERT_TRUE(finish());
    EXPECT_EQ(device.received, content);
    EXPECT_EQ(view.progressCaptions,
        (QStringList { "0/1 KB", "0/1500 B", "512/1500 B", "1024/1500 B", "1500/1500 B", "" }));

    // The repeat of ACK 1 drew block 2 again, the repeat of ACK 2 the last
    // block: each copy byte for byte the same.
    QMap<int, QList<QByteArray>> copies;
    for (const QByteArray& packet : device.dataPackets())
        copies[blockOf(packet)] << packet;
    ASSERT_EQ(copies.keys(), (QList<int> { 1, 2, 3 }));
    EXPECT_EQ(copies[1].size(), 1);
    EXPECT_EQ(copies[2].size(), 2);
    EXPECT_EQ(copies[3].size(), 2);
    for (const auto& same : copies)
        EXPECT_EQ(same.first(), same.last());
    EXPECT_EQ(engine->state().TimeoutCount, 0);
}

TEST_F(Transfer, DatagramFromAnotherAddressOrPortResendsTheCurrentBlock)
{
    DeviceStandIn other(QHostAddress(QStringLiteral("127.0.0.3")));
    QUdpSocket sameAddressOtherPort;
    ASSERT_TRUE(sameAddressOtherPort.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    int block1Copies = 0;
    device.onPacket = [&](const Packet& p) {
        if (isData(p, 1) && ++block1Copies < 3) {
            // A stray ACK 1 from a stranger, then from the device's address
            // but not its data port: each draws block 1 again once it has
            // waited.
            QTimer::singleShot(kPastResendWaitMs, &device, [&, copy = block1Copies] {
                if (copy == 1)
                    other.sendTo(DeviceStandIn::ack(1), device.peer, device.peerPort);
                else
                    sameAddressOtherPort.writeDatagram(DeviceStandIn::ack(1), device.peer, device.peerPort);
            });
            return;
        }
        device.answer(p);
    };
    start(pattern(600));
    ASSERT_TRUE(finish());
    EXPECT_EQ(block1Copies, 3);
    EXPECT_EQ(device.received, pattern(600));
    EXPECT_EQ(view.boxes.size(), 1);
    EXPECT_EQ(view.statusTexts.last(), "Process Done !");
}

struct ErrorCase {
    const char* name;
    QByteArray packet;
    const char* message;
    bool firstReply;
};

TEST_F(Transfer, ErrorPacketShowsCodeAndTextAndStops)
{
    const ErrorCase cases[] = {
        { "with its NUL", DeviceStandIn::error(3, "Disk full"), "Error Code=3 <<Disk full>>", false },
        { "without its NUL", DeviceStandIn::error(3, "Disk full", false), "Error Code=3 <<Disk full>>",
            false },
        { "text ends at the first NUL", DeviceStandIn::error(2, QByteArray("Denied\0junk", 11)),
            "Error Code=2 <<Denied>>", false },
        { "no text", DeviceStandIn::error(65535, ""), "Error Code=65535 <<>>", false },
        { "as the first reply", DeviceStandIn::error(1, "Bad password"), "Error Code=1 <<Bad password>>",
            true },
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.boxes.clear();
        view.startCaptions.clear();
        device.onPacket = [&](const Packet& p) {
            if (isRequest(p) && c.firstReply) {
                device.openDataPort(p);
                device.sendFromDataPort(c.packet);
            } else if (isData(p, 2)) {
                device.sendFromDataPort(c.packet);
            } else {
                device.answer(p);
            }
        };
        start(pattern(2000));
        ASSERT_TRUE(finish());
        EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, c.message } }));
        EXPECT_EQ(view.status(), "");
        EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
        EXPECT_EQ(engine->state().TransferPhase, 1);
        EXPECT_EQ(engine->state().PeerPort, device.dataPort());
        EXPECT_EQ(engine->state().BlockNumber, c.firstReply ? 0 : 2);
    }
}

TEST_F(Transfer, UnknownOpcodeFromTheDeviceOnlyShowsAMessage)
{
    bool sent = false;
    device.onPacket = [&](const Packet& p) {
        if (isData(p, 1) && !sent) {
            sent = true;
            device.keepBlock(p);
            device.sendFromDataPort(DeviceStandIn::data(1, "x"));
            return;
        }
        device.answer(p);
    };
    start(pattern(700));
    ASSERT_TRUE(waitFor([&] { return !view.boxes.isEmpty(); }));
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, "Incorrect Ack Function !" } }));
    EXPECT_EQ(view.statusTexts, QStringList { "Data Transfer ... " });
    EXPECT_TRUE(engine->isRunning());
    EXPECT_FALSE(engine->timerActive());
    EXPECT_EQ(device.dataPackets().size(), 1);

    // The device's own ACK still moves the transfer on.
    device.sendFromDataPort(DeviceStandIn::ack(1));
    ASSERT_TRUE(finish());
    EXPECT_EQ(device.received, pattern(700));
}

TEST_F(Transfer, DatagramLengthsDecideWhetherItIsRead)
{
    // Before the device acknowledges block 1 it sends datagrams of lengths
    // that must not be read, then an ACK 1 padded to exactly 104 bytes.
    device.onPacket = [&](const Packet& p) {
        if (isData(p, 1) && device.lastBlock == 0) {
            device.keepBlock(p);
            device.sendFromDataPort(QByteArray());
            device.sendFromDataPort(QByteArray("\x00\x04\x00", 3));
            device.sendFromDataPort(DeviceStandIn::ack(1) + QByteArray(101, '\0'));
            device.sendFromDataPort(DeviceStandIn::ack(1) + QByteArray(2996, '\0'));
            device.sendFromDataPort(DeviceStandIn::ack(1) + QByteArray(100, '\xff'));
            return;
        }
        device.answer(p);
    };
    start(pattern(1000));
    ASSERT_TRUE(finish());
    EXPECT_EQ(device.received, pattern(1000));
    EXPECT_EQ(view.statusTexts,
        (QStringList {
            "Data Transfer ... ", "Error (4)", "Error (4)", "Error (4)", "Error (1)", "Process Done !" }));
    EXPECT_EQ(quint8(engine->state().ReplyBuffer[103]), 0xff); // the 104-byte ACK was read whole
    EXPECT_EQ(device.dataPackets().size(), 2);
}

TEST_F(Transfer, DatagramWhileIdleOnlySetsTheStatus)
{
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    const std::pair<QByteArray, const char*> cases[] = {
        { DeviceStandIn::ack(0), "Error (2)" },
        { DeviceStandIn::ack(0) + QByteArray(101, 'x'), "Error (6)" },
        { QByteArray("\x00\x04", 2), "Error (6)" },
        { QByteArray(3000, 'x'), "Error (3)" },
    };
    for (const auto& [bytes, status] : cases) {
        SCOPED_TRACE(status);
        const qsizetype before = view.statusTexts.size();
        sendToEngine(stranger, bytes);
        ASSERT_TRUE(waitFor([&] { return view.statusTexts.size() > before; }));
        EXPECT_EQ(view.status(), status);
    }
    // Anything the engine sent in answer went out before these markers.
    QUdpSocket marker;
    ASSERT_TRUE(marker.bind(QHostAddress::LocalHost, 0));
    marker.writeDatagram("m", 1, QHostAddress::LocalHost, stranger.localPort());
    marker.writeDatagram("m", 1, device.address(), device.port());
    ASSERT_TRUE(waitFor([&] { return !device.packets.isEmpty() && stranger.hasPendingDatagrams(); }));
    QHostAddress from;
    quint16 fromPort = 0;
    char first[16];
    EXPECT_EQ(stranger.readDatagram(first, sizeof first, &from, &fromPort), 1);
    EXPECT_EQ(fromPort, marker.localPort());
    ASSERT_EQ(device.packets.size(), 1);
    EXPECT_EQ(device.packets[0].fromPort, marker.localPort());
    EXPECT_TRUE(view.boxes.isEmpty());
    EXPECT_FALSE(engine->timerActive());
}

// ---- Timer -----------------------------------------------------------------

TEST_F(Transfer, SixthExpiryEndsTheTransferEvenWithAcksBetween)
{
    makeEngine(100);
    view.translations = { { "CommErr", "D\u00e9lai d\u00e9pass\u00e9" }, { "Stop", "Arr\u00eat" },
        { "Start", "D\u00e9marrer" } };
    // Every packet is lost once: each block costs one expiry.
    QSet<QByteArray> seen;
    device.onPacket = [&](const Packet& p) {
        if (!seen.contains(p.bytes)) {
            seen.insert(p.bytes);
            return;
        }
        device.answer(p);
    };
    start(pattern(512 * 8 + 10));
    ASSERT_TRUE(finish());
    EXPECT_EQ(view.timeoutCaptions, (QStringList { "0", "1", "2", "3", "4", "5", "6" }));
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Warning, "D\u00e9lai d\u00e9pass\u00e9" } }));
    EXPECT_EQ(view.status(), "");
    EXPECT_EQ(view.startCaptions, (QStringList { "Arr\u00eat", "D\u00e9marrer" }));
    for (const QString& section : view.lookedUpSections)
        EXPECT_EQ(section, "fmMain");
    // The request and blocks 1 to 4 went through, one expiry each; the sixth
    // came while block 5 was lost.
    EXPECT_EQ(device.lastBlock, 4);
    EXPECT_EQ(engine->state().TimeoutCount, 6);
    EXPECT_FALSE(engine->timerActive());
}

TEST_F(Transfer, ResendsComeOneIntervalAfterTheSendAndNeverSooner)
{
    constexpr int kInterval = 1000; // the program's own
    makeEngine(kInterval);
    // Silent: the request goes out once and is resent at each of five expiries.
    // The clock starts before the first send and each expiry comes at least an
    // interval after the send before it, so resend k arrives no sooner than k
    // intervals after the start; a loaded machine only makes it later.
    QList<qint64> arrivals;
    QElapsedTimer clock;
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p))
            arrivals << clock.nsecsElapsed();
    };
    clock.start();
    start(pattern(10));
    ASSERT_TRUE(finish());
    ASSERT_EQ(arrivals.size(), 6);
    for (qsizetype k = 1; k < arrivals.size(); ++k)
        EXPECT_GE(arrivals[k], k * kInterval * qint64(1000000)) << "resend " << k;
}

TEST_F(Transfer, DatagramTooShortForAnyReplyLeavesTheTimerRunning)
{
    makeEngine(100);
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    // Block 1 is lost once; a stray of 0 to 3 bytes from anywhere follows it.
    // The transfer recovers by itself when the timer resends the block.
    bool lost = false;
    device.onPacket = [&](const Packet& p) {
        if (isData(p, 1) && !lost) {
            lost = true;
            for (int length : { 0, 2, 3 })
                stranger.writeDatagram(QByteArray(length, '\x04'), device.peer, device.peerPort);
            device.sendFromDataPort(QByteArray("\x00\x04", 2));
            return;
        }
        device.answer(p);
    };
    start(pattern(700));
    ASSERT_TRUE(finish());
    EXPECT_EQ(device.received, pattern(700));
    EXPECT_EQ(view.statusTexts,
        (QStringList {
            "Data Transfer ... ", "Error (4)", "Error (4)", "Error (4)", "Error (4)", "Process Done !" }));
    EXPECT_EQ(view.timeoutCaptions, (QStringList { "0", "1" }));
}

// ---- Strays never hold a transfer -----------------------------------------

// Another sender on the network that aims the same datagram at the engine's
// port, again and again, from the time it is started.
class StraySender {
public:
    StraySender(const QHostAddress& from, QByteArray bytes, int periodMs)
        : m_bytes(std::move(bytes))
    {
        m_bound = m_socket.bind(from, 0);
        m_timer.setInterval(periodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_socket.writeDatagram(m_bytes, QHostAddress(QHostAddress::LocalHost), m_port);
            ++sent;
        });
    }
    bool isBound() const { return m_bound; }
    void start(quint16 port)
    {
        m_port = port;
        if (!m_timer.isActive())
            m_timer.start();
    }
    void stop() { m_timer.stop(); }
    int sent = 0;

private:
    QByteArray m_bytes;
    QUdpSocket m_socket;
    QTimer m_timer;
    quint16 m_port = 0;
    bool m_bound = false;
};

TEST_F(Transfer, StraysNeverPostponeTheTimeOutOfASilentDevice)
{
    // Strays come every 25 ms, the resend interval is 120 ms: were any of them
    // to stop or restart the timer, the time-out would never come.
    constexpr int kInterval = 120;
    constexpr int kStrayPeriod = 25;
    const QHostAddress stranger(QStringLiteral("127.0.0.3"));
    const QHostAddress deviceAddress(QStringLiteral("127.0.0.2"));
    const QString wrongHost = QStringLiteral("Incorrect response TFTP host!");
    const Box timeOut { Box::Warning, QStringLiteral("Communication Time out !") };
    struct Case {
        const char* name;
        QHostAddress from;
        QByteArray bytes;
        bool midTransfer; // the device answers blocks 1 and 2, then goes quiet; else it never answers
        QList<Box> boxes;
        bool drawsResends = false; // from another host in the data phase: the block again
    };
    const Case cases[] = {
        { "another host, no device", stranger, DeviceStandIn::ack(0), false,
            { { Box::Plain, wrongHost }, timeOut } },
        { "another host, quiet device", stranger, DeviceStandIn::ack(2), true, { timeOut }, true },
        { "105 bytes, no device", stranger, DeviceStandIn::ack(0) + QByteArray(101, 'x'), false,
            { timeOut } },
        { "105 bytes, quiet device", stranger, DeviceStandIn::ack(3) + QByteArray(101, 'x'), true,
            { timeOut } },
        { "105 bytes from the device's address, quiet device", deviceAddress,
            DeviceStandIn::ack(3) + QByteArray(101, 'x'), true, { timeOut } },
        { "too long to receive, quiet device", stranger, QByteArray(3000, 'x'), true, { timeOut } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine(kInterval);
        view = RecordingTransferView();
        device.packets.clear();
        StraySender stray(c.from, c.bytes, kStrayPeriod);
        ASSERT_TRUE(stray.isBound());
        int block3Copies = 0;
        device.onPacket = [&](const Packet& p) {
            if (isRequest(p) && !c.midTransfer) {
                stray.start(engine->localPort());
                return;
            }
            if (isData(p, 3)) {
                ++block3Copies;
                stray.start(engine->localPort());
                return;
            }
            device.answer(p);
        };
        start(pattern(2000));
        ASSERT_TRUE(finish());
        stray.stop();
        EXPECT_EQ(view.boxes, c.boxes);
        EXPECT_EQ(view.timeoutCaptions, (QStringList { "0", "1", "2", "3", "4", "5", "6" }));
        EXPECT_GT(stray.sent, 0);
        if (c.midTransfer) {
            EXPECT_EQ(device.lastBlock, 2);
            // The first send and the timer's five resends; a stray from another
            // host still draws the block again, but moves no deadline.
            if (c.drawsResends) {
                EXPECT_GT(block3Copies, 6);
            } else {
                EXPECT_EQ(block3Copies, 6);
            }
        } else {
            EXPECT_TRUE(device.dataPackets().isEmpty());
        }
    }
}

TEST_F(Transfer, StrayFloodOpensEachComplaintOncePerTransfer)
{
    // Twenty datagrams a second from another host while the request is
    // outstanding; the user closes each box at once.
    makeEngine(kNoExpiry);
    const QString wrongHost = QStringLiteral("Incorrect response TFTP host!");
    StraySender stray(QHostAddress(QStringLiteral("127.0.0.3")), DeviceStandIn::ack(0), 50);
    ASSERT_TRUE(stray.isBound());
    device.onPacket = [&](const Packet& p) {
        if (isRequest(p))
            stray.start(p.fromPort);
    };
    start(pattern(100));
    ASSERT_TRUE(waitFor([&] { return view.statusTexts.count("Error (16)") >= 10; }));
    stray.stop();
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, wrongHost } }));
    EXPECT_TRUE(view.exitEnabled.last());
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(engine->timerActive());

    // The next transfer complains again, once.
    engine->StopTransfer();
    view.boxes.clear();
    view.statusTexts.clear();
    start(pattern(100));
    ASSERT_TRUE(waitFor([&] { return view.statusTexts.count("Error (16)") >= 3; }));
    stray.stop();
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, wrongHost } }));
    engine->StopTransfer();
}

// ---- Stop ------------------------------------------------------------------

TEST_F(Transfer, StopSendsNothingAndTheNextTransferReadsItsOwnSource)
{
    device.onPacket = [&](const Packet& p) {
        if (isData(p, 2))
            return; // silent: the test stops here
        device.answer(p);
    };
    start(pattern(3000));
    ASSERT_TRUE(waitFor([&] { return device.dataPackets().size() == 2; }));
    const qsizetype packetsBefore = device.packets.size();
    const QStringList statusBefore = view.statusTexts;
    const int positionBefore = view.progressPosition();

    engine->StopTransfer();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
    EXPECT_EQ(view.progressCaption(), "");
    EXPECT_TRUE(view.exitEnabled.last());
    EXPECT_EQ(view.statusTexts, statusBefore);
    EXPECT_EQ(view.progressPosition(), positionBefore);
    EXPECT_EQ(engine->state().SourceStream, nullptr);
    EXPECT_FALSE(engine->timerActive());

    // A late ACK finds no transfer.
    device.sendFromDataPort(DeviceStandIn::ack(2));
    ASSERT_TRUE(waitFor([&] { return view.status() == "Error (2)"; }));
    EXPECT_EQ(device.packets.size(), packetsBefore);
    EXPECT_TRUE(view.boxes.isEmpty());

    // The next transfer starts from block 1 of its own source, although the
    // buffered packet of the stopped one was block 2.
    device.onPacket = nullptr;
    QByteArray next = pattern(1100);
    for (char& byte : next)
        byte = char(~byte);
    start(next);
    ASSERT_TRUE(finish());
    EXPECT_EQ(device.received, next);
}

// ---- Boxes opened while datagrams and expiries go on ------------------------

TEST_F(Transfer, LastAckRepeatedWhileDoneBoxIsOpenIsIgnored)
{
    bool sentDuring = false;
    qsizetype packetsWhenOpen = 0;
    view.whileOpen = [&](const Box& box) {
        if (box.text != "File Transfer Done !")
            return;
        packetsWhenOpen = device.packets.size();
        device.sendFromDataPort(DeviceStandIn::ack(2)); // the last block's ACK again
        device.sendFromDataPort(DeviceStandIn::ack(1)); // and an older one
        device.sendFromDataPort(DeviceStandIn::ack(3)); // and one of a block never sent
        device.sendFromDataPort(DeviceStandIn::data(9, "")); // draws a box we can wait for
        EXPECT_TRUE(waitFor([&] { return view.boxes.size() == 2; }));
        // What the engine sent meanwhile reaches the device before this marker.
        QUdpSocket marker;
        marker.writeDatagram("m", 1, device.address(), device.dataPort());
        EXPECT_TRUE(waitFor([&] { return !device.packets.isEmpty() && device.packets.last().bytes == "m"; }));
        sentDuring = device.packets.size() != packetsWhenOpen + 1;
    };
    start(pattern(1000));
    ASSERT_TRUE(finish());
    EXPECT_FALSE(sentDuring) << "a block past the last one was sent";
    EXPECT_EQ(view.boxes,
        (QList<Box> { { Box::Plain, "File Transfer Done !" }, { Box::Plain, "Incorrect Ack Function !" } }));
    EXPECT_EQ(view.statusTexts, (QStringList { "Data Transfer ... ", "Process Done !" }));
    EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
    EXPECT_EQ(view.progressCaptions, (QStringList { "0/0 KB", "0/1000 B", "512/1000 B", "1000/1000 B", "" }));
    EXPECT_EQ(engine->state().BlockNumber, 3);
}

TEST_F(Transfer, EndingsStopOnlyATransferThatStillRuns)
{
    // Completion while the user stops under the box; an ERROR whose box sees a
    // second ERROR; the sixth expiry whose box sees an ERROR.
    enum Ending { Completion, Error, Expiry };
    for (Ending ending : { Completion, Error, Expiry }) {
        SCOPED_TRACE(int(ending));
        makeEngine(ending == Expiry ? 30 : kNoExpiry);
        view.boxes.clear();
        view.startCaptions.clear();
        view.statusTexts.clear();
        bool inner = false;
        view.whileOpen = [&](const Box&) {
            if (inner)
                return;
            inner = true;
            if (ending == Completion) {
                engine->StopTransfer();
                return;
            }
            device.sendFromDataPort(DeviceStandIn::error(7, "Inner"));
            EXPECT_TRUE(waitFor([&] { return !engine->isRunning(); }));
        };
        device.onPacket = [&](const Packet& p) {
            if (isData(p, 2)) {
                if (ending == Error)
                    device.sendFromDataPort(DeviceStandIn::error(3, "Outer"));
                if (ending != Completion)
                    return;
            }
            device.answer(p);
        };
        start(pattern(1000));
        ASSERT_TRUE(finish());
        EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
        EXPECT_EQ(engine->state().SourceStream, nullptr);
        EXPECT_FALSE(engine->timerActive());
        switch (ending) {
        case Completion:
            EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, "File Transfer Done !" } }));
            EXPECT_EQ(view.status(), "Process Done !");
            break;
        case Error:
            EXPECT_EQ(view.boxes,
                (QList<Box> {
                    { Box::Plain, "Error Code=3 <<Outer>>" }, { Box::Plain, "Error Code=7 <<Inner>>" } }));
            EXPECT_EQ(view.status(), "");
            break;
        case Expiry:
            EXPECT_EQ(view.boxes,
                (QList<Box> { { Box::Warning, "Communication Time out !" },
                    { Box::Plain, "Error Code=7 <<Inner>>" } }));
            EXPECT_EQ(view.status(), "");
            break;
        }
        view.whileOpen = nullptr;
    }
}

TEST_F(Transfer, FloodOfBadPacketsCannotNestBoxesWithoutBound)
{
    int depth = 0;
    int deepest = 0;
    view.whileOpen = [&](const Box&) {
        ++depth;
        deepest = std::max(deepest, depth);
        QTest::qWait(5);
        --depth;
    };
    // After the flood a datagram from another port of the device's address:
    // its resend of block 1 reaches the device once the flood is handled.
    QUdpSocket sameAddressOtherPort;
    ASSERT_TRUE(sameAddressOtherPort.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    int block1Copies = 0;
    device.onPacket = [&](const Packet& p) {
        if (!isData(p, 1)) {
            device.answer(p);
        } else if (++block1Copies == 1) {
            for (int i = 0; i < 50; ++i)
                device.sendFromDataPort(DeviceStandIn::data(1, "bad"));
            QTimer::singleShot(kPastResendWaitMs, &device, [&] {
                sameAddressOtherPort.writeDatagram(DeviceStandIn::ack(1), device.peer, device.peerPort);
            });
        }
    };
    start(pattern(100));
    ASSERT_TRUE(waitFor([&] { return block1Copies == 2 && depth == 0; }));
    EXPECT_LE(deepest, 8);
    // A box with the same text is never stacked over one still open.
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(view.boxes.size(), 1); // once per transfer
    ASSERT_FALSE(view.boxes.isEmpty());
    for (const Box& box : view.boxes)
        EXPECT_EQ(box.text, "Incorrect Ack Function !");
    EXPECT_TRUE(engine->isRunning());
    engine->StopTransfer();
}

TEST_F(Transfer, FloodFromAnotherHostStacksNoBoxesAndHidesNoOutcome)
{
    DeviceStandIn other(QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_TRUE(other.isBound());
    const QString wrongHost = QStringLiteral("Incorrect response TFTP host!");
    struct Case {
        const char* name;
        QByteArray firstReply; // empty: the device takes the transfer
        QStringList boxes;
        QString status;
    };
    const Case cases[] = {
        { "completion", {}, { wrongHost, "File Transfer Done !" }, "Process Done !" },
        { "refusal", DeviceStandIn::error(3, "Disk full"), { wrongHost, "Error Code=3 <<Disk full>>" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingTransferView();
        int depth = 0;
        int deepest = 0;
        // The user leaves the first box open while the transfer runs beneath it.
        view.whileOpen = [&](const Box& box) {
            deepest = std::max(deepest, ++depth);
            if (box.text == wrongHost) {
                EXPECT_TRUE(waitFor([&] { return !engine->isRunning(); }));
            }
            --depth;
        };
        // Another host answers the request forty times before the device does.
        device.onPacket = [&](const Packet& p) {
            if (isRequest(p)) {
                for (int i = 0; i < 40; ++i)
                    other.sendTo(DeviceStandIn::ack(0), p.from, p.fromPort);
                device.openDataPort(p);
                device.sendFromDataPort(c.firstReply.isEmpty() ? DeviceStandIn::ack(0) : c.firstReply);
                return;
            }
            device.answer(p);
        };
        start(pattern(3000));
        ASSERT_TRUE(finish());
        ASSERT_TRUE(waitFor([&] { return depth == 0; }));
        EXPECT_EQ(view.boxes.size(), c.boxes.size());
        for (qsizetype i = 0; i < std::min(view.boxes.size(), c.boxes.size()); ++i)
            EXPECT_EQ(view.boxes[i].text, c.boxes[i]);
        EXPECT_EQ(deepest, 2);
        EXPECT_EQ(view.status(), c.status);
        EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
        if (c.firstReply.isEmpty()) {
            EXPECT_EQ(device.received, pattern(3000));
        }
    }
}

// ---- Answers awaited on the socket ------------------------------------------

// A device in a thread of its own, on plain sockets, as one on the network:
// it answers while the engine waits on its socket, which holds this thread.
// It answers one transfer; with quietAfter it acknowledges no block after that
// one and, with a stray period, has another host (127.0.0.3) send the engine
// an ACK of the last block that often while it is quiet.
class ThreadedDevice {
public:
    ThreadedDevice(int quietAfter = 0xffff, int strayPeriodMs = 0)
        : m_quietAfter(quietAfter)
        , m_strayPeriodMs(strayPeriodMs)
    {
        m_requests = plainudp::boundSocket("127.0.0.2");
        m_strays = plainudp::boundSocket("127.0.0.3");
        m_port = plainudp::portOf(m_requests);
        m_thread = std::thread([this] { run(); });
    }
    ~ThreadedDevice()
    {
        finish();
        for (int fd : { m_requests, m_strays })
            if (fd >= 0)
                ::close(fd);
    }
    quint16 port() const { return m_port; }
    // Ends the device's thread; what it received may be read after this.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    QByteArray received;
    int lastBlock = 0;
    int strays = 0;

private:
    void run()
    {
        if (m_requests < 0)
            return;
        sockaddr_in peer {};
        QElapsedTimer clock;
        clock.start();
        // Bounded: the test's own wait gives up long before.
        if (!plainudp::awaitWriteRequest(m_requests, peer, m_stop, clock, kWaitMs))
            return;
        const int data = plainudp::boundSocket("127.0.0.2");
        if (data < 0)
            return;
        plainudp::sendAck(data, 0, peer);
        unsigned char packet[600];
        qint64 nextStray = 0;
        while (!m_stop && clock.elapsed() < kWaitMs) {
            const ssize_t n = ::recv(data, packet, sizeof packet, 0);
            if (n >= 4 && packet[1] == 3) {
                const int block = packet[2] << 8 | packet[3];
                if (block == lastBlock + 1 && block <= m_quietAfter) {
                    received.append(reinterpret_cast<const char*>(packet + 4), n - 4);
                    lastBlock = block;
                    plainudp::sendAck(data, block, peer);
                    if (n < 516)
                        break;
                }
            }
            if (m_strayPeriodMs > 0 && lastBlock >= m_quietAfter && clock.elapsed() >= nextStray) {
                plainudp::sendAck(m_strays, lastBlock, peer);
                ++strays;
                nextStray = clock.elapsed() + m_strayPeriodMs;
            }
        }
        ::close(data);
    }

    const int m_quietAfter;
    const int m_strayPeriodMs;
    int m_requests = -1;
    int m_strays = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// A file of content in dir, open for reading; none when it cannot be made.
std::unique_ptr<QFile> openedSource(const QTemporaryDir& dir, const QByteArray& content)
{
    QFile file(dir.filePath(QStringLiteral("source.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return nullptr;
    file.close();
    auto source = std::make_unique<QFile>(file.fileName());
    return source->open(QIODevice::ReadOnly) ? std::move(source) : nullptr;
}

TEST(AnswersOnTheSocket, WholeTransferWhileTheEventLoopStillGetsItsTurns)
{
    ThreadedDevice device;
    ASSERT_NE(device.port(), 0);
    RecordingTransferView view;
    TransferEngine engine(view, 0, device.port(), kNoExpiry, TransferEngine::AnswerWait::OnSocket);
    QTemporaryDir dir;
    const QByteArray content = pattern(20000 * 512 + 100);
    auto source = openedSource(dir, content);
    ASSERT_TRUE(source);
    // The slice the socket handler waits is short: the loop's own timers keep running.
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
    tick.start(1);
    engine.BeginTransfer(std::move(source));
    ASSERT_TRUE(waitUntil([&] { return !engine.isRunning(); }, kWaitMs));
    tick.stop();
    device.finish();
    EXPECT_EQ(view.status(), "Process Done !");
    EXPECT_EQ(device.received, content);
    EXPECT_EQ(view.progressCaptions.size(), 20002 + 2); // the start, one per ACK, the stop
    EXPECT_GE(turns, 10);
}

TEST(AnswersOnTheSocket, QuietDeviceTimesOutEvenWithStraysArriving)
{
    for (const int strayPeriod : { 0, 25 }) {
        SCOPED_TRACE(strayPeriod);
        ThreadedDevice device(2, strayPeriod);
        ASSERT_NE(device.port(), 0);
        RecordingTransferView view;
        TransferEngine engine(view, 0, device.port(), 120, TransferEngine::AnswerWait::OnSocket);
        QTemporaryDir dir;
        auto source = openedSource(dir, pattern(3000));
        ASSERT_TRUE(source);
        engine.BeginTransfer(std::move(source));
        ASSERT_TRUE(waitUntil([&] { return !engine.isRunning(); }, kWaitMs));
        device.finish();
        EXPECT_EQ(view.boxes, (QList<Box> { { Box::Warning, "Communication Time out !" } }));
        EXPECT_EQ(view.timeoutCaptions, (QStringList { "0", "1", "2", "3", "4", "5", "6" }));
        EXPECT_EQ(device.lastBlock, 2);
        if (strayPeriod > 0) {
            EXPECT_GT(device.strays, 0);
        }
    }
}

// ---- The receiving port ----------------------------------------------------

TEST_F(Transfer, PrimingDatagramComesFirstAndTheRequestWaitsForItsEcho)
{
    // Another program holds the port: the engine says so, and its priming
    // datagram lands there instead, so no request is ever sent.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    TransferEngine blocked(view, holder.localPort(), device.port(), 30);
    EXPECT_FALSE(blocked.isBound());
    EXPECT_TRUE(blocked.bindRefusal().contains(QString::number(holder.localPort())));
    EXPECT_EQ(engine->bindRefusal(), "");

    view.drive = 1;
    blocked.BeginTransfer(sourceOf(pattern(10)));
    ASSERT_TRUE(waitFor([&] { return holder.hasPendingDatagrams(); }));
    QHostAddress from;
    QByteArray priming(16, '\0');
    priming.truncate(qsizetype(holder.readDatagram(priming.data(), priming.size(), &from)));
    // The first three bytes of the latest request: none yet, so the User drive.
    EXPECT_EQ(priming,
        QByteArray("\x00\x02"
                   "d",
            3));
    EXPECT_EQ(from, QHostAddress(QHostAddress::LocalHost));
    QTest::qWait(150);
    EXPECT_TRUE(device.packets.isEmpty());
    EXPECT_FALSE(blocked.timerActive());
    EXPECT_EQ(blocked.state().TimeoutCount, 0);
    EXPECT_TRUE(blocked.isRunning());
    blocked.StopTransfer();
}

TEST_F(Transfer, PortFreedByAnotherProgramIsTakenAtTheNextStart)
{
    auto holder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(holder->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 port = holder->localPort();
    TransferEngine late(view, port, device.port(), kNoExpiry);
    EXPECT_FALSE(late.bindReceivingPort());
    EXPECT_FALSE(late.bindRefusal().isEmpty());

    holder.reset();
    ASSERT_TRUE(late.bindReceivingPort());
    EXPECT_EQ(late.localPort(), port);
    EXPECT_EQ(late.bindRefusal(), "");
    late.BeginTransfer(sourceOf(pattern(1000)));
    ASSERT_TRUE(waitFor([&] { return !late.isRunning(); }));
    EXPECT_EQ(device.received, pattern(1000));
    EXPECT_EQ(view.status(), "Process Done !");
}

TEST_F(Transfer, DatagramArrivingWhileABoxIsOpenIsHandledBeforeItCloses)
{
    // Under the box a loop of its own runs with no other event pending: only
    // the socket can wake it. The device's ACK 1 must be handled there.
    bool block2BeforeClose = false;
    view.whileOpen = [&](const Box& box) {
        if (box.text != "Incorrect Ack Function !")
            return;
        QEventLoop boxLoop;
        QTimer giveUp; // only against a hang; it does not wake the loop before then
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &boxLoop, &QEventLoop::quit);
        giveUp.start(kWaitMs);
        device.onPacket = [&](const Packet& p) {
            device.answer(p);
            if (isData(p, 2))
                boxLoop.quit();
        };
        device.sendFromDataPort(DeviceStandIn::ack(1));
        boxLoop.exec();
        block2BeforeClose = giveUp.isActive();
        device.onPacket = nullptr;
    };
    device.onPacket = [&](const Packet& p) {
        if (isData(p, 1)) {
            device.keepBlock(p);
            device.sendFromDataPort(DeviceStandIn::data(1, "x"));
            return;
        }
        device.answer(p);
    };
    start(pattern(1000));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(block2BeforeClose);
    EXPECT_EQ(device.received, pattern(1000));
}

} // namespace
