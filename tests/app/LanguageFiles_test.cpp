/*
 * Checks the shipped language files against the windows that read them. The fixture copies every
 * file in the source tree's language-files folder into a fresh test folder and points the program
 * folder there until teardown, so reads and switches touch only the copies. translationKeys works
 * out, from each component's class, which keys a window's translation reads from its section. The
 * first test requires each shipped language to hold those keys plus the window captions, the font
 * name and the main window's string-table texts. The other tests switch language through the
 * Language menu and open the main window without the description file.
 */
#include "MainWindowControls.h"
#include "ProfileFile.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"
#include "U_about.h"
#include "U_compileoption.h"
#include "U_main.h"
#include "Vexlar_unicode.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

const QString kShipped = QStringLiteral(ZORVANE_SOURCE_DIR "/language-files/");
// Default for reads of absent keys, so a key that is missing is told apart from one that is
// present but empty.
const QString kMissing = QStringLiteral("\x01missing");

// The texts the main window asks for itself, all under "fmMain" in "StringTable".
const char* const kMainWindowTexts[]
    = { "Start", "Stop", "ErrProcess", "ErrImage", "ErrNoToot", "CommErr", "Format0", "OpenFileErr",
          "WebTransfer", "EmailTransfer", "RootDir", "RootImage", "FileProcess", "Error", "Ok" };

// The keys the translation reads in a window's section, by the classes of its components.
QStringList translationKeys(const platform::FormComponents& form)
{
    QStringList keys;
    for (const platform::ComponentRecord& component : form.components()) {
        // Unknown classes (-1), tree views and memos give no key; tool buttons give a Hint key,
        // combo boxes one N_ key per current item (a combo box cb with two items gives cb.N_0 and
        // cb.N_1), and every other class a Caption key.
        switch (VexlarUnicode::IndexOfClassName(component.className)) {
        case -1:
        case 10: // tree view
        case 11: // memo
            break;
        case 4: // tool button
            keys << component.name + QStringLiteral(".Hint");
            break;
        case 8: // combo box
            for (int k = 0; k < qobject_cast<QComboBox*>(component.object)->count(); ++k)
                keys << component.name + QStringLiteral(".N_") + QString::number(k);
            break;
        default:
            keys << component.name + QStringLiteral(".Caption");
        }
    }
    return keys;
}

// Reads the text a translation sets, by the widget's kind; any other kind, or a null object, gives
// an empty string and so fails the comparison.
QString captionOf(QObject* object)
{
    if (auto* label = qobject_cast<QLabel*>(object))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return button->text();
    if (auto* action = qobject_cast<QAction*>(object))
        return action->text();
    if (auto* group = qobject_cast<QGroupBox*>(object))
        return group->title();
    return QString();
}

// The shipped language files in a program folder of the test's own.
class ShippedLanguagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends setup at the first failed copy and gtest then skips the test
        // body; the failing file's name is printed.
        for (const QString& name : QDir(kShipped).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(kShipped + name, folder.file(name))) << name.toStdString();
        platform::setProgramFolderForTesting(folder.path());
    }
    // Clearing the override keeps later tests from reading this fixture's folder.
    void TearDown() override { platform::setProgramFolderForTesting(QString()); }

    static QString appKey()
    {
        // A key named after the current test keeps each test's stored language choice apart from
        // the others.
        return QStringLiteral("LanguageFilesTest_")
            + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    QString text(int language, const QString& section, const QString& key) const
    {
        // The file name carries the language number, so language 2 is read from language.2.
        return platform::profile::readString(
            folder.file(QStringLiteral("language.%1").arg(language)), section, key, kMissing, 1000);
    }

    // Every translated caption of the window and its own caption are the file's texts.
    void expectTranslated(
        const platform::FormComponents& form, int language, const QStringList& skip = {}) const
    {
        SCOPED_TRACE(form.formName().toStdString() + " in language " + std::to_string(language));
        EXPECT_EQ(form.formWidget()->windowTitle(), text(language, "_FormCaption", form.formName()));
        for (const QString& key : translationKeys(form)) {
            // The component name is the part before the first dot, so "btOk.Caption" is checked
            // against btOk.
            const QString name = key.section(u'.', 0, 0);
            if (skip.contains(name))
                continue;
            EXPECT_EQ(captionOf(form.component(name)), text(language, form.formName(), key))
                << key.toStdString();
        }
        EXPECT_EQ(form.formWidget()->font().family(), text(language, "_Font", "FontName"));
    }

    TestFolder folder;
    RecordingBoxes boxes;
};

