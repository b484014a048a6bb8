/*
 * Tests how VexlarUnicode reads Language.mnu from the program folder to count languages, picks a
 * language number from the user store or from LANG, and answers GetText and fontName from the
 * chosen language.N file. Each case builds a fresh manager and calls Initialize with a per-test
 * key, so results come only from the test folder's files and that key's stored values.
 * RecordingBoxes collects the message boxes Initialize would show, so tests can check them.
 */
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"
#include "UserStore.h"
#include "Vexlar_unicode.h"

#include <gtest/gtest.h>

namespace {

// A description file with one section per given locale ID.
QByteArray menuFile(std::initializer_list<int> localeIds)
{
    // Sections are numbered from 1 in list order, so menuFile({1033, 1031}) gives
    // "[1]\nLocaleID=1033\n[2]\nLocaleID=1031\n".
    QByteArray text;
    int n = 1;
    for (int id : localeIds)
        text += "[" + QByteArray::number(n++) + "]\nLocaleID=" + QByteArray::number(id) + "\n";
    return text;
}

class LanguageListTest : public ::testing::Test {
protected:
    // Initialize looks for Language.mnu and the language.N files in the program folder, so each
    // test points it at its own temporary folder.
    void SetUp() override { platform::setProgramFolderForTesting(folder.path()); }
    void TearDown() override { platform::setProgramFolderForTesting(QString()); }

    // Every test uses its own application key, so stored numbers never leak between tests.
    QString appKey() const
    {
        return QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    TestFolder folder;
    RecordingBoxes boxes;
};

// Counting stops at the first section that is absent or has LocaleID 0, and never goes past 10.
// Sections 1, 2 and 4 give 2 because [3] is missing; a 0 in section 2 gives 1; twelve sections
// give 10; a section 1 without LocaleID gives 0.
TEST_F(LanguageListTest, LanguagesEndAtTheFirstMissingOrZeroLocaleAndAtTen)
{
    struct Case {
        QByteArray menu;
        int count;
    } cases[] = {
        { "[1]\nLocaleID=1033\n[2]\nLocaleID=1031\n[4]\nLocaleID=1036\n", 2 },
        { "[1]\nLocaleID=1033\n[2]\nLocaleID=0\n[3]\nLocaleID=1031\n", 1 },
        { menuFile({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }), 10 },
        { "[1]\nname=x\n", 0 },
    };
    for (const Case& c : cases) {
        folder.write("Language.mnu", c.menu);
        VexlarUnicode manager;
        manager.Initialize(appKey());
        EXPECT_EQ(manager.languageCount(), c.count) << c.menu.constData();
        // With no language counted, the number still falls back to 1 and the file to language.1.
        if (c.count == 0) {
            EXPECT_EQ(manager.languageNumber(), 1);
            EXPECT_EQ(manager.languageFile(), folder.file("language.1"));
        }
    }
    // A description file with no usable section is not an error: none of the rounds shows a box.
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(LanguageListTest, StoredNumberWinsOnlyWhenInRange)
{
    folder.write("Language.mnu", menuFile({ 1033, 1031 }));
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    // With two languages only the stored numbers 1 and 2 are used. The values 3, 0 and -1 are
    // ignored, and the LANG rule chooses instead, which gives 2 here.
    struct Case {
        int stored;
        int expected;
    } cases[] = { { 2, 2 }, { 1, 1 }, { 3, 2 }, { 0, 2 }, { -1, 2 } };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::userstore::writeInt(appKey(), "LanguageNumber", c.stored));
        VexlarUnicode manager;
        manager.Initialize(appKey());
        EXPECT_EQ(manager.languageNumber(), c.expected) << "stored " << c.stored;
    }
}

TEST_F(LanguageListTest, LocaleRuleTakesFirstMatchThenLastEnglishThenFirst)
{
    // de_DE matches sections 2 and 3 and takes the first. ja_JP matches nothing in its list, so
    // the last 1033 section wins (3, not 1). With neither a match nor a 1033 section, the first
    // section is taken. The C locale gives the 1033 section, 2.
    struct Case {
        const char* lang;
        std::initializer_list<int> ids;
        int expected;
    } cases[] = {
        { "de_DE.UTF-8", { 1033, 1031, 1031 }, 2 },
        { "ja_JP.UTF-8", { 1033, 1028, 1033 }, 3 },
        { "ja_JP.UTF-8", { 1031, 1036 }, 1 },
        { "C", { 1031, 1033 }, 2 },
    };
    int round = 0;
    for (const Case& c : cases) {
        folder.write("Language.mnu", menuFile(c.ids));
        ScopedEnv lang("LANG", c.lang);
        VexlarUnicode manager;
        // A new key each round ensures no stored number can override the LANG rule.
        manager.Initialize(appKey() + QString::number(round++));
        EXPECT_EQ(manager.languageNumber(), c.expected) << c.lang;
    }
}

// Initialize chooses language 1 here but writes nothing; the stored number comes from a menu
// choice.
TEST_F(LanguageListTest, ChoiceAtStartIsNotStored)
{
    folder.write("Language.mnu", menuFile({ 1033, 1031 }));
    VexlarUnicode manager;
    manager.Initialize(appKey());
    EXPECT_EQ(manager.languageNumber(), 1);
    EXPECT_FALSE(platform::userstore::readInt(appKey(), "LanguageNumber").has_value());
}

TEST_F(LanguageListTest, MissingDescriptionFileShowsOneBoxAndLeavesDefaults)
{
    // language.0 is written without any Language.mnu, so the test can see that lookups still read
    // language.0.
    folder.write("language.0", "[StringTable]\nfmMain.Ok=Fine\n[_Font]\nFontName=Verdana\n");
    VexlarUnicode manager;
    manager.Initialize(appKey());

    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].kind, RecordingBoxes::Box::Titled);
    EXPECT_EQ(boxes.boxes[0].text, "Language description file not Found");
    EXPECT_EQ(boxes.boxes[0].caption, "Language Load Error !");
    EXPECT_EQ(boxes.boxes[0].icon, platform::BoxIcon::None);
    EXPECT_EQ(manager.languageNumber(), 0);
    EXPECT_EQ(manager.languageCount(), 0);
    // The lookups read language.0, which a stray file may provide.
    EXPECT_EQ(manager.GetText("Process OK", "fmMain", "Ok"), "Fine");
    EXPECT_EQ(manager.fontName(), "Verdana");
    EXPECT_FALSE(platform::userstore::readInt(appKey(), "LanguageNumber").has_value());
}

