/*
 * Tests the main window without showing it: which operating mode a command line selects, which
 * controls and title each mode shows, the design names, classes, geometry and tab order of its
 * components, how the progress label grows, and the about box's version text.
 * expectModesOfCommandLines holds one table of command lines and runs it twice, once in the
 * process's own locale and once in a Turkish one. The fixture points the program folder at a test
 * folder, where tests may write language files before create(). create() initializes
 * LanguageManager, builds a TfmMain and calls FormCreate in that order. TearDown destroys the
 * window before it clears the folder override.
 */
#include "MainWindowControls.h"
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

// The table's rule: "/sys" in any ASCII case, alone, gives system mode, and with exactly two more
// arguments gives hand-over mode; "/email" alone gives e-mail mode; any other count, position or
// spelling gives normal mode.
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
    // Each failure message carries the case's arguments joined by spaces, so the failing row can
    // be found.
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

    // Writes a language menu with one English entry and a language.1 file that translates the main
    // form's caption and one string.
    void writeGermanCaptions()
    {
        folder.write("Language.mnu", "[1]\nLocaleID=1033\n1=English\n");
        folder.write("language.1",
            "[_FormCaption]\nfmMain=Hauptfenster\n[StringTable]\nfmMain.WebTransfer=Webseiten\n");
    }

    TfmMain* create(const QStringList& arguments)
    {
        LanguageManager.Initialize(QStringLiteral("MainWindowTest"));
        // Unlike the upload tests, local port 0 is passed here, so each window binds whatever port
        // the engine is given for 0.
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
    // The files are written once, before the loop, so each window built in the loop reads the same
    // translations.
    writeGermanCaptions();
    // Each case gives the expected visibility of the image box, of the drive label and box, of the
    // source-folder controls and of the Tool menu, together with the expected title.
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
        // Each create() replaces the window, so the previous case's window is destroyed before the
        // next one is checked.
        TfmMain* w = create(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // isVisibleTo(w) judges visibility relative to the window, so the checks hold although the
        // window is never shown.
        EXPECT_EQ(controls(*w).cbImageFile->isVisibleTo(w), c.imageBox);
        EXPECT_EQ(controls(*w).lbDrive->isVisibleTo(w), c.drive);
        EXPECT_EQ(controls(*w).cbDrive->isVisibleTo(w), c.drive);
        EXPECT_EQ(controls(*w).lbFile->isVisibleTo(w), c.source);
        EXPECT_EQ(controls(*w).edRootDirectory->isVisibleTo(w), c.source);
        EXPECT_EQ(controls(*w).btGetDirectory->isVisibleTo(w), c.source);
        // miTool is checked with isVisible() alone; it has no isVisibleTo(w) check like the
        // widgets above.
        EXPECT_EQ(controls(*w).miTool->isVisible(), c.tool);
        EXPECT_EQ(w->windowTitle(), c.caption);
        // Always visible: host, password, progress, Start.
        EXPECT_TRUE(controls(*w).edHost->isVisibleTo(w));
        EXPECT_TRUE(controls(*w).edPassword->isVisibleTo(w));
        EXPECT_TRUE(controls(*w).btStart->isVisibleTo(w));
        EXPECT_FALSE(controls(*w).lbTmoCnt->isVisibleTo(w));
        // Only the normal and e-mail cases check the drive box's index; the "/sys" case is left
        // out.
        if (c.arguments.isEmpty() || c.arguments.first() == "/email") {
            EXPECT_EQ(controls(*w).cbDrive->currentIndex(), 0);
        }
    }
}

TEST_F(MainWindowTest, DesignCaptionsAndComponentList)
{
    // No language files are written here, so every caption is the design text.
    TfmMain* w = create({});
    EXPECT_EQ(w->windowTitle(), "Zorvane");
    EXPECT_EQ(controls(*w).btStart->text(), "Start Download");
    EXPECT_EQ(controls(*w).edHost->text(), "192.168.2.33");
    EXPECT_EQ(controls(*w).edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(controls(*w).cbDrive->count(), 2);
    EXPECT_EQ(controls(*w).cbDrive->itemText(0), "User");
    EXPECT_EQ(controls(*w).cbDrive->itemText(1), "System");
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
        // components() yields records of name, design class name and object, and the lookup goes
        // by name.
        const auto& list = w->components();
        const auto it
            = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.name == e.name; });
        ASSERT_NE(it, list.end()) << e.name;
        // className is the design class, such as TTntButton, not the Qt class, and the object must
        // carry the same name as its record.
        EXPECT_EQ(it->className, e.className) << e.name;
        EXPECT_EQ(it->object->objectName(), e.name);
    }
}

