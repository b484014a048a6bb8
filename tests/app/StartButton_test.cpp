// The Start button and the source fields of the real main window, against a
// device stand-in on a loopback address.
#include "CreationWatch.h"
#include "DeviceStandIn.h"
#include "ImageBytes.h"
#include "MainWindowControls.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "ScriptedSourceDialogs.h"
#include "SourceFile.h"
#include "TestFolder.h"
#include "TransferEngine.h"
#include "U_main.h"
#include "Vexlar_unicode.h"
#include "WaitFor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

using Box = RecordingBoxes::Box;

// Upper bound for every waitUntil; most waits end far sooner.
constexpr int kWaitMs = 20000;
constexpr int kResendMs = 1000; // the program's own interval: no expiry while the device answers
// A resend interval longer than any test, used where the device stays silent, so that no
// retransmission fires during the test.
constexpr int kNoExpiry = 600000;

// These are the exact texts the window shows, compared as written, including punctuation and
// trailing spaces.
const QString kDone = QStringLiteral("File Transfer Done !");
const QString kIllegalImage = QStringLiteral("Illegal Image File!!");
const QString kErrProcess = QStringLiteral("Error occured while process file system!!");
const QString kNotFound = QStringLiteral("Process fail: root image not found !!");
// Differs from kNotFound only in having one exclamation mark fewer; the e-mail refusal shows both
// texts.
const QString kErrNoToot = QStringLiteral("Process fail: root image not found !");
const QString kErrorStatus = QStringLiteral("Error occured ");

// Builds the expected write request: bytes 0 and 2, the drive letter, a colon, the password, then
// a NUL, "wb" and a NUL. For a 42-byte password that is 2 + 1 + 1 + 42 + 4 = 50 bytes.
QByteArray writeRequest(char drive, const QByteArray& password)
{
    return QByteArray("\0\2", 2) + drive + ':' + password + QByteArray("\0wb\0", 4);
}

// A prepared image of one entry whose data is dataSize bytes.
QByteArray imageOf(int dataSize)
{
    const std::string data(size_t(dataSize), 'x');
    // The header's total counts the 8 bytes before the entry plus the entry itself, which matches
    // the offset 8 at which the entry is placed.
    const uint32_t total = 8 + imagebytes::entrySize("index.htm", data);
    const std::string bytes = imagebytes::header(total) + imagebytes::entry(8, "index.htm", data, 0);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Drives a real TfmMain against a DeviceStandIn on 127.0.0.2. Message boxes are recorded by
// RecordingBoxes, and file and folder dialogs are answered by ScriptedSourceDialogs.
class StartButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.isBound());
        platform::setProgramFolderForTesting(program.path());
    }
    void TearDown() override
    {
        // The window is destroyed while the test's program folder is still in place.
        window.reset();
        platform::setProgramFolderForTesting(QString());
    }

    // Builds a fresh window, destroying any earlier one first. localPort and interval go to
    // EngineSettings as given; interval is the resend interval in milliseconds.
    TfmMain* create(const QStringList& arguments = {}, int interval = kResendMs, quint16 localPort = 0)
    {
        window.reset();
        LanguageManager.Initialize(QStringLiteral("StartButtonTest"));
        // The device stand-in answers from this thread's event loop.
        window = std::make_unique<TfmMain>(
            arguments, EngineSettings { localPort, device.port(), interval, false });
        window->FormCreate();
        controls(*window).edHost->setText(QStringLiteral("127.0.0.2"));
        controls(*window).edPassword->setText(QStringLiteral("secret"));
        boxes.boxes.clear();
        return window.get();
    }

    // The e-mail mode: Start sends EmailCfg.dat from the program's folder unchanged.
    TfmMain* createEmail(const QByteArray& source, quint16 localPort = 0)
    {
        program.write(QStringLiteral("EmailCfg.dat"), source);
        return create({ QStringLiteral("/email") }, kResendMs, localPort);
    }

    // A folder of web pages below the work folder; returns its path.
    QString webFolder(const QString& name, const QByteArray& page = "<html>home</html>")
    {
        // A second file in a subfolder makes the build pack more than one file and a nested path.
        work.write(name + "/index.htm", page);
        work.write(name + "/img/logo.gif", QByteArray(700, 'g'));
        return work.file(name);
    }

    void start() { controls(*window).btStart->click(); }

    // Done requires both the done box and a stopped engine, since either one can happen first.
    bool waitForDone()
    {
        return waitUntil(
            [&] { return boxes.texts().contains(kDone) && !window->engine().isRunning(); }, kWaitMs);
    }

    // Asserts that Start refused with exactly these boxes and sent nothing.
    void expectRefused(const QList<QPair<Box::Kind, QString>>& expected)
    {
        ASSERT_EQ(boxes.boxes.size(), expected.size()) << boxes.texts().join(" | ").toStdString();
        for (qsizetype i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(boxes.boxes[i].kind, expected[i].first) << i;
            EXPECT_EQ(boxes.boxes[i].text, expected[i].second) << i;
        }
        EXPECT_FALSE(window->engine().isRunning());
        EXPECT_EQ(controls(*window).btStart->text(), "Start Download");
        expectNoMorePackets(0);
    }

    // Asserts that the device got exactly count packets, with nothing still on
    // its way. A datagram to the idle engine is handled only after every one
    // queued before it (it leaves the status "Error (2)"), and a marker sent to
    // the device after that arrives behind anything the program sent before.
    // An engine without its port receives nothing, so only the second applies.
    // No retransmission may be pending either.
    void expectNoMorePackets(qsizetype count)
    {
        EXPECT_FALSE(window->engine().timerActive());
        const QString status = window->statusText();
        QUdpSocket marker;
        if (window->engine().isBound()) {
            // The status is cleared so that "Error (2)" can only come from the marker.
            window->setStatusText(QString());
            marker.writeDatagram(
                "marker", QHostAddress(QHostAddress::LocalHost), window->engine().localPort());
            ASSERT_TRUE(waitUntil([&] { return window->statusText() == "Error (2)"; }, kWaitMs));
        }
        marker.writeDatagram("marker", device.address(), device.port());
        ASSERT_TRUE(waitUntil(
            [&] { return !device.packets.isEmpty() && device.packets.last().bytes == "marker"; }, kWaitMs));
        // The marker itself is not counted.
        device.packets.removeLast();
        EXPECT_EQ(device.packets.size(), count);
        // The status seen before the check is put back for the caller's own assertions.
        window->setStatusText(status);
    }

    TestFolder program; // the program's folder: no settings, no language files
    TestFolder work; // the sources
    RecordingBoxes boxes;
    ScriptedSourceDialogs dialogs;
    DeviceStandIn device { QHostAddress(QStringLiteral("127.0.0.2")), 0 };
    // Held here so that create and TearDown decide when the window, and any port its engine holds,
    // go away.
    std::unique_ptr<TfmMain> window;
};

