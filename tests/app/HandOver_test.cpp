// The hand-over mode: a scrambled image and a list on the command line become a
// plain working copy with the listed files, ready for Start.
#include "Application.h"
#include "ChildRun.h"
#include "DeviceStandIn.h"
#include "FileScrambler.h"
#include "HandOver.h"
#include "ImageBytes.h"
#include "MainWindowControls.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "RegularFile.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "U_main.h"
#include "Vexlar_unicode.h"
#include "WaitFor.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace imagebytes;

namespace {

using Box = RecordingBoxes::Box;

constexpr uint32_t kCapacity = 1835008;
const std::string kIndex(100, 'h');

// A plain image of one entry, 147 bytes.
std::string plainImage()
{
    return header(8 + entrySize("/index.htm", kIndex)) + entry(8, "/index.htm", kIndex, 0);
}

// plain with the entries of (name, data) pairs appended as the appender links them.
std::string withAppended(std::string plain, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Find the old last entry: its NextOffset is 0.
    uint32_t last = 8;
    while (fieldAt(plain, last) != 0)
        last = fieldAt(plain, last);
    std::string result = plain;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto offset = static_cast<uint32_t>(result.size());
        setFieldAt(result, last, offset);
        const uint32_t size = entrySize(pairs[i].first, pairs[i].second);
        result += entry(offset, pairs[i].first, pairs[i].second, i + 1 < pairs.size() ? offset + size : 0);
        last = offset;
    }
    setFieldAt(result, 4, static_cast<uint32_t>(result.size()));
    return result;
}

bool exists(const QString& path)
{
    return testfiles::exists(path.toStdString());
}

mode_t modeOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

const std::string kPrivate = "the user's private bytes";

// Made by root in base for user: a private file of the user's own in "home",
// and a shared folder like /tmp where the handed-over files lie and another
// user has made "tmpRom.bin" a link to the private file.
void plantForeignWorkingCopy(const std::string& base, uid_t user)
{
    const std::string home = base + "/home";
    const std::string shared = base + "/shared";
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    testfiles::writeFile(home + "/private.bin", kPrivate);
    ASSERT_EQ(::chmod((home + "/private.bin").c_str(), 0600), 0);
    testfiles::writeFile(shared + "/image.bin", plainImage());
    ASSERT_TRUE(ScrambleFile(shared + "/image.bin"));
    testfiles::writeFile(shared + "/list.txt", "");
    for (const std::string& path :
        { home, home + "/private.bin", shared + "/image.bin", shared + "/list.txt" })
        ASSERT_EQ(::chown(path.c_str(), user, user), 0) << path;
    const std::string link = shared + "/tmpRom.bin";
    ASSERT_EQ(::symlink((home + "/private.bin").c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), childrun::kOtherUser, childrun::kOtherUser), 0);
}

