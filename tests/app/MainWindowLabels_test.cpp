// The main window's texts stay whole: labels fit their text in every mode and
// shipped language, the progress text never slides under the progress bar, and
// a language switch leaves the window's size alone.
#include "Application.h"
#include "FileScrambler.h"
#include "ImageBytes.h"
#include "MainWindowControls.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"
#include "TransferEngine.h"
#include "U_main.h"
#include "UserStore.h"
#include "Vexlar_unicode.h"

#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace imagebytes;

const QString kAppKey = QStringLiteral("MainWindowLabelsTest");

// The largest progress texts the engine can show: bytes below 64 KB, then KB
// up to the largest source it accepts.
QStringList largestProgressTexts()
{
    // Integer division, so a maximum that is not a whole number of KB is rounded down.
    const qint64 kb = TransferEngine::kMaxSourceSize / 1024;
    return { QStringLiteral("65535/65535 B"), QStringLiteral("%1/%1 KB").arg(kb) };
}

class MainWindowLabelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own program folder and starts with no terminate request left over
        // from another test.
        platform::setProgramFolderForTesting(program.path());
        platform::clearTerminateRequestForTesting();
    }
    void TearDown() override
    {
        // The window is destroyed first, while the program folder still points at this test's
        // folder.
        window.reset();
        platform::setProgramFolderForTesting(QString());
        platform::clearTerminateRequestForTesting();
    }

    // The language files the program ships, with the given language chosen.
    void useShippedLanguage(int number)
    {
        // Copies the description file and both language files from the source tree; an unreadable
        // one stops the helper at its ASSERT.
        for (const char* name : { "Language.mnu", "language.1", "language.2" }) {
            QFile shipped(QStringLiteral(ZORVANE_SOURCE_DIR "/language-files/") + QLatin1String(name));
            ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << name;
            program.write(QLatin1String(name), shipped.readAll());
        }
        // Stores the choice under kAppKey, where create's Initialize reads it.
        ASSERT_TRUE(platform::userstore::writeInt(kAppKey, QStringLiteral("LanguageNumber"), number));
    }

    // A handed-over image and list, for mode 2.
    QStringList handOverArguments()
    {
        const std::string index = "<html></html>";
        // An image holding a single /index.htm entry, scrambled in place, and a list naming page
        // a.htm on one line and its path /a.htm on the next.
        const QString image = work.write(QStringLiteral("image.bin"),
            QByteArray::fromStdString(
                header(8 + entrySize("/index.htm", index)) + entry(8, "/index.htm", index, 0)));
        EXPECT_TRUE(ScrambleFile(image.toStdString()));
        const QString page = work.write(QStringLiteral("a.htm"), "a");
        const QString list = work.write(QStringLiteral("list.txt"), (page + "\n/a.htm\n").toUtf8());
        return { QStringLiteral("/sys"), image, list };
    }

    TfmMain* create(const QStringList& arguments)
    {
        // The language manager is set up before the window is built, so the window is created with
        // the stored language.
        LanguageManager.Initialize(kAppKey);
        window = std::make_unique<TfmMain>(arguments, EngineSettings { 0, 69, 1000 });
        window->FormCreate();
        return window.get();
    }

    TestFolder program;
    TestFolder work;
    RecordingBoxes boxes;
    std::unique_ptr<TfmMain> window;
};

// Every shown label is as wide as its text and keeps its design's right edge.
void expectWholeLabels(TfmMain* w)
{
    struct Label {
        QLabel* label;
        int right;
    } labels[] = {
        { controls(*w).lbHost, 70 + 45 - 1 },
        { controls(*w).lbFile, 17 + 100 - 1 },
        { controls(*w).lbPassword, 56 + 60 - 1 },
        { controls(*w).lbDrive, 376 + 34 - 1 },
    };
    for (const Label& l : labels) {
        // Labels hidden in the current mode are skipped.
        if (!l.label->isVisible())
            continue;
        SCOPED_TRACE(l.label->objectName().toStdString() + " \"" + l.label->text().toStdString() + "\"");
        EXPECT_GE(l.label->width(), l.label->sizeHint().width());
        EXPECT_EQ(l.label->geometry().right(), l.right);
    }
}