// Start builds from the text typed into the edit box, not from the folder last chosen in the
// dialog. The image fsdata.bin is written into the typed folder's parent, new/, and is sent to
// drive d.
TEST_F(StartButton, FolderTypedByHandIsBuiltNextToItAndSent)
{
    const QString older = webFolder("old/site", "<html>old</html>");
    const QString typed = webFolder("new/site", "<html>new</html>");
    create();
    dialogs.folder = older;
    controls(*window).btGetDirectory->click();
    ASSERT_EQ(window->fileSystemRoot(), older);

    controls(*window).edRootDirectory->setText(typed);
    QStringList statusWhileOpen;
    // Records the status at the moment each box opens, which shows the build status under the
    // usage box.
    boxes.whileOpen = [&](const Box&) { statusWhileOpen << window->statusText(); };
    start();
    ASSERT_TRUE(waitForDone()) << boxes.texts().join(" | ").toStdString();

    const QByteArray built = work.read("new/fsdata.bin");
    ASSERT_TRUE(IsImageFile(work.file("new/fsdata.bin")));
    EXPECT_TRUE(built.contains("<html>new</html>"));
    EXPECT_FALSE(QFileInfo::exists(work.file("old/fsdata.bin")));
    EXPECT_EQ(device.requests, QList<QByteArray> { writeRequest('d', "secret") });
    EXPECT_EQ(device.received, built);

    // The builder's usage box while the status tells of the build, then done.
    ASSERT_EQ(boxes.boxes.size(), 2) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.boxes[0].kind, Box::Titled);
    EXPECT_EQ(boxes.boxes[0].caption, "File Size Statistics");
    // The usage box ends with the User drive capacity, 1792 KB.
    EXPECT_TRUE(boxes.boxes[0].text.endsWith("capacity(1792 Kb)")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(statusWhileOpen.value(0), "File System Process ...");
    EXPECT_EQ(boxes.boxes[1].kind, Box::Plain);
    EXPECT_EQ(boxes.boxes[1].text, kDone);
    EXPECT_EQ(window->statusText(), "Process Done !");
    // After a finished transfer the button reads "Start".
    EXPECT_EQ(controls(*window).btStart->text(), "Start");

    // The remembered folder is still the older one.
    controls(*window).cbImageFile->setChecked(true);
    controls(*window).cbImageFile->setChecked(false);
    EXPECT_EQ(controls(*window).edRootDirectory->text(), older);
}

