// The upload as the real main window runs it: its receiving port, and what its
// progress display shows at the moments that count.
#include "DeviceStandIn.h"
#include "MainWindowControls.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"
#include "TransferEngine.h"
#include "U_main.h"
#include "Vexlar_unicode.h"
#include "WaitFor.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Bound for every waitUntil, so a stuck upload fails the test instead of hanging it.
constexpr int kWaitMs = 20000;
// The box text that marks a finished upload; waitForDone and the progress test match it exactly.
const QString kDone = QStringLiteral("File Transfer Done !");

class MainWindowUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.isBound());
        platform::setProgramFolderForTesting(program.path());
    }
    void TearDown() override
    {
        // The window goes first, while the program folder still points at the test folder; only
        // then is the override cleared.
        window.reset();
        platform::setProgramFolderForTesting(QString());
    }

    // The e-mail mode sends EmailCfg.dat from the program's folder unchanged.
    void create(const QByteArray& source, quint16 localPort = 0)
    {
        // Written before the window is made, as e-mail mode sends this file.
        program.write(QStringLiteral("EmailCfg.dat"), source);
        LanguageManager.Initialize(QStringLiteral("MainWindowUploadTest"));
        // localPort is the engine's receiving port; the first test passes a port another socket
        // holds, the others 0.
        window = std::make_unique<TfmMain>(
            QStringList { QStringLiteral("/email") }, EngineSettings { localPort, device.port(), 1000 });
        window->FormCreate();
        controls(*window).edHost->setText(QStringLiteral("127.0.0.2"));
        // Boxes from window creation are dropped, so only the upload's own boxes are compared.
        boxes.boxes.clear();
    }

    bool waitForDone()
    {
        // The box alone is not enough: the engine must also have stopped running.
        return waitUntil(
            [&] { return boxes.texts().contains(kDone) && !window->engine().isRunning(); }, kWaitMs);
    }

    TestFolder program;
    RecordingBoxes boxes;
    DeviceStandIn device { QHostAddress(QStringLiteral("127.0.0.2")), 0 };
    std::unique_ptr<TfmMain> window;
};

TEST_F(MainWindowUpload, PortFreedByAnotherProgramIsTakenAtTheNextStart)
{
    auto holder = std::make_unique<QUdpSocket>();
    // DontShareAddress keeps the port exclusive, so the engine cannot bind it beside the holder.
    ASSERT_TRUE(holder->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 port = holder->localPort();
    const QByteArray source(3000, 'e');
    create(source, port);

    controls(*window).btStart->click();
    // The refused Start shows exactly one box naming the port and starts nothing.
    ASSERT_EQ(boxes.texts(),
        QStringList {
            QStringLiteral("Port %1 is in use by another program: no transfer is possible!").arg(port) });
    EXPECT_FALSE(window->engine().isRunning());

    // Freeing the port and pressing Start again on the same window must now bind it and complete
    // the upload.
    holder.reset();
    boxes.boxes.clear();
    controls(*window).btStart->click();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(boxes.texts(), QStringList { kDone });
    EXPECT_EQ(device.received, source);
}

TEST_F(MainWindowUpload, FinalProgressIsOnScreenBeforeTheDoneBoxAndClearedAtTheStop)
{
    // Many blocks in a few milliseconds: most captions are not drawn, the last one is.
    const QByteArray source(300 * 1024, 'e');
    create(source);
    QString captionUnderBox;
    int barUnderBox = -1;
    // Runs while each box is open, catching the caption and bar exactly as they stand under the
    // done box.
    boxes.whileOpen = [&](const RecordingBoxes::Box& box) {
        if (box.text == kDone) {
            captionUnderBox = controls(*window).lbProgress->text();
            barUnderBox = controls(*window).pbProgress->value();
        }
    };
    controls(*window).btStart->click();
    ASSERT_TRUE(waitForDone());
    // 300 KB of source gives the last caption "300/300 KB" with the bar full.
    EXPECT_EQ(captionUnderBox, "300/300 KB");
    EXPECT_EQ(barUnderBox, 100);
    // After the stop the caption is cleared but the bar stays at 100.
    EXPECT_EQ(controls(*window).lbProgress->text(), "");
    EXPECT_EQ(controls(*window).pbProgress->value(), 100);
}

TEST_F(MainWindowUpload, StopShowsTheLastProgressAtOnce)
{
    // The device keeps block 3 without a word; Stop comes right after block 2's
    // ACK, well within one refresh of the screen.
    create(QByteArray(3000, 'e'));
    device.onPacket = [&](const DeviceStandIn::Packet& p) {
        // A data packet whose fourth byte is 3 gets no answer; every other packet is answered.
        if (p.toDataPort && p.bytes.size() > 4 && p.bytes[3] == 3)
            return;
        device.answer(p);
    };
    controls(*window).btStart->click();
    ASSERT_TRUE(waitUntil([&] { return device.lastBlock == 2; }, kWaitMs));
    // Four packets means the request and blocks 1 to 3, so block 3 is out and unanswered.
    ASSERT_TRUE(waitUntil([&] { return device.packets.size() == 4; }, kWaitMs)); // request, blocks 1 to 3
    // A second click on the same button stops the running transfer.
    controls(*window).btStart->click();
    EXPECT_FALSE(window->engine().isRunning());
    // Two acknowledged 512-byte blocks of 3000: 1024 * 100 / 3000 = 34 in integers, and the bar
    // must show it at once.
    EXPECT_EQ(controls(*window).pbProgress->value(), 1024 * 100 / 3000);
    EXPECT_EQ(controls(*window).lbProgress->text(), "");
}

} // namespace