TEST_F(MainWindowLabelsTest, LabelsFitTheirTextsOnceShownInEveryModeAndLanguage)
{
    for (int language : { 1, 2 }) {
        // Four argument lists, one per mode: none, "/sys", a handed-over image with its list, and
        // "/email".
        for (const QStringList& arguments :
            { QStringList(), QStringList { "/sys" }, handOverArguments(), QStringList { "/email" } }) {
            SCOPED_TRACE("language " + std::to_string(language) + ", mode "
                + std::to_string(operatingModeFor(arguments)));
            useShippedLanguage(language);
            TfmMain* w = create(arguments);
            // A mode whose setup failed would have asked to terminate, and the labels would then
            // be meaningless.
            ASSERT_FALSE(platform::terminateRequested());
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
            expectWholeLabels(w);
            // Destroys the window before the next pass rewrites the language files and builds a
            // new one.
            window.reset();
        }
    }
}

TEST_F(MainWindowLabelsTest, LargestProgressTextStaysClearOfTheBar)
{
    for (int language : { 1, 2 }) {
        SCOPED_TRACE("language " + std::to_string(language));
        useShippedLanguage(language);
        TfmMain* w = create({});
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QRect client = w->centralWidget()->rect();
        // Each largest text must fit its label entirely, lie right of the bar's right edge and
        // inside the client area, at the design's top and right edge.
        for (const QString& text : largestProgressTexts()) {
            SCOPED_TRACE(text.toStdString());
            w->setProgressCaption(text);
            const QRect label = controls(*w).lbProgress->geometry();
            EXPECT_GE(label.width(), controls(*w).lbProgress->sizeHint().width());
            EXPECT_GT(label.left(), controls(*w).pbProgress->geometry().right());
            EXPECT_TRUE(client.contains(label)) << label.x() << "," << label.width();
            EXPECT_EQ(label.top(), 128);
            EXPECT_EQ(label.right(), 532 + 4 - 1);
        }
        // A short text is still right-aligned at the design's right edge.
        w->setProgressCaption(QStringLiteral("0/1000 B"));
        // A short text leaves the label's right edge at the same design position, 536.
        EXPECT_EQ(controls(*w).lbProgress->geometry().right(), 532 + 4 - 1);
        window.reset();
    }
}

TEST_F(MainWindowLabelsTest, LanguageSwitchKeepsTheMenuBarAndTheWindowSize)
{
    // Minimal files whose two languages differ only in font, so any change in the menu bar or
    // window size comes from the font switch alone.
    program.write(
        "Language.mnu", "[1]\nLocaleID=1033\n1=English\n2=Mono\n[2]\nLocaleID=1031\n1=English\n2=Mono\n");
    program.write("language.1", "[_Font]\nFontName=Tahoma\n");
    program.write("language.2", "[_Font]\nFontName=DejaVu Sans Mono\n");
    ASSERT_TRUE(platform::userstore::writeInt(kAppKey, QStringLiteral("LanguageNumber"), 1));
    TfmMain* w = create({});
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QString barFamily = w->menuBar()->font().family();
    const int barHeight = w->menuBar()->sizeHint().height();
    const QSize size = w->size();

    ASSERT_EQ(LanguageManager.languageItems().size(), 2);
    for (int item : { 1, 0 }) {
        LanguageManager.LanguageItemClick(LanguageManager.languageItems()[item]);
        // Lets the events the switch posted be handled before the bar and window are measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(w->menuBar()->font().family(), barFamily);
        EXPECT_EQ(w->menuBar()->sizeHint().height(), barHeight);
        EXPECT_EQ(w->size(), size);
    }
    // After switching to item 1 and back to item 0 the window ends on language 1's font.
    EXPECT_EQ(w->font().family(), "Tahoma");
}

} // namespace