TEST_F(StartButton, StartWhileRunningOnlyStops)
{
    device.onPacket = [](const DeviceStandIn::Packet&) {}; // a device that never answers
    // kNoExpiry keeps the engine waiting for the whole test instead of giving up.
    create({}, kNoExpiry);
    controls(*window).edRootDirectory->setText(webFolder("site"));
    start();
    ASSERT_TRUE(waitUntil([&] { return !device.packets.isEmpty(); }, kWaitMs));
    ASSERT_TRUE(window->engine().isRunning());
    // The built image is removed, so that a second build would show up as a new file.
    ASSERT_TRUE(QFile::remove(work.file("fsdata.bin")));
    boxes.boxes.clear();
    const qsizetype sent = device.packets.size();

    // A click during a transfer stops it with no box, no rebuild and no new status; the status
    // stays at the transfer text.
    start();
    EXPECT_FALSE(window->engine().isRunning());
    EXPECT_EQ(controls(*window).btStart->text(), "Start");
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.texts().join(" | ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(work.file("fsdata.bin"))); // no second build
    EXPECT_EQ(window->statusText(), "Data Transfer ... ");
    // The device has seen nothing beyond the packets counted before the stop, and no resend is
    // pending.
    expectNoMorePackets(sent);
}

// With the image source checked, Start refuses any path that is not an image whose stored length
// matches the file's size, and it refuses before anything is sent.
TEST_F(StartButton, HeaderCheckRefusesAnythingButAnImageOfItsOwnSize)
{
    const QByteArray image = imageOf(100);
    QByteArray lowerCase = image;
    // The magic is the first four bytes, and lower case does not match it.
    lowerCase.replace(0, 4, "qwax");
    // Makes folder.bin a directory, which the check must refuse just like a bad file.
    work.write("folder.bin/x", "x");
    const QString fifo = work.file("fifo.bin");
    // Opening a FIFO for reading with no writer blocks under POSIX; the test expects Start to
    // refuse it and return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const struct {
        const char* name;
        QString path;
    } cases[] = {
        { "one byte longer than its length", work.write("longer.bin", image + 'x') },
        { "one byte shorter than its length", work.write("shorter.bin", image.chopped(1)) },
        { "only the magic", work.write("magic.bin", "QWAX") },
        { "empty", work.write("empty.bin", "") },
        { "lower-case magic", work.write("lower.bin", lowerCase) },
        { "missing", work.file("missing.bin") },
        { "a folder", work.file("folder.bin") },
        { "a FIFO", fifo },
    };
    create();
    controls(*window).cbImageFile->setChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        // A marker status shows whether the refusal leaves the status untouched.
        window->setStatusText(QStringLiteral("before"));
        controls(*window).edRootDirectory->setText(c.path);
        start();
        // Both boxes carry the same text, first a plain box and then a warning.
        expectRefused({ { Box::Plain, kIllegalImage }, { Box::Warning, kIllegalImage } });
        EXPECT_EQ(window->statusText(), "before");
    }
}

TEST_F(StartButton, PreparedImageIsSentUnchangedWhateverItsNameAndSize)
{
    // Larger than the User drive, and not named *.bin: neither matters at Start.
    const QByteArray image = imageOf(1835008 + 1000);
    const QString path = work.write("pages.img", image);
    create();
    controls(*window).cbImageFile->setChecked(true);
    controls(*window).edRootDirectory->setText(path);
    start();
    ASSERT_TRUE(waitForDone()) << boxes.texts().join(" | ").toStdString();
    // The done box is the only box; there is no usage box, since nothing is built.
    EXPECT_EQ(boxes.texts(), QStringList { kDone });
    EXPECT_EQ(device.requests, QList<QByteArray> { writeRequest('d', "secret") });
    EXPECT_EQ(device.received, image);
    EXPECT_EQ(window->statusText(), "Process Done !");
}

