// No datagram multiplies an upload's traffic: a device that answers as servers
// do (every copy of a block acknowledged) gets each block once after a busy
// spell or a stray, also when it is slow on every block, still gets a lost
// block again at once when it repeats its ACK, and gets nothing once the
// transfer's outcome is shown.
#include "RecordingTransferView.h"
#include "ServerLikeDevice.h"
#include "TransferEngine.h"
#include "WaitFor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <span>

namespace {

using Box = RecordingTransferView::Box;
using Reply = ServerLikeDevice::Reply;

constexpr int kInterval = 1000; // the program's own
constexpr int kWaitMs = 20000;
constexpr int kBlocks = 120; // the last one short

QByteArray pattern(qint64 size)
{
    QByteArray bytes(qsizetype(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((i * 13 + i / 512) & 0xff);
    return bytes;
}

const QByteArray& content()
{
    static const QByteArray bytes = pattern((kBlocks - 1) * 512 + 200);
    return bytes;
}

// The device holds its answer to the first copy of block for ms.
ServerLikeDevice::Script holding(int block, int ms, Reply reply = Reply::Ack)
{
    ServerLikeDevice::Script script;
    script.holdAt = block;
    script.holdMs = ms;
    script.holdReply = reply;
    return script;
}

ServerLikeDevice::Script strayAt(int block, int afterMs = 0)
{
    ServerLikeDevice::Script script;
    script.strayAt = block;
    script.strayAfterMs = afterMs;
    return script;
}

// A device that takes ms over every packet from block from on.
ServerLikeDevice::Script slowFrom(int from, int ms, ServerLikeDevice::Script script)
{
    script.slowFrom = from;
    script.workMs = ms;
    return script;
}

// A few dozen blocks, for a device slow on each.
constexpr int kSlowMs = 150;
constexpr int kSlowBlocks = 24;

const QByteArray& shortContent()
{
    static const QByteArray bytes = pattern((kSlowBlocks - 1) * 512 + 100);
    return bytes;
}

// Sends a marker to the device's data port: it arrives after whatever the
// engine sent before, so the device has counted all of that once it sees it.
bool markerReached(ServerLikeDevice& device)
{
    QUdpSocket marker;
    marker.writeDatagram("m", 1, QHostAddress(QStringLiteral("127.0.0.2")), device.dataPort);
    return waitUntil([&] { return device.markerSeen.load(); }, kWaitMs);
}

// Blocks that reached the device more than once, with their copies.
std::map<int, int> repeated(const ServerLikeDevice& device)
{
    std::map<int, int> more;
    for (const auto& [block, count] : device.copies)
        if (count > 1)
            more[block] = count;
    return more;
}

struct TrafficCase {
    const char* name;
    ServerLikeDevice::Script script;
    std::map<int, int> repeats; // blocks sent more than once
    QStringList timeoutCaptions;
};

class ResendTraffic : public ::testing::Test {
protected:
    // Sends bytes to a device playing script, with the program's interval
    // and its way of awaiting answers; true when the transfer ended.
    bool upload(ServerLikeDevice& device, const QByteArray& bytes = content())
    {
        if (device.port() == 0)
            return false;
        engine = std::make_unique<TransferEngine>(
            view, 0, device.port(), kInterval, TransferEngine::AnswerWait::OnSocket);
        QFile file(dir.filePath(QStringLiteral("source.bin")));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        auto source = std::make_unique<QFile>(file.fileName());
        if (!source->open(QIODevice::ReadOnly))
            return false;
        engine->BeginTransfer(std::move(source));
        return waitUntil([&] { return !engine->isRunning(); }, kWaitMs);
    }

    // Uploads bytes to a device playing each case's script, which must see
    // every block, and only the case's repeats.
    void check(std::span<const TrafficCase> cases, const QByteArray& bytes)
    {
        for (const TrafficCase& c : cases) {
            SCOPED_TRACE(c.name);
            view = RecordingTransferView();
            ServerLikeDevice device(c.script);
            ASSERT_TRUE(upload(device, bytes));
            ASSERT_TRUE(markerReached(device));
            device.finish();
            EXPECT_EQ(view.status(), "Process Done !");
            EXPECT_EQ(device.received, bytes);
            EXPECT_EQ(device.copies.size(), size_t(bytes.size() / 512 + 1));
            EXPECT_EQ(repeated(device), c.repeats);
            EXPECT_EQ(view.timeoutCaptions, c.timeoutCaptions);
        }
    }

    QTemporaryDir dir;
    RecordingTransferView view;
    std::unique_ptr<TransferEngine> engine;
};

TEST_F(ResendTraffic, EveryBlockGoesOnceAfterABusySpellOrAStray)
{
    const TrafficCase cases[] = {
        // Busy past the interval: the timer sends block 30 again, the device
        // acknowledges both copies, and the second ACK 30 must not draw block
        // 31 again (nor its echo block 32, and so on to the end).
        { "busy once", holding(30, kInterval * 13 / 10), { { 30, 2 } }, { "0", "1" } },
        // Another host's datagram right after block 30 went out.
        { "one stray", strayAt(30), {}, { "0" } },
    };
    check(cases, content());
}

TEST_F(ResendTraffic, DeviceSlowOnEveryBlockGetsEachOnce)
{
    // Its second ACK of a block it got twice comes one answer time after the
    // next block went out, later than a fixed wait of 100 ms.
    const TrafficCase cases[] = {
        { "busy once", slowFrom(1, kSlowMs, holding(8, kInterval * 13 / 10)), { { 8, 2 } }, { "0", "1" } },
        // Sooner than the device answers, though later than 100 ms.
        { "one stray mid-block", slowFrom(1, kSlowMs, strayAt(8, kSlowMs * 4 / 5)), {}, { "0" } },
    };
    check(cases, shortContent());
}

TEST_F(ResendTraffic, WaitFollowsAnAnswerTimeThatGrows)
{
    const TrafficCase cases[] = {
        // Right after the device slows down its answers are not yet measured
        // as slow: the stray draws block 9 again, but the second ACK 9 that
        // this draws is expected and draws nothing.
        { "stray as it slows", slowFrom(8, kSlowMs, strayAt(9, kSlowMs * 4 / 5)), { { 9, 2 } }, { "0" } },
        // A dozen answers later the wait has grown past the answer time.
        { "stray once measured", slowFrom(4, kSlowMs, strayAt(16, kSlowMs * 4 / 5)), {}, { "0" } },
    };
    check(cases, shortContent());
}

TEST_F(ResendTraffic, LostBlocksGoAgainAtOnceWhenTheDeviceRepeatsItsAck)
{
    // Seven losses, more than the expiries a transfer may see: each repeated
    // ACK, after the block has waited, draws the block again with no expiry.
    ServerLikeDevice::Script script;
    script.lost = { 5, 17, 40, 41, 77, 100, kBlocks };
    script.repeatAfterMs = kInterval / 4;
    ServerLikeDevice device(script);
    ASSERT_TRUE(upload(device));
    ASSERT_TRUE(markerReached(device));
    device.finish();
    EXPECT_EQ(view.status(), "Process Done !");
    EXPECT_EQ(device.received, content());
    std::map<int, int> twice;
    for (const int block : script.lost)
        twice[block] = 2;
    EXPECT_EQ(repeated(device), twice);
    EXPECT_EQ(view.timeoutCaptions, (QStringList { "0" }));
    EXPECT_EQ(view.boxes, (QList<Box> { { Box::Plain, "File Transfer Done !" } }));
}

TEST_F(ResendTraffic, NothingGoesOutWhileTheOutcomeIsShown)
{
    struct Case {
        const char* name;
        ServerLikeDevice::Script script;
        Box box;
        QString statusAfter;
    };
    // Each outcome comes well after the last send, so a stray could draw a
    // resend were the transfer not ending.
    const Case cases[] = {
        { "time-out", holding(10, 0, Reply::None), { Box::Warning, "Communication Time out !" }, "" },
        { "device's error", holding(10, kInterval / 4, Reply::Error), { Box::Plain, "Error Code=3 <<Full>>" },
            "" },
        { "done", holding(kBlocks, kInterval / 4), { Box::Plain, "File Transfer Done !" }, "Process Done !" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingTransferView();
        ServerLikeDevice device(c.script);
        QUdpSocket stranger;
        ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        int sentUnderBox = -1;
        bool timerUnderBox = true;
        bool runningUnderBox = false;
        QStringList captionsUnderBox;
        view.whileOpen = [&](const Box& box) {
            if (!(box == c.box))
                return;
            const int before = device.dataPackets;
            for (int i = 0; i < 5; ++i)
                stranger.writeDatagram(
                    QByteArray("\x00\x04\x00\x09", 4), QHostAddress::LocalHost, engine->localPort());
            // A datagram too short to read comes last: once its status shows,
            // the strays before it have been handled.
            stranger.writeDatagram("xyz", 3, QHostAddress::LocalHost, engine->localPort());
            if (!waitUntil([&] { return view.status() == "Error (4)"; }, kWaitMs))
                return;
            timerUnderBox = engine->timerActive();
            runningUnderBox = engine->isRunning();
            captionsUnderBox = view.startCaptions;
            if (markerReached(device))
                sentUnderBox = device.dataPackets - before;
        };
        ASSERT_TRUE(upload(device));
        EXPECT_EQ(view.boxes, (QList<Box> { c.box }));
        EXPECT_EQ(sentUnderBox, 0);
        EXPECT_FALSE(timerUnderBox);
        EXPECT_TRUE(runningUnderBox) << "the transfer was stopped behind its box";
        EXPECT_EQ(captionsUnderBox, (QStringList { "Stop" }));
        EXPECT_EQ(view.startCaptions, (QStringList { "Stop", "Start" }));
        EXPECT_EQ(view.status(), c.statusAfter);
    }
}

} // namespace