// Changes the current folder for its lifetime.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder)
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~CurrentFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// Main windows in mode 2, made in a program folder of the test's own; the
// handed-over files live in a work folder.
class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setProgramFolderForTesting(program.path());
        platform::clearTerminateRequestForTesting();
        program.write("Language.mnu", "[1]\nLocaleID=1033\n1=English\n");
        program.write("language.1", "[StringTable]\n");
    }
    void TearDown() override
    {
        window.reset();
        // Qt cannot remove names that are not UTF-8.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(work.path()).toStdString(), ignored);
        platform::setProgramFolderForTesting(QString());
        platform::clearTerminateRequestForTesting();
    }

    // Writes plain scrambled, as the other program hands it over.
    QString handedOver(const std::string& plain, const QString& name = QStringLiteral("image.bin"))
    {
        const QString path = work.write(name, QByteArray::fromStdString(plain));
        EXPECT_TRUE(ScrambleFile(path.toStdString()));
        return path;
    }

    QString source(const QString& name, const std::string& bytes)
    {
        const QString path = work.write(name, QByteArray::fromStdString(bytes));
        testfiles::setModificationTime(path.toStdString(), testfiles::utc(2012, 3, 9, 14, 7, 59));
        return path;
    }

    QString list(const QString& text) { return work.write(QStringLiteral("list.txt"), text.toUtf8()); }

    TfmMain* create(const QString& image, const QString& listFile, quint16 devicePort = 69)
    {
        LanguageManager.Initialize(QStringLiteral("HandOverTest"));
        boxes.boxes.clear();
        // A device stand-in here answers from this thread's event loop.
        window = std::make_unique<TfmMain>(QStringList { QStringLiteral("/sys"), image, listFile },
            EngineSettings { 0, devicePort, 1000, false });
        window->FormCreate();
        return window.get();
    }

    // As the program is started with these bytes: Qt's text of an argument
    // that is not UTF-8 names its look-alike.
    TfmMain* createFromBytes(const QByteArray& image, const QByteArray& listFile)
    {
        LanguageManager.Initialize(QStringLiteral("HandOverTest"));
        boxes.boxes.clear();
        const QByteArrayList bytes { "/sys", image, listFile };
        QStringList text;
        for (const QByteArray& argument : bytes)
            text.append(QFile::decodeName(argument));
        window = std::make_unique<TfmMain>(text, bytes, EngineSettings { 0, 69, 1000, false });
        window->FormCreate();
        return window.get();
    }

    // The program was asked to end, and the window left as FormCreate found it.
    void expectEnded()
    {
        EXPECT_TRUE(platform::terminateRequested());
        EXPECT_EQ(window->windowTitle(), "Zorvane");
        EXPECT_FALSE(controls(*window).cbImageFile->isChecked());
        EXPECT_TRUE(window->imagePath().isEmpty());
    }

    // The hand-over with the files plantForeignWorkingCopy made in base fails
    // as a copy that cannot be made does; the link and its target stay.
    void expectForeignLinkRefused(const QString& base)
    {
        const QString shared = base + "/shared/";
        create(shared + "image.bin", shared + "list.txt");
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(
            boxes.boxes[0].text, "Cannot copy <<" + shared + "image.bin>> to <<" + shared + "tmpRom.bin>> !");
        expectEnded();
        EXPECT_EQ(testfiles::readFile(base.toStdString() + "/home/private.bin"), kPrivate);
        EXPECT_EQ(modeOf(base + "/home/private.bin"), 0600u);
        struct stat link { };
        ASSERT_EQ(::lstat((shared + "tmpRom.bin").toLocal8Bit().constData(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode));
        EXPECT_EQ(link.st_uid, childrun::kOtherUser);
        EXPECT_EQ(testfiles::namesIn(shared.toStdString()), "image.bin list.txt tmpRom.bin");
    }

    TestFolder program;
    TestFolder work;
    RecordingBoxes boxes;
    std::unique_ptr<TfmMain> window;
};