TEST_F(MainWindowTest, ComponentsAsDesigned)
{
    TfmMain* w = create({});
    // Right-aligned labels may grow to the left for their text; the rest keep
    // their design geometry.
    enum Placing { Fixed, RightAnchored, Bottom };
    // Fixed widgets keep their exact design rectangle, RightAnchored labels keep their right edge,
    // top and height, and Bottom is the status bar, of which only the height is fixed.
    const struct {
        const char* name;
        const char* className;
        const char* qtClass;
        QRect design;
        Placing placing;
        const char* caption;
    } expected[] = {
        { "lbTmoCnt", "TLabel", "QLabel", { 140, 164, 7, 16 }, Fixed, "0" },
        { "lbProgress", "TLabel", "QLabel", { 532, 128, 4, 16 }, RightAnchored, "" },
        { "lbHost", "TTntLabel", "QLabel", { 70, 24, 45, 16 }, RightAnchored, "Host IP:" },
        { "lbFile", "TTntLabel", "QLabel", { 17, 61, 100, 16 }, RightAnchored, "File System Root:" },
        { "lbPassword", "TTntLabel", "QLabel", { 56, 93, 60, 16 }, RightAnchored, "Password:" },
        { "lbDrive", "TTntLabel", "QLabel", { 376, 92, 34, 16 }, RightAnchored, "Drive:" },
        { "edHost", "TEdit", "QLineEdit", { 120, 21, 169, 24 }, Fixed, "192.168.2.33" },
        { "edRootDirectory", "TEdit", "QLineEdit", { 121, 56, 376, 24 }, Fixed, "/" },
        { "btGetDirectory", "TButton", "QPushButton", { 505, 53, 23, 25 }, Fixed, ".." },
        { "pbProgress", "TProgressBar", "QProgressBar", { 122, 128, 313, 17 }, Fixed, nullptr },
        { "sbStatus", "TStatusBar", "QStatusBar", { 0, 0, 546, 24 }, Bottom, nullptr },
        { "edPassword", "TEdit", "QLineEdit", { 121, 88, 216, 24 }, Fixed, "" },
        { "cbDrive", "TComboBox", "QComboBox", { 416, 88, 81, 24 }, Fixed, nullptr },
        { "btStart", "TTntButton", "QPushButton", { 232, 168, 113, 25 }, Fixed, "Start Download" },
        { "cbImageFile", "TTntCheckBox", "QCheckBox", { 328, 24, 137, 17 }, Fixed, "Image File Transfer" },
    };
    const auto& list = w->components();
    // The list may hold more entries than the table, such as menus, but the table's entries must
    // come first and in order.
    ASSERT_GE(list.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        // Creation order is the component list's order.
        EXPECT_EQ(list[qsizetype(i)].name, e.name);
        EXPECT_EQ(list[qsizetype(i)].className, e.className);
        auto* widget = qobject_cast<QWidget*>(list[qsizetype(i)].object);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget, w->findChild<QWidget*>(e.name));
        // The widget's Qt class, such as QLabel for a TLabel, is checked as well.
        EXPECT_STREQ(widget->metaObject()->className(), e.qtClass);
        const QRect g = widget->geometry();
        switch (e.placing) {
        case Fixed:
            EXPECT_EQ(g, e.design);
            break;
        case RightAnchored:
            EXPECT_EQ(g.right(), e.design.right());
            EXPECT_EQ(g.top(), e.design.top());
            EXPECT_EQ(g.height(), e.design.height());
            // A right-anchored label may only grow: for "Host IP:" the right edge stays at 70 + 45
            // - 1 = 114 whatever its width.
            EXPECT_GE(g.width(), e.design.width());
            break;
        case Bottom:
            // A status bar's position depends on the window's size, so only its height and its
            // place as the window's status bar are compared.
            EXPECT_EQ(widget->height(), e.design.height());
            EXPECT_EQ(w->statusBar(), widget);
            break;
        }
        // Widgets with a null caption, the progress bar, status bar and drive box, have no text
        // property to compare.
        if (e.caption) {
            EXPECT_EQ(widget->property("text").toString(), e.caption);
        }
    }
    const MainWindowControls c(*w);
    EXPECT_EQ(c.cbDrive->currentIndex(), 0);
    // The bar runs from 0 to 100 and starts empty.
    EXPECT_EQ(c.pbProgress->minimum(), 0);
    EXPECT_EQ(c.pbProgress->maximum(), 100);
    EXPECT_EQ(c.pbProgress->value(), 0);

    // The tab chain as designed; the drive box's own edit field sits inside it.
    const QList<QWidget*> tabOrder { c.edHost, c.edRootDirectory, c.btGetDirectory, c.pbProgress,
        c.edPassword, c.cbDrive, c.btStart, c.cbImageFile };
    // Walks the focus chain from edHost and keeps each listed widget the first time it appears,
    // skipping unlisted ones such as the drive box's edit field.
    QList<QWidget*> chain;
    QWidget* next = c.edHost;
    // The 100-step bound ends the walk if the chain cycles without reaching every listed widget,
    // so the test fails rather than hangs.
    for (int i = 0; i < 100 && chain.size() < tabOrder.size(); ++i, next = next->nextInFocusChain()) {
        if (tabOrder.contains(next) && !chain.contains(next))
            chain.append(next);
    }
    EXPECT_EQ(chain, tabOrder);
}

TEST_F(MainWindowTest, ProgressLabelGrowsToTheLeft)
{
    TfmMain* w = create({});
    // A short caption, then a long one: the label must keep its right edge and move its left edge
    // further left.
    w->setProgressCaption("0/1000 B");
    const QRect narrow = controls(*w).lbProgress->geometry();
    w->setProgressCaption("1000000/1000000 B");
    const QRect wide = controls(*w).lbProgress->geometry();
    EXPECT_EQ(narrow.right(), wide.right());
    EXPECT_LT(wide.left(), narrow.left());
}

TEST_F(MainWindowTest, AboutShowsTheVersionInEveryLanguage)
{
    folder.write("Language.mnu", "[1]\nLocaleID=1033\n1=English\n");
    // The language file translates the version label, the OK button and the about box's title.
    folder.write(
        "language.1", "[fmAbout]\nlbVersion.Caption=V9\nbtOk.Caption=Fine\n[_FormCaption]\nfmAbout=Info\n");
    LanguageManager.Initialize(QStringLiteral("MainWindowTest"));
    TfmAbout about;
    about.TntFormCreate();
    // The version label keeps its built-in text although language.1 gives "V9"; only the button
    // and the title take the translation.
    EXPECT_EQ(about.lbVersion->text(), "V1.1 Build 121018");
    EXPECT_EQ(about.btOk->text(), "Fine");
    EXPECT_EQ(about.windowTitle(), "Info");
}

} // namespace