TEST_F(StartButton, FailedBuildShowsTheWarningBoxAndThenTheStatus)
{
    work.write("long/" + QString(100, 'n') + ".htm", "page");
    // A single file of exactly 1792 × 1024 bytes, which the test expects the builder to reject
    // with its own File Size Error box.
    work.write("large/big.bin", QByteArray(1835008, 'b'));
    QDir().mkpath(work.file("empty"));
    const struct {
        const char* name;
        QString folder;
        QString builderCaption; // the builder's own usage box, if it gets that far
    } cases[] = {
        { "a name of 100 characters", work.file("long"), QString() },
        { "larger than the drive", work.file("large"), QStringLiteral("File Size Error") },
        { "no file at all", work.file("empty"), QString() },
        { "a missing folder", work.file("missing"), QString() },
        { "an empty edit box", QString(), QString() },
    };
    // The empty box names no folder: nothing may land in the file system's root.
    CreationWatch root("/");
    // The watch must be active before the window starts, or a file created in "/" could go unseen.
    ASSERT_TRUE(root.watching());
    create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        QStringList statusWhileOpen;
        boxes.whileOpen = [&](const Box&) { statusWhileOpen << window->statusText(); };
        controls(*window).edRootDirectory->setText(c.folder);
        start();

        // Whatever comes before it, the last box is the process-error warning. It is shown while
        // the status reads the build text, and afterwards the status turns to the error text.
        ASSERT_FALSE(boxes.boxes.isEmpty());
        const Box& last = boxes.boxes.last();
        EXPECT_EQ(last.kind, Box::Warning);
        EXPECT_EQ(last.text, kErrProcess);
        EXPECT_EQ(statusWhileOpen.last(), "File System Process ...");
        EXPECT_EQ(window->statusText(), kErrorStatus);
        if (!c.builderCaption.isEmpty()) {
            EXPECT_EQ(boxes.boxes.first().caption, c.builderCaption);
        }
        // No failed build may be reported as a bad image or as a missing root image.
        for (const Box& box : boxes.boxes)
            EXPECT_FALSE(box.text == kIllegalImage || box.text == kNotFound) << box.text.toStdString();
        // A failed build leaves no fsdata.bin behind and starts no transfer.
        EXPECT_FALSE(QFileInfo::exists(work.file("fsdata.bin")));
        EXPECT_FALSE(window->engine().isRunning());
    }
    expectNoMorePackets(0);
    // The empty edit box did not make the build write fsdata.bin into the file system's root.
    EXPECT_FALSE(root.created("fsdata.bin"));
}

// "/sys" selects the System drive, whose capacity the usage box gives as 256 KB; a 300 KB photo
// exceeds it.
TEST_F(StartButton, SystemDriveLimitsTheBuildTo256KB)
{
    const QString folder = webFolder("site");
    work.write("site/photo.jpg", QByteArray(300 * 1024, 'p'));
    create({ "/sys" });
    controls(*window).cbImageFile->setChecked(false); // without settings mode 1 starts on an image
    controls(*window).edRootDirectory->setText(folder);

    // Editing the drive box's text keeps its selection.
    controls(*window).cbDrive->setCurrentIndex(1);
    // Typing into the editable combo box and pressing Return must not change its index.
    QTest::keyClicks(controls(*window).cbDrive->lineEdit(), "Usr");
    QTest::keyClick(controls(*window).cbDrive->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(controls(*window).cbDrive->currentIndex(), 1);

    start();
    ASSERT_EQ(boxes.boxes.size(), 2) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.boxes[0].caption, "File Size Error");
    // The builder's size-error box comes first, then the process-error warning.
    EXPECT_TRUE(boxes.boxes[0].text.endsWith("capacity(256 Kb)")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[1].text, kErrProcess);
    EXPECT_EQ(window->statusText(), kErrorStatus);

    // The User drive takes the same folder; so does a box without a selection.
    for (int index : { 0, -1 }) {
        SCOPED_TRACE(index);
        boxes.boxes.clear();
        controls(*window).cbDrive->setCurrentIndex(index);
        start();
        ASSERT_TRUE(waitForDone()) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(boxes.boxes.first().caption, "File Size Statistics");
        EXPECT_TRUE(boxes.boxes.first().text.endsWith("capacity(1792 Kb)"));
        // Both choices build within 1792 KB and send to drive d.
        EXPECT_EQ(device.requests.last(), writeRequest('d', "secret"));
        EXPECT_EQ(device.received, work.read("fsdata.bin"));
    }
}

