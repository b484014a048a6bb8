// The upload as the real main window runs it: its receiving port, and what its
// progress display shows at the moments that count.
#include "DeviceStandIn.h"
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

constexpr int kWaitMs = 20000;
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
        window.reset();
        platform::setProgramFolderForTesting(QString());
    }

    // The e-mail mode sends EmailCfg.dat from the program's folder unchanged.
    void create(const QByteArray& source, quint16 localPort = 0)
    {
        program.write(QStringLiteral("EmailCfg.dat"), source);
        LanguageManager.Initialize(QStringLiteral("MainWindowUploadTest"));
        window = std::make_unique<TfmMain>(
            QStringList { QStringLiteral("/email") }, EngineSettings { localPort, device.port(), 1000 });
        window->FormCreate();
        window->edHost->setText(QStringLiteral("127.0.0.2"));
        boxes.boxes.clear();
    }

    bool waitForDone()
    {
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
    ASSERT_TRUE(holder->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 port = holder->localPort();
    const QByteArray source(3000, 'e');
    create(source, port);

    window->btStart->click();
    ASSERT_EQ(boxes.texts(),
        QStringList {
            QStringLiteral("Port %1 is in use by another program: no transfer is possible!").arg(port) });
    EXPECT_FALSE(window->engine().isRunning());

    holder.reset();
    boxes.boxes.clear();
    window->btStart->click();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(boxes.texts(), QStringList { kDone });
    EXPECT_EQ(device.received, source);
}

} // namespace