TEST(HandOverTexts, WorkingCopyIsBesideTheImage)
{
    const struct {
        const char* image;
        const char* copy;
    } cases[] = {
        { "/srv/pages/web.img", "/srv/pages/tmpRom.bin" },
        { "/web.img", "/tmpRom.bin" },
        { "web.img", "tmpRom.bin" },
        { "out/web.img", "out/tmpRom.bin" },
        { "a b/c.d/web", "a b/c.d/tmpRom.bin" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(workingCopyPath(c.image), c.copy) << c.image;
}

TEST(HandOverTexts, FileNotFoundFormatIsNeverInterpretedBeyondOnePathAndPercentSigns)
{
    const QString path78 = QString(77, u'p') + u'x';
    const QString longPath = QStringLiteral("/") + QString(300, u'q');
    const struct {
        QString format;
        QString path;
        QString text;
    } cases[] = {
        { "File <<%s>> not found !", "/srv/a.bin", "File <</srv/a.bin>> not found !" },
        { "%s%n%x", "p", "p%n%x" },
        { "%s and %s", "p", "p and %s" },
        { "100%% %s", "p", "100% p" },
        { "%%s %s", "p", "%s p" },
        { "%d %ls %s %", "p", "%d %ls p %" },
        { "no conversion", "p", "no conversion" },
        { "<%s>", "a%s%%b", "<a%s%%b>" }, // the path is taken as it stands
        { "Datei «%s» fehlt", "/ä/b", "Datei «/ä/b» fehlt" },
        { "File <<%s>> not found !", path78, "File <<" + path78 + ">> not found !" },
        { "File <<%s>> not found !", longPath, "File <<" + longPath + ">> not found !" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileNotFoundText(c.format, c.path), c.text) << c.format.toStdString();
    // The default format with a 78-character path fills the 99 characters the
    // message once had; longer paths are shown whole.
    EXPECT_EQ(fileNotFoundText("File <<%s>> not found !", path78).size(), 99);
}

TEST_F(HandOverTest, WorkingCopyIsUnscrambledExtendedAndSentToTheUserDrive)
{
    const std::string plain = plainImage();
    const QString image = handedOver(plain);
    const QByteArray scrambled = work.read("image.bin");
    const QString a = source("a.htm", std::string(10, 'a'));
    const QString b = source("b.jpg", std::string(700, 'b'));
    DeviceStandIn device;
    ASSERT_TRUE(device.isBound());

    TfmMain* w = create(image, list(a + "\n/a.htm\n" + b + "\r\n\\pic\\b.jpg\n"), device.port());

    EXPECT_FALSE(platform::terminateRequested());
    const QString copy = work.file("tmpRom.bin");
    EXPECT_EQ(w->tmpRomPath(), copy);
    EXPECT_EQ(w->imagePath(), copy);
    EXPECT_TRUE(controls(*w).cbImageFile->isChecked());
    EXPECT_FALSE(controls(*w).cbImageFile->isVisibleTo(w));
    EXPECT_EQ(controls(*w).edRootDirectory->text(), copy);
    EXPECT_EQ(w->windowTitle(), "Web Page Transfer");
    const std::string expected = withAppended(
        plain, { { "/a.htm", std::string(10, 'a') }, { "/pic/b.jpg", std::string(700, 'b') } });
    EXPECT_EQ(work.read("tmpRom.bin").toStdString(), expected);
    EXPECT_EQ(work.read("image.bin"), scrambled) << "the handed-over image stays as it was";
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].caption, "File Size Status");

    controls(*w).edHost->setText(QStringLiteral("127.0.0.2"));
    controls(*w).edPassword->setText(QStringLiteral("secret"));
    controls(*w).btStart->click();
    ASSERT_TRUE(waitUntil([&] { return device.complete; }, 20000));
    EXPECT_EQ(device.received.toStdString(), expected);
    ASSERT_FALSE(device.requests.isEmpty());
    EXPECT_EQ(device.requests.first().mid(2, 2), "d:");
}

TEST_F(HandOverTest, RelativeArgumentsAreTakenFromTheCurrentFolder)
{
    handedOver(plainImage(), QStringLiteral("sub/web.img"));
    source("a.htm", "abc");
    list("a.htm\nx.htm\n");
    CurrentFolder here(work.path());

    for (const QString& image : { QStringLiteral("sub/web.img"), QStringLiteral("./sub/web.img") }) {
        SCOPED_TRACE(image.toStdString());
        TfmMain* w = create(image, QStringLiteral("list.txt"));
        EXPECT_FALSE(platform::terminateRequested());
        const QString copy = workingCopyPath(image);
        EXPECT_EQ(w->imagePath(), copy);
        EXPECT_EQ(
            work.read("sub/tmpRom.bin").toStdString(), withAppended(plainImage(), { { "x.htm", "abc" } }));
        EXPECT_FALSE(exists(program.file("tmpRom.bin")));
    }

    // Without a folder part the copy is made in the current folder.
    handedOver(plainImage(), QStringLiteral("web.img"));
    TfmMain* w = create(QStringLiteral("web.img"), QStringLiteral("list.txt"));
    EXPECT_FALSE(platform::terminateRequested());
    EXPECT_EQ(w->imagePath(), "tmpRom.bin");
    EXPECT_EQ(work.read("tmpRom.bin").toStdString(), withAppended(plainImage(), { { "x.htm", "abc" } }));
}

TEST_F(HandOverTest, MissingImageOrListShowsOneBoxAndCopiesNothing)
{
    const QString image = handedOver(plainImage());
    const QString listFile = list("");
    QDir().mkpath(work.file("folder"));
    const QString missing = work.file("missing.bin");
    const struct {
        const char* what;
        QString image, list, named;
    } cases[] = {
        { "image missing", missing, listFile, missing },
        { "both missing", missing, work.file("missing.txt"), missing },
        { "list missing", image, work.file("missing.txt"), work.file("missing.txt") },
        { "image is a folder", work.file("folder"), listFile, work.file("folder") },
        { "list is a folder", image, work.file("folder"), work.file("folder") },
        { "dangling link", work.file("dangling"), listFile, work.file("dangling") },
    };
    ASSERT_EQ(::symlink("nowhere", work.file("dangling").toLocal8Bit().constData()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::clearTerminateRequestForTesting();
        create(c.image, c.list);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, "File <<" + c.named + ">> not found !");
        EXPECT_EQ(boxes.boxes[0].caption, "Open File Error");
        EXPECT_EQ(boxes.boxes[0].icon, platform::BoxIcon::Warning);
        EXPECT_FALSE(exists(work.file("tmpRom.bin")));
        expectEnded();
    }
}

// Each argument with a byte that is not UTF-8 has a look-alike beside it, the
// name Qt's text of the argument gives; it is never opened nor written.
TEST_F(HandOverTest, ArgumentsThatAreNotUtf8AreTheirOwnBytesAndNeverTheirLookAlikes)
{
    const QByteArray base = QFile::encodeName(work.path());
    const auto put = [&](const QByteArray& name, const std::string& bytes) {
        testfiles::writeFile((base + name).toStdString(), bytes);
        return base + name;
    };
    const auto putImage = [&](const QByteArray& name, const std::string& plain) {
        const QByteArray path = put(name, plain);
        EXPECT_TRUE(ScrambleFile(path.toStdString()));
        return path;
    };
    const std::string plain = plainImage();
    std::string other = plain;
    other.back() = 'o';
    const QByteArray source = put("src\xFF", std::string(10, 'x'));
    testfiles::setModificationTime(source.toStdString(), testfiles::utc(2012, 3, 9, 14, 7, 59));
    const QByteArray lookAlikeSource = put("src\xEF\xBF\xBD", std::string(20, 'y'));
    const QByteArray image = putImage("web\xFF.img", plain);
    putImage("web\xEF\xBF\xBD.img", other);
    const QByteArray listFile = put("list\xFF.txt", (source + "\n/\xFF.htm\n").toStdString());
    put("list\xEF\xBF\xBD.txt", (lookAlikeSource + "\n/y.htm\n").toStdString());
    putImage("gone\xEF\xBF\xBD.img", plain);
    const QByteArray validImage = putImage("valid.img", plain);
    put("nolist\xEF\xBF\xBD.txt", "");
    ASSERT_EQ(::mkdir((base + "dir\xFF").constData(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "dir\xEF\xBF\xBD").constData(), 0755), 0);
    const QByteArray inFolder = putImage("dir\xFF/web.img", plain);
    putImage("dir\xEF\xBF\xBD/web.img", other);

    // The image and the list are these files, and so is the listed source;
    // its stored name keeps its byte.
    TfmMain* w = createFromBytes(image, listFile);
    EXPECT_FALSE(platform::terminateRequested());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].caption, "File Size Status");
    EXPECT_EQ(w->imagePath(), work.file("tmpRom.bin"));
    EXPECT_EQ(work.read("tmpRom.bin").toStdString(),
        withAppended(plain, { { "/\xFF.htm", std::string(10, 'x') } }));

    const struct {
        const char* what;
        QByteArray image, list;
        QString named;
    } refused[] = {
        { "image missing", base + "gone\xFF.img", listFile, work.path() + "gone\\xFF.img" },
        { "list missing", validImage, base + "nolist\xFF.txt", work.path() + "nolist\\xFF.txt" },
        // Start sends the working copy by its text, which would name the
        // look-alike folder's file.
        { "folder of the image", inFolder, listFile, work.path() + "dir\\xFF/web.img" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        platform::clearTerminateRequestForTesting();
        QFile::remove(work.file("tmpRom.bin"));
        createFromBytes(c.image, c.list);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, "File <<" + c.named + ">> not found !");
        EXPECT_EQ(boxes.boxes[0].caption, "Open File Error");
        expectEnded();
        EXPECT_FALSE(exists(work.file("tmpRom.bin")));
        EXPECT_EQ(testfiles::namesIn((base + "dir\xFF").toStdString()), "web.img");
        EXPECT_EQ(testfiles::namesIn((base + "dir\xEF\xBF\xBD").toStdString()), "web.img");
    }
}

