#include "CreationWatch.h"
#include "DialogAnswer.h"
#include "FileScrambler.h"
#include "ImageBuilder.h"
#include "ImageNames.h"
#include "MainWindowControls.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "SourceFile.h"
#include "TestFolder.h"
#include "TransferEngine.h"
#include "U_compileoption.h"
#include "U_main.h"
#include "Vexlar_unicode.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr uint32_t kUserCapacity = 1792 * 1024;
constexpr uint32_t kSystemCapacity = 256 * 1024;

const QString kProcessing = QStringLiteral("File System Process ...");
const QString kErrProcess = QStringLiteral("Error occured while process file system!!");
const QString kError = QStringLiteral("Error occured ");
const QString kOk = QStringLiteral("Process OK");

// A main window in a program folder of the test's own, the compile-mode dialog
// the command shows, and a site to build: site/pages holds the pages, so the
// image lands in site/fsdata.bin.
class CompileCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setProgramFolderForTesting(program.path());
        site.write("pages/index.html", "<html>home</html>");
        site.write("pages/config.xml", "<config/>");
        site.write("pages/login.xml", "<login/>");
        site.write("pages/admin/login.xml", "<login/>");
        site.write("pages/admin/style.css", "body {}");
    }

    void TearDown() override
    {
        window.reset();
        platform::setProgramFolderForTesting(QString());
    }

    TfmMain* create(const QStringList& arguments)
    {
        LanguageManager.Initialize(QStringLiteral("CompileCommandTest"));
        window = std::make_unique<TfmMain>(arguments, EngineSettings { 0, 69, 1000 });
        window->FormCreate();
        dialog = window->createCompileOptionDialog();
        dialog->FormCreate();
        // The command works on a folder: the image box is unchecked.
        controls(*window).cbImageFile->setChecked(false);
        controls(*window).edRootDirectory->setText(site.file("pages"));
        boxes.boxes.clear();
        return window.get();
    }

    // Runs the command from its menu item; action answers the dialog if it opens.
    int compile(const std::function<void()>& action)
    {
        DialogAnswer answer(dialog, action);
        controls(*window).miCompile->trigger();
        EXPECT_FALSE(answer.forcedClose);
        return answer.timesShown();
    }

    std::function<void()> choose(int item)
    {
        return [this, item] {
            QTest::mouseClick(dialog->rgModeItems[item], Qt::LeftButton);
            QTest::mouseClick(dialog->btOk, Qt::LeftButton);
        };
    }

    std::function<void()> cancel()
    {
        return [this] { QTest::mouseClick(dialog->btCancel, Qt::LeftButton); };
    }

    std::string image() const { return site.file("fsdata.bin").toStdString(); }

    QString usageText(uint32_t capacity) const
    {
        const auto size = static_cast<uint32_t>(QFileInfo(site.file("fsdata.bin")).size());
        return QString::fromStdString(fsimage::buildUsageText(size, capacity));
    }

    // Every entry of the program's folder, so a temporary file left behind
    // shows; the settings file that a window writes when it goes aside.
    std::string programFiles(const QString& name = QString()) const
    {
        const QDir::Filters all = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
        QStringList names = QDir(program.file(name)).entryList(all, QDir::Name);
        names.removeAll(QStringLiteral("RedaVire.ini"));
        return names.join(' ').toStdString();
    }

    // Notes the status shown while each box is open in statusSeen.
    void watchStatusWhileBoxesOpen()
    {
        statusSeen.clear();
        boxes.whileOpen = [this](const RecordingBoxes::Box&) { statusSeen << window->statusText(); };
    }

    TestFolder program;
    TestFolder site;
    RecordingBoxes boxes;
    std::unique_ptr<TfmMain> window;
    TfmCompileOption* dialog = nullptr; // the window's own
    QStringList statusSeen;
};

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CompileCommandTest, NormalModeBuildsWithoutTheDialogForTheUserDrive)
{
    create({});
    const QString remembered = window->fileSystemRoot();
    watchStatusWhileBoxesOpen();
    EXPECT_EQ(compile(cancel()), 0);

    // Every page is in, config.xml and login.xml too.
    EXPECT_EQ(sorted(imageNames(image())),
        sorted({ "/index.html", "/config.xml", "/login.xml", "/admin/login.xml", "/admin/style.css" }));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].kind, RecordingBoxes::Box::Titled);
    EXPECT_EQ(boxes.boxes[0].text, usageText(kUserCapacity));
    EXPECT_EQ(statusSeen, QStringList { kProcessing });
    EXPECT_EQ(window->statusText(), kOk);
    EXPECT_EQ(programFiles(), "");
    // The folder typed into the edit box is built; it is not remembered.
    EXPECT_EQ(window->fileSystemRoot(), remembered);
}