// The /email mode sends EmailCfg.dat from the program folder to drive f. It ignores a checked
// image box and a path that is not an image.
TEST_F(StartButton, EmailModeSendsTheConfigurationFileWhateverTheSourceFields)
{
    const QByteArray config = "smtp=127.0.0.1\nfrom=device\n";
    program.write("EmailCfg.dat", config);
    create({ "/email" });
    controls(*window).cbImageFile->setChecked(true);
    controls(*window).edRootDirectory->setText(work.write("bad.bin", "not an image"));
    start();
    ASSERT_TRUE(waitForDone()) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.texts(), QStringList { kDone });
    EXPECT_EQ(device.requests, QList<QByteArray> { writeRequest('f', "secret") });
    EXPECT_EQ(device.received, config);
}

TEST_F(StartButton, EmailModeWithoutTheConfigurationFileCannotStart)
{
    const QString image = work.write("image.bin", imageOf(10));
    create({ "/email" });
    // The three setups run in order on one path: first missing, then a directory created there,
    // then that directory removed and a FIFO made in its place.
    for (const char* setUp : { "missing", "a folder", "a FIFO" }) {
        SCOPED_TRACE(setUp);
        const QString config = program.file("EmailCfg.dat");
        if (QByteArray(setUp) == "a folder")
            QDir().mkpath(config);
        if (QByteArray(setUp) == "a FIFO") {
            QDir(config).removeRecursively();
            ASSERT_EQ(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
        }
        // A valid image in the hidden source fields plays no part.
        controls(*window).cbImageFile->setChecked(true);
        controls(*window).edRootDirectory->setText(image);
        boxes.boxes.clear();
        start();
        // Two boxes, then the error status; nothing is sent.
        expectRefused({ { Box::Plain, kNotFound }, { Box::Warning, kErrNoToot } });
        EXPECT_EQ(window->statusText(), kErrorStatus);
    }
}

TEST_F(StartButton, RefusesWhatTheWireCannotCarryBeforeAnythingIsBuiltOrSent)
{
    const QString folder = webFolder("site");
    // A file one byte over TransferEngine::kMaxSourceSize.
    const QString huge = work.file("huge.bin");
    {
        QFile out(huge); // sparse: takes no room on disk
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(TransferEngine::kMaxSourceSize + 1));
        // The header states the same length, so the file passes the image check and only its size
        // can be refused.
        out.write(
            QByteArray::fromStdString(imagebytes::header(uint32_t(TransferEngine::kMaxSourceSize + 1))));
    }
    // 43 ASCII characters are 43 bytes. 22 copies of U+00E9 are 44 bytes in UTF-8, so the limit
    // counts bytes, not characters.
    const QString tooLong = QString(43, 'p');
    const QString tooManyBytes = QString(22, QChar(0xe9)); // 22 characters, 44 bytes

    const struct {
        const char* name;
        QString password;
        QString imageFile; // empty: the folder
        QString expected;
    } cases[] = {
        { "a password of 43 bytes", tooLong, QString(), "Password too long: at most 42 bytes can be sent!" },
        { "a password of 44 bytes in 22 characters", tooManyBytes, QString(),
            "Password too long: at most 42 bytes can be sent!" },
        { "a source of 33,553,920 bytes", "secret", huge,
            "Source too large: at most 33553919 bytes can be sent!" },
    };
    create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        controls(*window).edPassword->setText(c.password);
        controls(*window).cbImageFile->setChecked(!c.imageFile.isEmpty());
        controls(*window).edRootDirectory->setText(c.imageFile.isEmpty() ? folder : c.imageFile);
        start();
        // A single box appears before any build, so fsdata.bin is never created.
        expectRefused({ { Box::Plain, c.expected } });
        EXPECT_EQ(window->statusText(), kErrorStatus);
        EXPECT_FALSE(QFileInfo::exists(work.file("fsdata.bin")));
    }

    // At the limits everything goes.
    for (const QString& password : { QString(42, 'p'), QString(21, QChar(0xe9)) }) {
        boxes.boxes.clear();
        controls(*window).edPassword->setText(password);
        controls(*window).cbImageFile->setChecked(false);
        controls(*window).edRootDirectory->setText(folder);
        start();
        ASSERT_TRUE(waitForDone()) << boxes.texts().join(" | ").toStdString();
        // 42 'p' characters and 21 × U+00E9 are both 42 bytes, which gives a 50-byte request.
        EXPECT_EQ(device.requests.last(), writeRequest('d', password.toUtf8()));
        EXPECT_EQ(device.requests.last().size(), 50);
    }
}

