// The stand-alone device stand-in that the end-to-end tests run.
#include "RecordingTransferView.h"
#include "TransferEngine.h"
#include "WaitFor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

const QString kProgram = QStringLiteral(ZORVANE_BINARY_DIR "/tests/device_standin");
const QHostAddress kAddress(QStringLiteral("127.0.0.2"));

// Binding to port 0 lets the system choose an unused port; the probe closes on return, so the
// program can bind that port.
quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(kAddress, 0);
    return probe.localPort();
}

// A run past 30 seconds is killed, and a crash counts the same, so -1 can never be mistaken for
// one of the program's own exit codes.
int runToEnd(QProcess& process, const QStringList& arguments)
{
    process.start(kProgram, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(DeviceStandInProgram, AnswersOneTransferAndWritesWhatItReceived)
{
    QTemporaryDir dir;
    const quint16 port = freePort();
    QProcess process;
    process.start(kProgram,
        { "--address", "127.0.0.2", "--port", QString::number(port), "--request-out", dir.filePath("request"),
            "--data-out", dir.filePath("data"), "--timeout", "30" });
    // Waiting for "listening" means the program has its port before the engine sends anything.
    ASSERT_TRUE(process.waitForReadyRead(10000));
    ASSERT_TRUE(process.readAllStandardOutput().startsWith("listening"));

    RecordingTransferView view;
    view.password = "pw";
    TransferEngine engine(view, 0, port, 60000);
    QByteArray content(1300, '\0');
    // The byte values vary, and their products wrap to one byte: i = 20 gives 260, stored as 4.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    QFile sourceFile(dir.filePath("source"));
    ASSERT_TRUE(sourceFile.open(QIODevice::WriteOnly));
    sourceFile.write(content);
    sourceFile.close();
    auto source = std::make_unique<QFile>(sourceFile.fileName());
    ASSERT_TRUE(source->open(QIODevice::ReadOnly));
    engine.BeginTransfer(std::move(source));

    // Success means the engine stopped within 20 seconds and the program exited with 0.
    ASSERT_TRUE(waitUntil([&] { return !engine.isRunning(); }, 20000));
    EXPECT_EQ(view.status(), "Process Done !");
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    QFile request(dir.filePath("request"));
    QFile data(dir.filePath("data"));
    ASSERT_TRUE(request.open(QIODevice::ReadOnly));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    // The literal is split because "\x02d" would read as one hex escape; the length 10 keeps the
    // zero bytes that would otherwise end the array. The view's password sits between "d:" and a
    // zero.
    EXPECT_EQ(request.readAll(),
        QByteArray("\x00\x02"
                   "d:pw\x00wb\x00",
            10));
    EXPECT_EQ(data.readAll(), content);
}

TEST(DeviceStandInProgram, ExitCodeTellsWhyItEnded)
{
    QUdpSocket holder;
    // DontShareAddress keeps the port held, so the program's bind fails and it exits with 3.
    ASSERT_TRUE(holder.bind(kAddress, 0, QAbstractSocket::DontShareAddress));
    QProcess process;
    EXPECT_EQ(runToEnd(process, { "--port", QString::number(holder.localPort()) }), 3);
    // A 1-second timeout with no transfer gives 1.
    EXPECT_EQ(runToEnd(process, { "--port", QString::number(freePort()), "--timeout", "1" }), 1);
    EXPECT_EQ(runToEnd(process, { "--address", "192.0.2.1" }), 2); // not a loopback address
    // Exit code 2 covers bad arguments: an address outside the loopback range, or a port above
    // 65535.
    EXPECT_EQ(runToEnd(process, { "--port", "70000" }), 2);
}

} // namespace
