/*
 * Tests the language menu. BuildLanguageMenu fills a form's miMenu with one checkable action per
 * language. TranslateForm sets window captions from [_FormCaption] and the menu title from the
 * form's own section. Triggering an action switches language: it stores LanguageNumber, loads the
 * new language.N file and font, and retranslates every form given to TranslateForm, including
 * forms without the menu. Action captions come from the Language.mnu section of the current
 * language, and each action's data holds the zero-based language index.
 */
#include "LanguageFixture.h"
#include "TranslationForm.h"
#include "UserStore.h"
#include "Vexlar_unicode.h"

#include <QDir>
#include <QMenu>
#include <QStandardPaths>

namespace {

// Three languages; every section names all three in its own language.
const QByteArray kThreeLanguages = "[1]\nLocaleID=1033\n1=English\n2=German\n3=French\n"
                                   "[2]\nLocaleID=1031\n1=Englisch\n2=Deutsch\n3=Franzoesisch\n"
                                   "[3]\nLocaleID=1036\n1=Anglais\n2=Allemand\n3=Francais\n";

// One menu action as the tests compare it: caption, data as int (0 for language 1) and checked
// state.
struct Item {
    QString text;
    int tag;
    bool checked;
    bool operator==(const Item&) const = default;
};

// Lets gtest print mismatching Items readably.
std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << '{' << item.text.toStdString() << ", " << item.tag << ", " << item.checked << '}';
}

std::vector<Item> itemsOf(const QMenu& menu)
{
    std::vector<Item> items;
    for (QAction* action : menu.actions())
        items.push_back({ action->text(), action->data().toInt(), action->isChecked() });
    return items;
}

// Records the windows whose caption changes, in order.
class CaptionLog : public QObject {
public:
    // Returning false lets the event still reach the form. Only WindowTitleChange events are
    // logged, by objectName.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowTitleChange)
            names << watched->objectName();
        return false;
    }
    QStringList names;
};

class LanguageMenuTest : public LanguageFixture {
protected:
    // Language n's file names the forms' captions and the menu item's caption in language n.
    void writeLanguageFiles(int count)
    {
        // For n = 2 this writes language.2 with font Font2, captions A2, B2 and C2, and menu title
        // Language2, so each visible text shows which file was applied.
        for (int n = 1; n <= count; ++n) {
            const QByteArray number = QByteArray::number(n);
            folder.write("language." + number,
                "[_Font]\nFontName=Font" + number + "\n[_FormCaption]\nfmA=A" + number + "\nfmB=B" + number
                    + "\nfmC=C" + number + "\n[fmA]\nmiMenu.Caption=Language" + number + "\n");
        }
    }

    void storeLanguage(int number)
    {
        ASSERT_TRUE(platform::userstore::writeInt(appKey(), QStringLiteral("LanguageNumber"), number));
    }

    std::optional<int> storedLanguage() const
    {
        return platform::userstore::readInt(appKey(), QStringLiteral("LanguageNumber"));
    }
};