TEST_F(HandOverTest, TranslatedFormatIsShownLiterally)
{
    program.write("language.1", "[StringTable]\nfmMain.Format0=%s%n%x%p\nfmMain.OpenFileErr=Dateifehler\n");
    create(work.file("gone.bin"), list(""));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, work.file("gone.bin") + "%n%x%p");
    EXPECT_EQ(boxes.boxes[0].caption, "Dateifehler");
    expectEnded();
}

TEST_F(HandOverTest, OlderWorkingCopyIsReplaced)
{
    const QString image = handedOver(plainImage());
    const QString old = work.write(
        "tmpRom.bin", "left from an earlier run, longer than the new copy " + QByteArray(500, 'x'));
    ::chmod(old.toLocal8Bit().constData(), 0600);

    create(image, list("one line only\n"));

    EXPECT_FALSE(platform::terminateRequested());
    EXPECT_EQ(work.read("tmpRom.bin").toStdString(), plainImage());
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file left";
    EXPECT_EQ(modeOf(old), 0600u) << "the older copy's permissions are kept";
}

// An older copy the user may not write ends the program and stays as it was;
// root may write it, and it keeps its bits.
TEST_F(HandOverTest, ReadOnlyWorkingCopyIsReplacedOnlyByRoot)
{
    const bool root = ::geteuid() == 0;
    const QString image = handedOver(plainImage());
    const QByteArray older = "left from an earlier run";
    const QString old = work.write("tmpRom.bin", older);
    ::chmod(old.toLocal8Bit().constData(), 0444);

    create(image, list(""));

    if (root) {
        EXPECT_FALSE(platform::terminateRequested());
        EXPECT_EQ(work.read("tmpRom.bin").toStdString(), plainImage());
    } else {
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, "Cannot copy <<" + image + ">> to <<" + old + ">> !");
        expectEnded();
        EXPECT_EQ(work.read("tmpRom.bin"), older);
    }
    EXPECT_EQ(modeOf(old), 0444u);
}