TEST_F(CompileCommandTest, CancelledDialogBuildsNothingAndKeepsTheStatus)
{
    create({ "/sys" });
    const struct Case {
        const char* name;
        std::function<void()> action;
    } cases[] = {
        { "Cancel", cancel() },
        { "Esc", [this] { QTest::keyClick(dialog, Qt::Key_Escape); } },
        { "close box", [this] { dialog->close(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->setStatusText("before");
        EXPECT_EQ(compile(c.action), 1);
        EXPECT_FALSE(QFile::exists(site.file("fsdata.bin")));
        EXPECT_EQ(window->statusText(), "before");
        EXPECT_TRUE(boxes.boxes.isEmpty());
        EXPECT_EQ(programFiles(), "");
    }
}

TEST_F(CompileCommandTest, UserImageOnTheSystemDriveUsesItsCapacityAndMakesNoCopy)
{
    create({ "/sys" });
    controls(*window).cbDrive->setCurrentIndex(1);
    EXPECT_EQ(compile(choose(0)), 1);

    EXPECT_EQ(imageNames(image()).size(), 5u);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, usageText(kSystemCapacity));
    EXPECT_EQ(window->statusText(), kOk);
    EXPECT_EQ(programFiles(), "");
}

TEST_F(CompileCommandTest, QuilboImageLeavesOutTheSettingsAndReplacesTheScrambledCopy)
{
    program.write("Web.img", "an older copy");
    create({ "/sys" });
    controls(*window).cbDrive->setCurrentIndex(0);
    EXPECT_EQ(compile(choose(1)), 1);

    EXPECT_EQ(sorted(imageNames(image())), sorted({ "/index.html", "/admin/style.css" }));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, usageText(kUserCapacity));
    EXPECT_EQ(window->statusText(), kOk);

    // fsdata.bin stays plain; Web.img is its scrambled copy, and nothing else is left.
    const QByteArray plain = site.read("fsdata.bin");
    const QByteArray scrambled = program.read("Web.img");
    EXPECT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(programFiles(), "Web.img");
    ASSERT_TRUE(ScrambleFile(program.file("Web.img").toStdString()));
    EXPECT_EQ(program.read("Web.img"), plain);
}

TEST_F(CompileCommandTest, DialogOpensOnTheItemChosenBefore)
{
    create({ "/sys" });
    EXPECT_EQ(compile(choose(1)), 1);
    int shownWith = -2;
    EXPECT_EQ(compile([&] {
        shownWith = dialog->itemIndex();
        QTest::mouseClick(dialog->btOk, Qt::LeftButton);
    }),
        1);
    EXPECT_EQ(shownWith, 1);
    EXPECT_EQ(window->statusText(), kOk);
}

// The builder's own usage box, when it completed the image, comes first; then
// the warning box, shown while the status still says the build is under way;
// then the error status. An older Web.img is never touched.
TEST_F(CompileCommandTest, FailedBuildShowsTheBoxThenTheStatus)
{
    const struct Case {
        const char* name;
        QStringList arguments;
        int drive;
        int item;
        const char* root;
        QString usageTitle; // empty: the build stopped before the usage report
    } cases[] = {
        { "empty folder, normal mode", {}, 0, 0, "empty", "" },
        { "missing folder, Quilbo image", { "/sys" }, 0, 1, "missing", "" },
        { "too large for the System drive", { "/sys" }, 1, 0, "large", "File Size Error" },
        { "too large, Quilbo image", { "/sys" }, 1, 1, "large", "File Size Error" },
    };
    QDir(site.path()).mkdir("empty");
    site.write("large/big.bin", QByteArray(300 * 1024, 'x'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program.write("Web.img", "an older copy");
        create(c.arguments);
        controls(*window).cbDrive->setCurrentIndex(c.drive);
        controls(*window).edRootDirectory->setText(site.file(c.root));
        watchStatusWhileBoxesOpen();
        compile(choose(c.item));

        ASSERT_EQ(boxes.boxes.size(), c.usageTitle.isEmpty() ? 1 : 2);
        if (!c.usageTitle.isEmpty()) {
            EXPECT_EQ(boxes.boxes[0].caption, c.usageTitle);
            EXPECT_TRUE(boxes.boxes[0].text.endsWith("of available capacity(256 Kb)"));
        }
        EXPECT_EQ(boxes.boxes.last().text, kErrProcess);
        EXPECT_EQ(boxes.boxes.last().kind, RecordingBoxes::Box::Warning);
        EXPECT_EQ(boxes.boxes.last().caption, "");
        EXPECT_EQ(statusSeen.last(), kProcessing);
        EXPECT_EQ(window->statusText(), kError);
        EXPECT_FALSE(QFile::exists(site.file("fsdata.bin")));
        EXPECT_EQ(program.read("Web.img"), "an older copy");
        EXPECT_EQ(programFiles(), "Web.img");
    }
}

// An empty edit box names no folder: its image would land in the file
// system's root ("/../fsdata.bin"), so nothing is built or written there.
TEST_F(CompileCommandTest, EmptySourceBoxBuildsNothing)
{
    CreationWatch root("/");
    ASSERT_TRUE(root.watching());
    for (const QStringList& arguments : { QStringList {}, QStringList { "/sys" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        create(arguments);
        controls(*window).edRootDirectory->clear();
        watchStatusWhileBoxesOpen();
        compile(choose(1));

        EXPECT_EQ(boxes.texts(), QStringList { kErrProcess });
        EXPECT_EQ(statusSeen, QStringList { kProcessing });
        EXPECT_EQ(window->statusText(), kError);
        EXPECT_EQ(programFiles(), "");
    }
    EXPECT_FALSE(root.created("fsdata.bin"));
}

// The image is built, but "Web.img" cannot be written: reported as a failed
// build, with no temporary file left in the program's folder.
TEST_F(CompileCommandTest, FailedCopyIsReportedLikeAFailedBuild)
{
    // A folder in the way of the copy.
    program.write("Web.img/keep", "x");
    create({ "/sys" });
    EXPECT_EQ(compile(choose(1)), 1);
    EXPECT_EQ(boxes.texts(), (QStringList { usageText(kUserCapacity), kErrProcess }));
    EXPECT_EQ(window->statusText(), kError);
    EXPECT_EQ(programFiles(), "Web.img");
    EXPECT_EQ(programFiles("Web.img"), "keep");
    EXPECT_EQ(sorted(imageNames(image())), sorted({ "/index.html", "/admin/style.css" }));

    // A program folder that is gone.
    platform::setProgramFolderForTesting(program.file("gone/"));
    boxes.boxes.clear();
    EXPECT_EQ(compile(choose(1)), 1);
    EXPECT_EQ(boxes.texts(), (QStringList { usageText(kUserCapacity), kErrProcess }));
    EXPECT_EQ(window->statusText(), kError);
}

// Rebuilding the image that an upload is sending would change its bytes under
// the transfer; the command refuses like a build that cannot write its file.
TEST_F(CompileCommandTest, ImageBeingSentIsNotRebuilt)
{
    create({});
    controls(*window).edHost->setText("127.0.0.1");
    compile(cancel());
    ASSERT_EQ(window->statusText(), kOk);
    const QByteArray sent = site.read("fsdata.bin");
    window->engine().BeginTransfer(openSourceFile(site.file("fsdata.bin")));
    ASSERT_TRUE(window->engine().isRunning());

    site.write("pages/new.html", "<html>new</html>");
    boxes.boxes.clear();
    compile(cancel());
    EXPECT_EQ(boxes.texts(), QStringList { kErrProcess });
    EXPECT_EQ(window->statusText(), kError);
    EXPECT_EQ(site.read("fsdata.bin"), sent);

    // Another folder's image can be built meanwhile.
    TestFolder other;
    other.write("pages/a.html", "a");
    controls(*window).edRootDirectory->setText(other.file("pages"));
    boxes.boxes.clear();
    compile(cancel());
    EXPECT_EQ(window->statusText(), kOk);
    EXPECT_EQ(imageNames(other.file("fsdata.bin").toStdString()), std::vector<std::string> { "/a.html" });
    window->engine().StopTransfer();
}

TEST_F(CompileCommandTest, TextsComeFromTheCurrentLanguage)
{
    program.write("Language.mnu", "[1]\nLocaleID=1033\n1=Test\n");
    program.write("language.1",
        "[StringTable]\nfmMain.FileProcess=Building\nfmMain.ErrProcess=Build failed\n"
        "fmMain.Error=Failed\nfmMain.Ok=Built\n");
    create({});
    watchStatusWhileBoxesOpen();
    compile(cancel());
    EXPECT_EQ(statusSeen, QStringList { "Building" });
    EXPECT_EQ(window->statusText(), "Built");

    controls(*window).edRootDirectory->setText(site.file("missing"));
    boxes.boxes.clear();
    compile(cancel());
    EXPECT_EQ(boxes.texts(), QStringList { "Build failed" });
    EXPECT_EQ(window->statusText(), "Failed");
}

} // namespace