TEST_F(LanguageListTest, GetTextGivesDefaultOnlyForMissingKeysAndCutsLongTexts)
{
    folder.write("Language.mnu", menuFile({ 1033 }));
    const QByteArray longText(1200, 'x');
    folder.write("language.1",
        "[StringTable]\nfmMain.Ok=Fertig\nfmMain.Error=\nfmMain.CommErr=" + longText
            + "\n[fmMain]\nfmMain.Start=wrong section\n");
    VexlarUnicode manager;
    manager.Initialize(appKey());

    // An empty value comes back empty and is not replaced by the default; only a key absent from
    // [StringTable] gives the default.
    EXPECT_EQ(manager.GetText("Process OK", "fmMain", "Ok"), "Fertig");
    EXPECT_EQ(manager.GetText("Error occured ", "fmMain", "Error"), "");
    // Lookups read form.name in [StringTable]. The same key in a section named after the form is
    // ignored, so the default is returned.
    EXPECT_EQ(manager.GetText("Start", "fmMain", "Start"), "Start");
    // Stored texts and defaults alike are cut from 1200 to 999 characters.
    EXPECT_EQ(manager.GetText("x", "fmMain", "CommErr"), QString(999, u'x'));
    EXPECT_EQ(manager.GetText(QString(1200, u'd'), "fmMain", "Missing"), QString(999, u'd'));
}

TEST_F(LanguageListTest, FontNameIsTahomaWhenTheFileNamesNone)
{
    folder.write("Language.mnu", menuFile({ 1033, 1031 }));
    // An empty FontName and a missing [_Font] section both give Tahoma.
    struct Case {
        QByteArray file;
        QString font;
    } cases[] = {
        { "[_Font]\nFontName=Verdana\n", "Verdana" },
        { "[_Font]\nFontName=\n", "Tahoma" },
        { "[StringTable]\n", "Tahoma" },
    };
    for (const Case& c : cases) {
        folder.write("language.1", c.file);
        VexlarUnicode manager;
        manager.Initialize(appKey());
        EXPECT_EQ(manager.fontName(), c.font);
        // currentSection reads _Font after Initialize even when the file has no such section, as
        // in the third case.
        EXPECT_EQ(manager.currentSection(), "_Font");
    }
}

} // namespace