// Another user's link named tmpRom.bin in a shared sticky folder is not
// followed, by the user the link was set for nor by root.
TEST_F(HandOverTest, ForeignLinkAsWorkingCopyInASharedFolderEndsTheProgramAndKeepsItsTarget)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link of another user";
    childrun::checkAsEachUser(plantForeignWorkingCopy,
        [this](const std::string& folder) { expectForeignLinkRefused(QString::fromStdString(folder)); });
}

// A new copy of a read-only image is one its owner may write, for the appender.
TEST_F(HandOverTest, NewWorkingCopyOfAReadOnlyImageIsWritable)
{
    const testfiles::ScopedUmask mask(022);
    const QString image = handedOver(plainImage());
    ::chmod(image.toLocal8Bit().constData(), 0444);

    create(image, list(source("a.htm", "abc") + "\n/a.htm\n"));

    EXPECT_FALSE(platform::terminateRequested());
    EXPECT_EQ(work.read("tmpRom.bin").toStdString(), withAppended(plainImage(), { { "/a.htm", "abc" } }));
    EXPECT_EQ(modeOf(work.file("tmpRom.bin")), 0644u);
}

TEST_F(HandOverTest, CopyThatCannotBeMadeEndsTheProgramAndKeepsWhatWasThere)
{
    const QString image = handedOver(plainImage());
    const QByteArray scrambled = work.read("image.bin");
    const QString listFile = list("");
    const QString fifo = work.file("pipe.bin");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString sub = work.file("sub/");
    QDir().mkpath(sub + "tmpRom.bin");
    const QString subImage = work.write("sub/image.bin", scrambled);
    const QString self = work.write("self/tmpRom.bin", scrambled);

    const struct {
        const char* what;
        QString image;
    } cases[] = {
        { "image is a FIFO", fifo },
        { "working copy is a folder", subImage },
        { "image is the working copy", self },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::clearTerminateRequestForTesting();
        create(c.image, listFile);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].kind, Box::Plain);
        EXPECT_TRUE(boxes.boxes[0].text.contains(workingCopyPath(c.image)))
            << boxes.boxes[0].text.toStdString();
        expectEnded();
    }
    EXPECT_FALSE(exists(work.file("tmpRom.bin")));
    EXPECT_TRUE(QFileInfo(sub + "tmpRom.bin").isDir());
    EXPECT_EQ(QDir(sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(work.read("self/tmpRom.bin"), scrambled);
}

TEST_F(HandOverTest, TotalUpToTheUserDriveCapacityIsAccepted)
{
    const std::string plain = plainImage();
    const uint32_t fixed = static_cast<uint32_t>(plain.size()) + entrySize("/big.bin", "");
    const struct {
        uint32_t total;
        bool accepted;
        const char* title;
    } cases[] = {
        { kCapacity, true, "File Size Status" },
        { kCapacity + 1, false, "File Size Error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        platform::clearTerminateRequestForTesting();
        const QString image = handedOver(plain);
        const QString big = source("big", std::string(c.total - fixed, 'z'));

        TfmMain* w = create(image, list(big + "\n/big.bin\n"));

        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].caption, c.title);
        EXPECT_EQ(QFileInfo(work.file("tmpRom.bin")).size(), c.total);
        if (c.accepted) {
            EXPECT_FALSE(platform::terminateRequested());
            EXPECT_EQ(w->imagePath(), work.file("tmpRom.bin"));
            EXPECT_EQ(w->windowTitle(), "Web Page Transfer");
        } else {
            expectEnded();
        }
    }
}