TEST_F(StartButton, RefusesWhileAnotherProgramHoldsTheReceivingPort)
{
    QUdpSocket holder;
    // DontShareAddress keeps the port to the holder alone, so the engine's bind on it fails.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    // The window's engine is told to receive on the held port.
    create({}, kResendMs, holder.localPort());
    controls(*window).edRootDirectory->setText(webFolder("site"));
    start();
    expectRefused({ { Box::Plain,
        QStringLiteral("Port %1 is in use by another program: no transfer is possible!")
            .arg(holder.localPort()) } });
    EXPECT_EQ(window->statusText(), kErrorStatus);
    EXPECT_FALSE(QFileInfo::exists(work.file("fsdata.bin")));
}

// The source fields: which path the edit box shows and what the dialogs change.
TEST_F(StartButton, CheckBoxSwitchesBetweenTheRememberedFolderAndImage)
{
    const QString folder = webFolder("site");
    const QString image = work.write("image.bin", imageOf(10));
    create();
    // The window's last creation step set the folder source.
    EXPECT_EQ(controls(*window).lbFile->text(), "File System Root:");
    EXPECT_TRUE(controls(*window).miCompile->isEnabled());

    dialogs.folder = folder;
    controls(*window).btGetDirectory->click();
    // Checking the box changes the label and disables compile. With no image remembered yet, the
    // edit box is empty.
    controls(*window).cbImageFile->setChecked(true);
    EXPECT_EQ(controls(*window).lbFile->text(), "Root Image:");
    EXPECT_FALSE(controls(*window).miCompile->isEnabled());
    EXPECT_EQ(controls(*window).edRootDirectory->text(), "");

    dialogs.imageFile = image;
    controls(*window).btGetDirectory->click();
    EXPECT_EQ(controls(*window).edRootDirectory->text(), image);
    EXPECT_EQ(window->imagePath(), image);
    EXPECT_EQ(dialogs.startFolders.size(), 1); // the image's dialog is the file dialog

    // A cancelled file dialog changes nothing.
    dialogs.imageFile.reset();
    controls(*window).edRootDirectory->setText("typed.bin");
    controls(*window).btGetDirectory->click();
    // This counts both image dialogs. The cancel leaves both the typed text and the remembered
    // image as they were.
    EXPECT_EQ(dialogs.imageDialogs, 2);
    EXPECT_EQ(controls(*window).edRootDirectory->text(), "typed.bin");
    EXPECT_EQ(window->imagePath(), image);

    // Unchecking shows the remembered folder rather than the typed text, and checking again shows
    // the remembered image.
    controls(*window).cbImageFile->setChecked(false);
    EXPECT_EQ(controls(*window).edRootDirectory->text(), folder);
    EXPECT_EQ(controls(*window).lbFile->text(), "File System Root:");
    EXPECT_TRUE(controls(*window).miCompile->isEnabled());
    controls(*window).cbImageFile->setChecked(true);
    EXPECT_EQ(controls(*window).edRootDirectory->text(), image);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// Each case first sets a known folder through the dialog, types a path, then answers the dialog.
// The dialog starts in the typed path only when that path is an existing folder, and otherwise
// gets an empty start folder. A cancel keeps an existing typed folder and clears anything else,
// both in the box and in fileSystemRoot.
TEST_F(StartButton, FolderDialogEndsInOneOfThreeWays)
{
    const QString chosen = webFolder("chosen");
    const QString existing = webFolder("existing");
    const struct {
        const char* name;
        QString typed;
        std::optional<QString> answer;
        QString startFolder;
        QString result;
    } cases[] = {
        { "a folder chosen", existing, chosen, existing, chosen },
        { "cancelled on an existing folder", existing, std::nullopt, existing, existing },
        { "cancelled on a missing folder", work.file("gone"), std::nullopt, QString(), QString() },
        { "cancelled on a file", work.file("existing/index.htm"), std::nullopt, QString(), QString() },
        { "cancelled on an empty box", QString(), std::nullopt, QString(), QString() },
    };
    create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.folder = chosen;
        controls(*window).btGetDirectory->click(); // something to be replaced
        controls(*window).edRootDirectory->setText(c.typed);
        dialogs.folder = c.answer;
        controls(*window).btGetDirectory->click();
        EXPECT_EQ(dialogs.startFolders.last(), c.startFolder);
        EXPECT_EQ(controls(*window).edRootDirectory->text(), c.result);
        EXPECT_EQ(window->fileSystemRoot(), c.result);
    }
    // The folder source never opens the image dialog, and no box is shown.
    EXPECT_EQ(dialogs.imageDialogs, 0);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// The upload as the real window runs it: its receiving port, and what its
// progress display shows at the moments that count.

TEST_F(StartButton, PortFreedByAnotherProgramIsTakenAtTheNextStart)
{
    // Held through a pointer so it can be closed midway, which frees the port.
    auto holder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(holder->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 port = holder->localPort();
    const QByteArray source(3000, 'e');
    // The e-mail mode skips the build, so the port check is the first thing Start can fail on.
    createEmail(source, port);

    controls(*window).btStart->click();
    ASSERT_EQ(boxes.texts(),
        QStringList {
            QStringLiteral("Port %1 is in use by another program: no transfer is possible!").arg(port) });
    EXPECT_FALSE(window->engine().isRunning());

    // Once the port is freed, the next Start succeeds, because the port is tried again at each
    // start.
    holder.reset();
    boxes.boxes.clear();
    controls(*window).btStart->click();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(boxes.texts(), QStringList { kDone });
    EXPECT_EQ(device.received, source);
}

TEST_F(StartButton, FinalProgressIsOnScreenBeforeTheDoneBoxAndClearedAtTheStop)
{
    // Many blocks in a few milliseconds: most captions are not drawn, the last one is.
    const QByteArray source(300 * 1024, 'e');
    createEmail(source);
    QString captionUnderBox;
    int barUnderBox = -1;
    // Reads the widgets while the done box is open, before the stop clears the caption.
    boxes.whileOpen = [&](const RecordingBoxes::Box& box) {
        if (box.text == kDone) {
            captionUnderBox = controls(*window).lbProgress->text();
            barUnderBox = controls(*window).pbProgress->value();
        }
    };
    controls(*window).btStart->click();
    ASSERT_TRUE(waitForDone());
    // 300 × 1024 bytes show as "300/300 KB" with a full bar.
    EXPECT_EQ(captionUnderBox, "300/300 KB");
    EXPECT_EQ(barUnderBox, 100);
    // After the stop the caption is cleared, but the bar keeps 100.
    EXPECT_EQ(controls(*window).lbProgress->text(), "");
    EXPECT_EQ(controls(*window).pbProgress->value(), 100);
}

// Records what the progress widgets showed each time they were painted.
class PaintWatch : public QObject {
public:
    QStringList captions;
    QList<int> values;

protected:
    // Only paint events are recorded; returning false lets the widget paint as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (const auto* label = qobject_cast<QLabel*>(watched))
                captions << label->text();
            else if (const auto* bar = qobject_cast<QProgressBar*>(watched))
                values << bar->value();
        }
        return false;
    }
};

