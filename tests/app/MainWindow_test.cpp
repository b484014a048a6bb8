#include "ProcessLocale.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"
#include "U_about.h"
#include "U_main.h"
#include "Vexlar_unicode.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

void expectModesOfCommandLines()
{
    struct Case {
        QStringList arguments;
        int mode;
    } cases[] = {
        { {}, kModeNormal },
        { { "/sys" }, kModeSystem },
        { { "/SYS" }, kModeSystem },
        { { "/Sys" }, kModeSystem },
        { { "/sys", "image.bin", "list.txt" }, kModeHandOver },
        { { "/SyS", "a", "b" }, kModeHandOver },
        { { "/email" }, kModeEmail },
        { { "/EMAIL" }, kModeEmail },
        { { "/sys", "image.bin" }, kModeNormal },
        { { "/sys", "a", "b", "c" }, kModeNormal },
        { { "/email", "x" }, kModeNormal },
        { { "/email", "a", "b" }, kModeNormal },
        { { "sys" }, kModeNormal },
        { { "/system" }, kModeNormal },
        { { "x", "/sys" }, kModeNormal },
        { { "" }, kModeNormal },
        // Only ASCII letters change case: look-alikes select nothing.
        { { "/\u017Fys" }, kModeNormal }, // long s
        { { "/\u017FYS" }, kModeNormal },
        { { "/\u017Fys", "a", "b" }, kModeNormal },
        { { "/EMA\u0130L" }, kModeNormal }, // Turkish dotted capital I
        { { "/emai\u0307l" }, kModeNormal },
        { { "/EMA\u0131L" }, kModeNormal }, // Turkish dotless small i
        { { "/EMAIL" }, kModeEmail },
        { { "/eMaIl" }, kModeEmail },
    };
    for (const Case& c : cases)
        EXPECT_EQ(operatingModeFor(c.arguments), c.mode) << c.arguments.join(' ').toStdString();
}

TEST(OperatingMode, CommandLineSelectsTheMode)
{
    expectModesOfCommandLines();
}

TEST(OperatingMode, CommandLineSelectsTheModeInTurkish)
{
    ZORVANE_IN_TURKISH_LOCALE(turkish);
    expectModesOfCommandLines();
}

// A main window made in a program folder of the test's own, with the
// language files that the test writes there.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setProgramFolderForTesting(folder.path()); }
    void TearDown() override
    {
        window.reset();
        platform::setProgramFolderForTesting(QString());
    }

    void writeGermanCaptions()
    {
        folder.write("Language.mnu", "[1]\nLocaleID=1033\n1=English\n");
        folder.write("language.1",
            "[_FormCaption]\nfmMain=Hauptfenster\n[StringTable]\nfmMain.WebTransfer=Webseiten\n");
    }

    TfmMain* create(const QStringList& arguments)
    {
        LanguageManager.Initialize(QStringLiteral("MainWindowTest"));
        window = std::make_unique<TfmMain>(arguments, EngineSettings { 0, 69, 1000 });
        window->FormCreate();
        return window.get();
    }

    TestFolder folder;
    RecordingBoxes boxes;
    std::unique_ptr<TfmMain> window;
};

TEST_F(MainWindowTest, ControlsAndCaptionFollowTheMode)
{
    writeGermanCaptions();
    struct Case {
        QStringList arguments;
        bool imageBox, drive, source, tool;
        QString caption;
    } cases[] = {
        { {}, true, false, true, true, "Hauptfenster" },
        { { "/sys" }, true, true, true, true, "Hauptfenster" },
        { { "/email" }, false, false, false, false, "E-mail Configuration Transfer" },
    };
    for (const Case& c : cases) {
        TfmMain* w = create(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(w->cbImageFile->isVisibleTo(w), c.imageBox);
        EXPECT_EQ(w->lbDrive->isVisibleTo(w), c.drive);
        EXPECT_EQ(w->cbDrive->isVisibleTo(w), c.drive);
        EXPECT_EQ(w->lbFile->isVisibleTo(w), c.source);
        EXPECT_EQ(w->edRootDirectory->isVisibleTo(w), c.source);
        EXPECT_EQ(w->btGetDirectory->isVisibleTo(w), c.source);
        EXPECT_EQ(w->miTool->menuAction()->isVisible(), c.tool);
        EXPECT_EQ(w->windowTitle(), c.caption);
        // Always visible: host, password, progress, Start.
        EXPECT_TRUE(w->edHost->isVisibleTo(w));
        EXPECT_TRUE(w->edPassword->isVisibleTo(w));
        EXPECT_TRUE(w->btStart->isVisibleTo(w));
        EXPECT_FALSE(w->lbTmoCnt->isVisibleTo(w));
        if (c.arguments.isEmpty() || c.arguments.first() == "/email") {
            EXPECT_EQ(w->cbDrive->currentIndex(), 0);
        }
    }
}

TEST_F(MainWindowTest, DesignCaptionsAndComponentList)
{
    TfmMain* w = create({});
    EXPECT_EQ(w->windowTitle(), "Zorvane");
    EXPECT_EQ(w->btStart->text(), "Start Download");
    EXPECT_EQ(w->edHost->text(), "192.168.2.33");
    EXPECT_EQ(w->edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->cbDrive->count(), 2);
    EXPECT_EQ(w->cbDrive->itemText(0), "User");
    EXPECT_EQ(w->cbDrive->itemText(1), "System");
    EXPECT_EQ(w->statusText(), "");

    // The translation sees the components under their names and classes.
    struct Expected {
        const char* name;
        const char* className;
    } expected[] = {
        { "lbTmoCnt", "TLabel" },
        { "lbHost", "TTntLabel" },
        { "edHost", "TEdit" },
        { "btGetDirectory", "TButton" },
        { "cbDrive", "TComboBox" },
        { "btStart", "TTntButton" },
        { "cbImageFile", "TTntCheckBox" },
        { "MainMenu2", "TTntMainMenu" },
        { "miLanguage", "TTntMenuItem" },
        { "miAbout", "TTntMenuItem" },
    };
    for (const Expected& e : expected) {
        const auto& list = w->components();
        const auto it
            = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.name == e.name; });
        ASSERT_NE(it, list.end()) << e.name;
        EXPECT_EQ(it->className, e.className) << e.name;
        EXPECT_EQ(it->object->objectName(), e.name);
    }
}

TEST_F(MainWindowTest, ProgressLabelGrowsToTheLeft)
{
    TfmMain* w = create({});
    w->setProgressCaption("0/1000 B");
    const QRect narrow = w->lbProgress->geometry();
    w->setProgressCaption("1000000/1000000 B");
    const QRect wide = w->lbProgress->geometry();
    EXPECT_EQ(narrow.right(), wide.right());
    EXPECT_LT(wide.left(), narrow.left());
}

TEST_F(MainWindowTest, AboutShowsTheVersionInEveryLanguage)
{
    folder.write("Language.mnu", "[1]\nLocaleID=1033\n1=English\n");
    folder.write(
        "language.1", "[fmAbout]\nlbVersion.Caption=V9\nbtOk.Caption=Fine\n[_FormCaption]\nfmAbout=Info\n");
    LanguageManager.Initialize(QStringLiteral("MainWindowTest"));
    TfmAbout about;
    about.TntFormCreate();
    EXPECT_EQ(about.lbVersion->text(), "V1.1 Build 121018");
    EXPECT_EQ(about.btOk->text(), "Fine");
    EXPECT_EQ(about.windowTitle(), "Info");
}

} // namespace
