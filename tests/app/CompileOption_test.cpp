/*
 * Tests the compile-mode dialog: its design texts, sizes and the components the translation sees.
 * SelectCompileMode returns the chosen item only on OK and -1 on any other close. The choice stays
 * for the next opening, even after a cancel. The shipped language files translate its caption and
 * group title. The fixture points the program folder at a temporary folder, so language files are
 * read from there.
 */
#include "DialogAnswer.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"
#include "U_compileoption.h"
#include "Vexlar_unicode.h"

#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CompileOptionTest : public ::testing::Test {
protected:
    // The language files copied in later are found because the program folder is this test's
    // folder; TearDown clears it with an empty path.
    void SetUp() override { platform::setProgramFolderForTesting(folder.path()); }
    void TearDown() override { platform::setProgramFolderForTesting(QString()); }

    // Shows the dialog as the compile command does and answers it with action.
    int select(TfmCompileOption& dialog, const std::function<void()>& action)
    {
        // DialogAnswer runs action while the dialog is up; one showing and no forced close mean
        // action itself closed the dialog.
        DialogAnswer answer(&dialog, action);
        const int mode = SelectCompileMode(&dialog);
        EXPECT_EQ(answer.timesShown(), 1);
        EXPECT_FALSE(answer.forcedClose);
        return mode;
    }

    TestFolder folder;
    RecordingBoxes boxes;
};

TEST_F(CompileOptionTest, DesignTextsGeometryAndComponents)
{
    TfmCompileOption dialog;
    EXPECT_EQ(dialog.windowTitle(), "Compile Mode");
    EXPECT_EQ(dialog.size(), QSize(275, 190));
    EXPECT_EQ(dialog.font().family(), "Tahoma");
    EXPECT_EQ(dialog.font().pixelSize(), 11);

    EXPECT_EQ(dialog.rgMode->title(), " Compile Mode  ");
    EXPECT_EQ(dialog.rgMode->geometry(), QRect(40, 16, 185, 81));
    EXPECT_EQ(dialog.rgModeItems[0]->text(), "User File Sytem Image");
    EXPECT_EQ(dialog.rgModeItems[1]->text(), "Quilbo Image");
    // A fresh dialog starts on the first item.
    EXPECT_EQ(dialog.itemIndex(), 0);

    EXPECT_EQ(dialog.btOk->text(), "OK");
    EXPECT_EQ(dialog.btOk->geometry(), QRect(56, 116, 75, 25));
    // Being the default button is what lets Enter in the cases below act as OK.
    EXPECT_TRUE(dialog.btOk->isDefault());
    EXPECT_EQ(dialog.btCancel->text(), "Cancel");
    EXPECT_EQ(dialog.btCancel->geometry(), QRect(144, 116, 75, 25));

    // The translation sees these three, in this order, and never the items.
    const QList<platform::ComponentRecord>& list = dialog.components();
    // Only these three are listed, so the translation can never rename the two radio items.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, "rgMode");
    EXPECT_EQ(list[0].className, "TTntRadioGroup");
    EXPECT_EQ(list[1].name, "btOk");
    EXPECT_EQ(list[1].className, "TTntBitBtn");
    EXPECT_EQ(list[2].name, "btCancel");
    EXPECT_EQ(list[2].className, "TBitBtn");
}

TEST_F(CompileOptionTest, OnlyOkGivesTheChosenItem)
{
    // The cases share this one dialog, so a choice carries into the next case: Enter gives 1
    // because the case before picked the second item.
    TfmCompileOption dialog;
    QRadioButton* quilbo = dialog.rgModeItems[1];
    const struct Case {
        const char* name;
        std::function<void()> action;
        int mode;
        int modalResult;
    } cases[] = {
        { "OK on the first item", [&] { QTest::mouseClick(dialog.btOk, Qt::LeftButton); }, 0,
            TfmCompileOption::mrOk },
        { "Quilbo, then OK",
            [&] {
                QTest::mouseClick(quilbo, Qt::LeftButton);
                QTest::mouseClick(dialog.btOk, Qt::LeftButton);
            },
            1, TfmCompileOption::mrOk },
        { "Enter takes the default button", [&] { QTest::keyClick(&dialog, Qt::Key_Return); }, 1,
            TfmCompileOption::mrOk },
        { "Cancel", [&] { QTest::mouseClick(dialog.btCancel, Qt::LeftButton); }, -1,
            TfmCompileOption::mrCancel },
        { "Esc", [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }, -1, TfmCompileOption::mrCancel },
        { "close box", [&] { dialog.close(); }, -1, TfmCompileOption::mrCancel },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cancel, Esc and the close box all give -1 together with mrCancel, whatever item is
        // marked.
        EXPECT_EQ(select(dialog, c.action), c.mode);
        EXPECT_EQ(dialog.result(), c.modalResult);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(CompileOptionTest, ChoiceStaysForTheNextOpeningEvenWhenCancelled)
{
    TfmCompileOption dialog;
    EXPECT_EQ(select(dialog,
                  [&] {
                      QTest::mouseClick(dialog.rgModeItems[1], Qt::LeftButton);
                      QTest::keyClick(&dialog, Qt::Key_Escape);
                  }),
        -1);
    // Starts at -2, which is neither item nor -1, so the check fails if the action never runs.
    int shownWith = -2;
    EXPECT_EQ(select(dialog,
                  [&] {
                      shownWith = dialog.itemIndex();
                      QTest::mouseClick(dialog.btOk, Qt::LeftButton);
                  }),
        1);
    EXPECT_EQ(shownWith, 1);
}

// The shipped language files carry the dialog's caption, its group's title and
// its OK button; the items and the plain Cancel button keep their texts.
TEST_F(CompileOptionTest, ShippedLanguagesTranslateTheDialog)
{
    // ZORVANE_SOURCE_DIR is joined to the literal at compile time, so the copies come from the
    // source tree's language-files folder.
    for (const char* name : { "Language.mnu", "language.1", "language.2" })
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(ZORVANE_SOURCE_DIR "/language-files/") + name, folder.file(name)));

    const struct Case {
        const char* locale;
        const char* caption;
        const char* group;
    } cases[] = {
        { "en_US.UTF-8", "Compile Mode", " Compile Mode  " },
        { "de_DE.UTF-8", "Kompiliermodus", " Kompiliermodus  " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // LC_ALL is the first of the variables the user's locale is read from, so it outranks
        // LC_MESSAGES and LANG.
        ScopedEnv locale("LC_ALL", c.locale);
        // The manager is set up again for each locale before the dialog exists, so FormCreate
        // translates with that locale's language.
        LanguageManager.Initialize(QStringLiteral("CompileOptionTest"));
        TfmCompileOption dialog;
        dialog.FormCreate();
        EXPECT_EQ(dialog.windowTitle(), c.caption);
        EXPECT_EQ(dialog.rgMode->title(), c.group);
        EXPECT_EQ(dialog.btOk->text(), "OK");
        EXPECT_EQ(dialog.btCancel->text(), "Cancel");
        EXPECT_EQ(dialog.rgModeItems[0]->text(), "User File Sytem Image");
        EXPECT_EQ(dialog.rgModeItems[1]->text(), "Quilbo Image");
        EXPECT_EQ(dialog.font().family(), "Tahoma");
    }
    // Any box shown while loading or translating fails the test, and the failure prints their
    // texts joined with '|'.
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.texts().join('|').toStdString();
}

} // namespace