TEST_F(LanguageMenuTest, OneCheckedItemPerLanguageAndAClickSwitchesEverything)
{
    folder.write("Language.mnu", kThreeLanguages);
    writeLanguageFiles(3);
    storeLanguage(2);
    VexlarUnicode manager;
    manager.Initialize(appKey());
    TranslationForm a(QStringLiteral("fmA"));
    TranslationForm b(QStringLiteral("fmB"));
    TranslationForm c(QStringLiteral("fmC"));
    manager.BuildLanguageMenu(a.miMenu);
    for (TranslationForm* form : { &a, &b, &c })
        manager.TranslateForm(form);

    // With 2 stored, the captions come from section [2] of Language.mnu, and the action with tag 1
    // is checked.
    const std::vector<Item> german { { "Englisch", 0, false }, { "Deutsch", 1, true },
        { "Franzoesisch", 2, false } };
    EXPECT_EQ(itemsOf(*a.miMenu), german);
    // The menu is attached to its own item's action, so the item opens it as a popup; the empty
    // case below differs.
    EXPECT_EQ(a.miMenu->menuAction()->menu(), a.miMenu);
    EXPECT_EQ(a.miMenu->title(), "Language2");
    EXPECT_EQ(a.windowTitle(), "A2");

    // The log is installed after the first translation, so it records only the retitling the click
    // causes, in the order the forms were created and translated.
    CaptionLog log;
    for (TranslationForm* form : { &a, &b, &c })
        form->installEventFilter(&log);
    a.miMenu->actions().at(0)->trigger();

    EXPECT_EQ(manager.languageNumber(), 1);
    EXPECT_EQ(storedLanguage(), 1);
    EXPECT_EQ(manager.languageFile(), folder.file("language.1"));
    EXPECT_EQ(manager.fontName(), "Font1");
    EXPECT_EQ(log.names, QStringList({ "fmA", "fmB", "fmC" }));
    EXPECT_EQ(b.windowTitle(), "B1");
    // Child widgets of a form get the new font as well.
    EXPECT_EQ(c.btButton->font().family(), "Font1");
    const std::vector<Item> english { { "English", 0, true }, { "German", 1, false },
        { "French", 2, false } };
    EXPECT_EQ(itemsOf(*a.miMenu), english);
    // The menu item's own caption comes from the form's section; its language
    // items keep the names the description file gives them.
    EXPECT_EQ(a.miMenu->title(), "Language1");
    // Applying the current language again leaves the items unchanged.
    manager.ApplyLanguage(&a);
    EXPECT_EQ(itemsOf(*a.miMenu), english);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(LanguageMenuTest, ClickOnTheCurrentLanguageStoresAndTranslatesAgain)
{
    folder.write("Language.mnu", kThreeLanguages);
    writeLanguageFiles(3);
    VexlarUnicode manager;
    manager.Initialize(appKey());
    ASSERT_EQ(manager.languageNumber(), 1);
    EXPECT_FALSE(storedLanguage().has_value());
    TranslationForm a(QStringLiteral("fmA"));
    manager.BuildLanguageMenu(a.miMenu);
    manager.TranslateForm(&a);
    const std::vector<Item> before = itemsOf(*a.miMenu);

    a.setWindowTitle("changed by the window");
    // The click stores 1, though nothing was stored before, and restores the caption the window
    // had changed; the items and the check mark stay as they were.
    a.miMenu->actions().at(0)->trigger();

    EXPECT_EQ(storedLanguage(), 1);
    EXPECT_EQ(a.windowTitle(), "A1");
    EXPECT_EQ(itemsOf(*a.miMenu), before);
    EXPECT_TRUE(a.miMenu->actions().at(0)->isChecked());
}

TEST_F(LanguageMenuTest, MissingNamesGiveEmptyOrCutCaptionsThatStillSwitch)
{
    const QByteArray longName(1200, 'n');
    // Section 1 names language 2 with 1200 characters and has no name for language 3; section 3
    // has a LocaleID but no names.
    folder.write("Language.mnu",
        "[1]\nLocaleID=1033\n1=English\n2=" + longName + "\n[2]\nLocaleID=1031\n1=Englisch\n2=Deutsch\n"
            + "[3]\nLocaleID=1036\n");
    writeLanguageFiles(3);
    VexlarUnicode manager;
    manager.Initialize(appKey());
    TranslationForm a(QStringLiteral("fmA"));
    manager.BuildLanguageMenu(a.miMenu);
    manager.TranslateForm(&a);

    // Captions are cut to 999 characters, and a missing name gives an empty caption.
    const std::vector<Item> items { { "English", 0, true }, { QString(999, u'n'), 1, false },
        { "", 2, false } };
    EXPECT_EQ(itemsOf(*a.miMenu), items);

    // The third action still switches to language 3 although its caption is empty.
    a.miMenu->actions().at(2)->trigger();
    EXPECT_EQ(manager.languageNumber(), 3);
    EXPECT_EQ(manager.languageFile(), folder.file("language.3"));
    EXPECT_EQ(a.windowTitle(), "A3");
    // Section "3" names no language: every caption is empty now.
    const std::vector<Item> after { { "", 0, false }, { "", 1, false }, { "", 2, true } };
    EXPECT_EQ(itemsOf(*a.miMenu), after);
}

TEST_F(LanguageMenuTest, NoLanguagesGiveAnEmptyMenu)
{
    struct Case {
        const char* what;
        QByteArray menu; // empty: no description file
    } cases[] = {
        { "no description file", {} },
        { "no LocaleID in section 1", "[1]\n1=English\n[2]\nLocaleID=1031\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so each round first removes any description file.
        QFile::remove(folder.file("Language.mnu"));
        if (!c.menu.isEmpty())
            folder.write("Language.mnu", c.menu);
        VexlarUnicode manager;
        manager.Initialize(appKey());
        TranslationForm a(QStringLiteral("fmA"));
        manager.BuildLanguageMenu(a.miMenu);
        manager.TranslateForm(&a);
        EXPECT_TRUE(a.miMenu->actions().isEmpty());
        EXPECT_TRUE(manager.languageItems().isEmpty());
        // The item opens no empty popup and shows no submenu arrow.
        EXPECT_EQ(a.miMenu->menuAction()->menu(), nullptr);
        // No language.N file exists in this test, so the caption TranslationForm starts with and
        // the Tahoma font remain.
        EXPECT_EQ(a.windowTitle(), "Design Caption");
        EXPECT_EQ(a.font().family(), "Tahoma");
    }
}

TEST_F(LanguageMenuTest, FailedStoreLeavesTheWindowsAndTheMenuAsTheyWere)
{
    // A key that opens but refuses every write: the store's file is a read-only
    // file of the system, which not even root can write.
    if (!QFileInfo(QStringLiteral("/proc/version")).isFile())
        GTEST_SKIP() << "needs /proc/version";
    // The user store keeps this key in a .conf file at this path. Replacing that file with a link
    // to /proc/version makes every write to it fail.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Vexlar/AppLanguage/") + appKey() + QStringLiteral(".conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
    QFile::remove(store);
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/version"), store));

    folder.write("Language.mnu", kThreeLanguages);
    writeLanguageFiles(3);
    VexlarUnicode manager;
    manager.Initialize(appKey());
    ASSERT_EQ(manager.languageNumber(), 1);
    TranslationForm a(QStringLiteral("fmA"));
    manager.BuildLanguageMenu(a.miMenu);
    manager.TranslateForm(&a);
    const std::vector<Item> before = itemsOf(*a.miMenu);

    a.miMenu->actions().at(1)->trigger();
    // The link is removed at once, so the failure cannot reach other code using the same location.
    QFile::remove(store);

    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].kind, RecordingBoxes::Box::Exception);
    EXPECT_EQ(boxes.boxes[0].text, "Failed to set data for 'LanguageNumber'");
    // After the failed store, the number reads 2, while the file, font, caption and items stay
    // those of language 1.
    EXPECT_EQ(manager.languageNumber(), 2);
    EXPECT_EQ(manager.languageFile(), folder.file("language.1"));
    EXPECT_EQ(manager.fontName(), "Font1");
    EXPECT_EQ(a.windowTitle(), "A1");
    EXPECT_EQ(itemsOf(*a.miMenu), before);
}

} // namespace