TEST_F(StartButton, FinalProgressIsPaintedBeforeTheDoneBoxOpens)
{
    const QByteArray source(300 * 1024, 'e');
    createEmail(source);
    window->show();
    // Paint events reach the watchers only once the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLabel* label = controls(*window).lbProgress;
    QProgressBar* bar = controls(*window).pbProgress;
    PaintWatch watch;
    label->installEventFilter(&watch);
    bar->installEventFilter(&watch);
    const auto areaOf = [&](const QWidget* widget) {
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    };
    QString paintedCaption;
    int paintedValue = -1;
    QRect area;
    QImage underBox;
    boxes.whileOpen = [&](const RecordingBoxes::Box& box) {
        if (box.text != kDone)
            return;
        // These are the last values painted before the box opened; an empty caption or -1 means
        // nothing was painted.
        paintedCaption = watch.captions.value(watch.captions.size() - 1);
        paintedValue = watch.values.value(watch.values.size() - 1, -1);
        area = areaOf(bar).united(areaOf(label));
        underBox = window->grab(area).toImage();
    };
    controls(*window).btStart->click();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(paintedCaption, "300/300 KB");
    EXPECT_EQ(paintedValue, 100);
    // The grab under the box is the window as drawn with the final values.
    window->setProgressCaption(QStringLiteral("300/300 KB"));
    ASSERT_FALSE(underBox.isNull());
    EXPECT_EQ(window->grab(area).toImage(), underBox);
}