TEST_F(HandOverTest, AppenderFailureEndsTheProgramAfterItsOwnBox)
{
    std::string broken = plainImage();
    setFieldAt(broken, 8, 8); // the entry points at itself
    const struct {
        const char* what;
        std::string plain;
        QString listText;
        const char* title;
    } cases[] = {
        { "listed file missing", plainImage(), work.file("nothing") + "\n/n.htm\n", "File not found" },
        { "broken chain", broken, "", "Format Error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::clearTerminateRequestForTesting();
        create(handedOver(c.plain), list(c.listText));
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].caption, c.title);
        expectEnded();
    }
}

} // namespace

// A working copy with a second name is written into: the copy fails where
// that write cannot be made, and the message says what the user can do about
// it. The older copy keeps its bytes, at once or once its journal is played.
class HandOverWriteFailure : public HandOverTest {
protected:
    // An older working copy in folder, with a second name that a replace
    // would split from it, and the handed-over files beside it.
    void putFiles(const std::string& folder)
    {
        testfiles::writeFile(folder + "/tmpRom.bin", kOlder);
        ASSERT_EQ(::link((folder + "/tmpRom.bin").c_str(), (folder + "/other.bin").c_str()), 0);
        testfiles::writeFile(folder + "/image.bin", plainImage());
        ASSERT_TRUE(ScrambleFile(folder + "/image.bin"));
        testfiles::writeFile(folder + "/list.txt", "");
    }

    // The one box the hand-over shows, which must end with reason.
    void expectCopyFailure(const std::string& folder, const QString& reason)
    {
        const QString image = QString::fromStdString(folder + "/image.bin");
        create(image, QString::fromStdString(folder + "/list.txt"));
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text,
            "Cannot copy <<" + image + ">> to <<" + workingCopyPath(image) + ">> !" + reason);
        expectEnded();
    }

    const std::string kOlder = std::string(3000, 'o');
};

// On a disk that copies on write, overwriting takes new space: here it runs
// out midway, and so does the restore. The old bytes wait in the journal,
// are what a reader gets meanwhile, and go back once there is room.
TEST_F(HandOverWriteFailure, OldContentsKeptInTheJournalAreSaidToComeBack)
{
    RUN_WITH_QUIRKS("overwrite-enospc=tmpRom.bin", folder);
    ASSERT_NO_FATAL_FAILURE(putFiles(folder));
    expectCopyFailure(
        folder, QStringLiteral("\n\nIts old contents are kept and will be put back when it is next opened."));
    EXPECT_EQ(testfiles::readFile(folder + "/tmpRom.bin"), kOlder);
    setenv("ZORVANE_FS_QUIRKS", "", 1);
    EXPECT_EQ(testfiles::readFile(folder + "/tmpRom.bin"), kOlder);
    std::string bytes;
    EXPECT_EQ(fileio::readFileUpTo(folder + "/tmpRom.bin", bytes, 1 << 20), fileio::ReadResult::Read);
    EXPECT_EQ(bytes, kOlder);
    EXPECT_EQ(testfiles::namesIn(folder), "image.bin list.txt other.bin tmpRom.bin");
}

TEST_F(HandOverWriteFailure, FullDiskIsSaid)
{
    RUN_ON_SMALL_DISK(256, folder);
    ASSERT_NO_FATAL_FAILURE(putFiles(folder));
    ASSERT_NO_FATAL_FAILURE(childrun::fillDisk(folder));
    expectCopyFailure(folder, QStringLiteral("\n\nThe disk is full."));
    EXPECT_EQ(testfiles::readFile(folder + "/tmpRom.bin"), kOlder);
    EXPECT_EQ(testfiles::readFile(folder + "/other.bin"), kOlder);
}

// Another program holds its lock on the working copy for longer than a
// write waits (as a copy of this program on another machine that shares the
// folder would while it writes).
TEST_F(HandOverWriteFailure, AnotherWriterThatDoesNotFinishIsSaid)
{
    const std::string folder = work.path().toStdString();
    ASSERT_NO_FATAL_FAILURE(putFiles(folder));
    const fileio::FileDescriptor held(::open((folder + "/tmpRom.bin").c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock { };
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(held.get(), F_OFD_SETLK, &lock), 0);
    expectCopyFailure(folder, QStringLiteral("\n\nOne of the files is being written by another program."));
    EXPECT_EQ(testfiles::readFile(folder + "/tmpRom.bin"), kOlder);
}