TEST_F(ShippedLanguagesTest, EveryLanguageHoldsEveryTextTheWindowsLookUp)
{
    const TfmMain main({}, EngineSettings { 0, 69, 1000 });
    const TfmAbout about;
    const TfmCompileOption compile;
    // The components each window has translated.
    EXPECT_EQ(translationKeys(main),
        QStringList({ "lbHost.Caption", "lbFile.Caption", "lbPassword.Caption", "lbDrive.Caption",
            "btStart.Caption", "cbImageFile.Caption", "miFile.Caption", "miExit.Caption", "miTool.Caption",
            "miCompile.Caption", "miOption.Caption", "miLanguage.Caption", "miAbout.Caption" }));
    EXPECT_EQ(translationKeys(about), QStringList({ "btOk.Caption" }));
    EXPECT_EQ(translationKeys(compile), QStringList({ "rgMode.Caption", "btOk.Caption" }));

    const QString menu = folder.file("Language.mnu");
    const int count = 2;
    // Section "3" has no LocaleID, so the menu describes no language beyond the two checked below.
    ASSERT_EQ(platform::profile::readInt(menu, "3", "LocaleID", 0), 0);
    for (int language = 1; language <= count; ++language) {
        SCOPED_TRACE("language " + std::to_string(language));
        EXPECT_NE(platform::profile::readInt(menu, QString::number(language), "LocaleID", 0), 0);
        for (int name = 1; name <= count; ++name) {
            // Each language's section must name every language, keyed 1 to count.
            const QString shown = platform::profile::readString(
                menu, QString::number(language), QString::number(name), kMissing, 1000);
            EXPECT_FALSE(shown.isEmpty() || shown == kMissing) << "name " << name;
        }
        struct Lookup {
            QString section;
            QString key;
        };
        // Every lookup a window makes in this language: the font, each window's caption and
        // component keys, and the main window's string-table texts under "fmMain.".
        QList<Lookup> lookups { { "_Font", "FontName" } };
        for (const platform::FormComponents* form :
            std::initializer_list<const platform::FormComponents*> { &main, &about, &compile }) {
            lookups.append({ "_FormCaption", form->formName() });
            for (const QString& key : translationKeys(*form))
                lookups.append({ form->formName(), key });
        }
        for (const char* key : kMainWindowTexts)
            lookups.append({ "StringTable", QStringLiteral("fmMain.") + QLatin1String(key) });
        for (const Lookup& lookup : lookups) {
            const QString found = text(language, lookup.section, lookup.key);
            EXPECT_FALSE(found.isEmpty() || found == kMissing)
                << lookup.section.toStdString() << " " << lookup.key.toStdString();
        }
    }
    // The English texts are the windows' own defaults.
    EXPECT_EQ(text(1, "StringTable", "fmMain.Error"), "Error occured ");
    EXPECT_EQ(text(1, "fmCompileOption", "rgMode.Caption"), compile.rgMode->title());
    EXPECT_EQ(text(1, "fmMain", "btStart.Caption"), controls(main).btStart->text());
}

TEST_F(ShippedLanguagesTest, LanguageMenuSwitchesAllThreeWindows)
{
    LanguageManager.Initialize(appKey());
    // With a fresh key no choice is stored yet, and the assert shows language 1 is then taken.
    ASSERT_EQ(LanguageManager.languageNumber(), 1);
    TfmMain main({}, EngineSettings { 0, 69, 1000 });
    main.FormCreate();
    auto* about = new TfmAbout(&main);
    about->TntFormCreate();
    auto* compile = new TfmCompileOption(&main);
    compile->FormCreate();

    // The main window chose lbFile's caption itself after its translation.
    expectTranslated(main, 1, { "lbFile" });
    // lbFile shows the RootDir string-table text instead of its section's caption, which is why it
    // is skipped above.
    EXPECT_EQ(controls(main).lbFile->text(), text(1, "StringTable", "fmMain.RootDir"));
    expectTranslated(*about, 1);
    expectTranslated(*compile, 1);

    const QList<QAction*> items = controls(main).miLanguage->menu()->actions();
    // The Language menu holds one action per described language, in menu order; the second one
    // selects language 2.
    ASSERT_EQ(items.size(), 2);
    items[1]->trigger();
    EXPECT_EQ(LanguageManager.languageNumber(), 2);
    for (const platform::FormComponents* form :
        std::initializer_list<const platform::FormComponents*> { &main, about, compile })
        expectTranslated(*form, 2);
    // Shows language 2 differs from English here, so the checks above do not pass on unchanged
    // texts.
    EXPECT_NE(controls(main).lbHost->text(), text(1, "fmMain", "lbHost.Caption"));
    // The item names are read from the active language's section, so under language 2 the first
    // item reads "Englisch" and switches back to "English" below.
    EXPECT_EQ(items[0]->text(), "Englisch");
    EXPECT_EQ(items[1]->text(), "Deutsch");
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    // The radio group's items and the plain controls keep their design texts.
    EXPECT_EQ(compile->rgModeItems[0]->text(), "User File Sytem Image");
    EXPECT_EQ(compile->rgModeItems[1]->text(), "Quilbo Image");
    EXPECT_EQ(compile->btCancel->text(), "Cancel");
    EXPECT_EQ(controls(main).cbDrive->itemText(0), "User");

    items[0]->trigger();
    for (const platform::FormComponents* form :
        std::initializer_list<const platform::FormComponents*> { &main, about, compile })
        expectTranslated(*form, 1);
    EXPECT_EQ(items[0]->text(), "English");
    // No message box was shown during creation or either switch.
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(ShippedLanguagesTest, WithoutTheDescriptionFileTheWindowStillOpens)
{
    ASSERT_TRUE(QFile::remove(folder.file("Language.mnu")));
    LanguageManager.Initialize(appKey());
    // Initialize reports the missing description file in one box and does not stop there.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Language description file not Found");

    TfmMain main({ "/sys" }, EngineSettings { 0, 69, 1000 });
    main.FormCreate();
    // No language items: the Language item lists nothing (it has no popup at all).
    const QMenu* languages = controls(main).miLanguage->menu();
    EXPECT_TRUE(!languages || languages->actions().isEmpty());
    // Without any language the controls keep their design texts, and "/sys" still selects system
    // mode with the drive box shown.
    EXPECT_EQ(controls(main).lbHost->text(), "Host IP:");
    EXPECT_EQ(main.operatingMode(), kModeSystem);
    EXPECT_TRUE(controls(main).cbDrive->isVisibleTo(&main));
    main.show();
    EXPECT_TRUE(main.isVisible());
}

} // namespace