TEST_F(StartButton, StatusesFromDatagramsWaitForTheRefreshAndARepeatDrawsNothing)
{
    create();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TransferView& view = *window;
    // The status bar panel is found by this text, since the test has no other handle on it.
    view.setStatusText(QStringLiteral("Data Transfer ... "));
    QLabel* panel = nullptr;
    for (QLabel* label : controls(*window).sbStatus->findChildren<QLabel*>())
        if (label->text() == "Data Transfer ... ")
            panel = label;
    ASSERT_TRUE(panel);
    QTest::qWait(100); // the window settles: no paint is still due
    PaintWatch progress;
    PaintWatch status;
    controls(*window).lbProgress->installEventFilter(&progress);
    controls(*window).pbProgress->installEventFilter(&progress);
    panel->installEventFilter(&status);

    // A flood of statuses from datagrams between blocks: nothing is drawn
    // while it lasts, and the refresh then shows the latest of each.
    for (int i = 1; i <= 200; ++i) {
        // After the last pass, the progress is value 100 with "200/200 KB", and the last status,
        // from i = 200, is "Error (1)".
        view.setBlockProgress(i / 2, QStringLiteral("%1/200 KB").arg(i));
        view.setReceiveStatus(i % 2 == 1 ? QStringLiteral("Error (4)") : QStringLiteral("Error (1)"));
    }
    // No event loop runs during the loop, so nothing is painted and the panel still shows its old
    // text.
    EXPECT_TRUE(progress.captions.isEmpty() && progress.values.isEmpty());
    EXPECT_EQ(panel->text(), "Data Transfer ... ");
    ASSERT_TRUE(waitUntil([&] { return status.captions.contains("Error (1)"); }, kWaitMs));
    // The panel is painted once, with only the latest status; the earlier ones are dropped.
    EXPECT_EQ(status.captions, (QStringList { "Error (1)" }));
    EXPECT_EQ(controls(*window).lbProgress->text(), "200/200 KB");
    EXPECT_EQ(controls(*window).pbProgress->value(), 100);

    // The status it already shows, set again: nothing changes, and the
    // progress that waits for the refresh is not drawn for it.
    progress.captions.clear();
    progress.values.clear();
    // Sets a pending progress of 50 with "100/200 KB".
    view.setBlockProgress(50, QStringLiteral("100/200 KB"));
    // Setting the status already shown does not draw the pending progress, so the label keeps
    // "200/200 KB".
    view.setStatusText(QStringLiteral("Error (1)"));
    EXPECT_TRUE(progress.captions.isEmpty() && progress.values.isEmpty());
    EXPECT_EQ(controls(*window).lbProgress->text(), "200/200 KB");

    // A status the window sets itself replaces one from a datagram that is
    // still waiting.
    view.setReceiveStatus(QStringLiteral("Error (4)"));
    view.setStatusText(QStringLiteral("Process Done !"));
    // Setting a status directly applies the pending progress first.
    EXPECT_EQ(controls(*window).lbProgress->text(), "100/200 KB"); // drawn first
    EXPECT_EQ(panel->text(), "Process Done !");
    // After a wait, the dropped datagram status "Error (4)" has not appeared.
    QTest::qWait(100);
    EXPECT_EQ(panel->text(), "Process Done !");
}

TEST_F(StartButton, StopShowsTheLastProgressAtOnce)
{
    // The device keeps block 3 without a word; Stop comes right after block 2's
    // ACK, well within one refresh of the screen.
    createEmail(QByteArray(3000, 'e'));
    // Packets to the data port that are longer than four bytes and have byte 3 equal to 3 are
    // swallowed; every other packet is answered.
    device.onPacket = [&](const DeviceStandIn::Packet& p) {
        if (p.toDataPort && p.bytes.size() > 4 && p.bytes[3] == 3)
            return;
        device.answer(p);
    };
    controls(*window).btStart->click();
    ASSERT_TRUE(waitUntil([&] { return device.lastBlock == 2; }, kWaitMs));
    // Four packets are the request plus blocks 1 to 3, so block 3 is in flight when Stop is
    // pressed.
    ASSERT_TRUE(waitUntil([&] { return device.packets.size() == 4; }, kWaitMs)); // request, blocks 1 to 3
    controls(*window).btStart->click();
    EXPECT_FALSE(window->engine().isRunning());
    // The bar shows 1024 of 3000 bytes, 1024 × 100 / 3000 = 34 in integer division, while the
    // caption is cleared.
    EXPECT_EQ(controls(*window).pbProgress->value(), 1024 * 100 / 3000);
    EXPECT_EQ(controls(*window).lbProgress->text(), "");
}

} // namespace
