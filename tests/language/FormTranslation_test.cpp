/*
 * Drives VexlarUnicode through TranslateForm and SwitchLanguage on a TranslationForm, with the
 * language list and language files written into the fixture's folder before the manager is
 * initialized. A language file holds a [_Font] FontName, a [_FormCaption] section keyed by form
 * name, and one section per form of Control.Property and Control.N_i item rows. The tests pin down
 * which control classes take which properties and that missing or empty values leave texts alone.
 * They also check that only the font family changes, how registered forms are kept and translated
 * again on a switch, and how IndexOfClassName matches class names.
 */
#include "LanguageFixture.h"
#include "ProcessLocale.h"
#include "TranslationForm.h"
#include "Vexlar_unicode.h"

#include <QApplication>
#include <memory>

namespace {

// Language.mnu has one section per language, giving its LocaleID and the names of every listed
// language as written in that language.
const QByteArray kOneLanguage = "[1]\nLocaleID=1033\n1=English\n";
const QByteArray kTwoLanguages = "[1]\nLocaleID=1033\n1=English\n2=German\n"
                                 "[2]\nLocaleID=1031\n1=Englisch\n2=Deutsch\n";

// The fixture supplies folder, boxes and appKey; this subclass only adds the initialize step.
class FormTranslationTest : public LanguageFixture {
protected:
    // Every test fills the folder before calling this, so the manager reads the files as written.
    void initialize(VexlarUnicode& manager) { manager.Initialize(appKey()); }
};

TEST_F(FormTranslationTest, EachClassGetsOnlyWhatItsRowNames)
{
    folder.write("Language.mnu", kOneLanguage);
    // Rows also name controls outside the matched classes and properties a class does not take, so
    // each expectation below checks whether a row was applied or ignored.
    folder.write("language.1", R"([_Font]
FontName=Verdana
[_FormCaption]
fmTest=Translated Caption
[fmTest]
lbLabel.Caption=Label T
lbLabel.Hint=label hint
lbInherit.Caption=Inherit T
lbPlain.Caption=Plain T
lbDerived.Caption=Derived T
btButton.Caption=Button T
btBitBtn.Caption=BitBtn T
btPlain.Caption=PlainButton T
miItem.Caption=Item T
miMenu.Caption=Menu T
tbTool.Caption=Tool T
tbTool.Hint=Tool hint T
cbCheck.Caption=Check T
rbRadio.Caption=Radio T
rgGroup.Caption=Group T
rgGroup.N_0=First T
rgGroupItem0.Caption=First T
gbBox.Caption=Box T
cbCombo.Caption=Combo T
cbCombo.N_0=item0 T
cbCombo.N_1=item1 T
cbCombo.N_2=item2 T
cbCombo.N_3=item3 T
cbEmpty.N_0=empty T
cbPlain.N_0=User T
cbPlain.N_1=System T
tvTree.Caption=Tree T
meMemo.Caption=Memo T
edInherit.Caption=Edit T
)");
    // TranslateForm both translates the form and registers it with the manager, as registeredForms
    // shows in later tests.
    VexlarUnicode manager;
    initialize(manager);
    TranslationForm form;
    manager.TranslateForm(&form);

    // kOwnFamily is the family the form gives its controls itself, so a control still showing it
    // took no font name.
    const QString own = TranslationForm::kOwnFamily;
    EXPECT_EQ(form.windowTitle(), "Translated Caption");
    EXPECT_EQ(form.font().family(), "Verdana");

    // Caption and font name.
    struct Captioned {
        QWidget* widget;
        QString text;
        QString expected;
    } captioned[] = {
        { form.lbLabel, form.lbLabel->text(), "Label T" },
        { form.lbInherit, form.lbInherit->text(), "Inherit T" },
        { form.btButton, form.btButton->text(), "Button T" },
        { form.btBitBtn, form.btBitBtn->text(), "BitBtn T" },
        { form.cbCheck, form.cbCheck->text(), "Check T" },
        { form.rbRadio, form.rbRadio->text(), "Radio T" },
        { form.rgGroup, form.rgGroup->title(), "Group T" },
        { form.gbBox, form.gbBox->title(), "Box T" },
    };
    for (const Captioned& c : captioned) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(c.text, c.expected);
        EXPECT_EQ(c.widget->font().family(), "Verdana");
    }
    // A label takes the caption from its row but not the hint.
    EXPECT_TRUE(form.lbLabel->toolTip().isEmpty());

    // Not translated at all: plain classes and a class derived from a listed one.
    EXPECT_EQ(form.lbPlain->text(), "Plain");
    EXPECT_EQ(form.lbDerived->text(), "Derived");
    EXPECT_EQ(form.btPlain->text(), "PlainButton");
    EXPECT_EQ(form.cbPlain->itemText(0), "User");
    EXPECT_EQ(form.cbPlain->itemText(1), "System");
    // These keep the family the form set on them instead of taking Verdana.
    for (QWidget* w :
        std::initializer_list<QWidget*> { form.lbPlain, form.lbDerived, form.btPlain, form.cbPlain })
        EXPECT_EQ(w->font().family(), own) << w->objectName().toStdString();

    // Menu items: caption only. Tool button: hint only.
    EXPECT_EQ(form.miItem->text(), "Item T");
    // Neither the menu item nor the tool button takes the font name; both keep the form's own
    // family.
    EXPECT_EQ(form.miItem->font().family(), own);
    EXPECT_EQ(form.miMenu->title(), "Menu T");
    EXPECT_EQ(form.tbTool->text(), "Tool");
    EXPECT_EQ(form.tbTool->toolTip(), "Tool hint T");
    EXPECT_EQ(form.tbTool->font().family(), own);

    // The radio group's items keep their texts, and follow the group's font.
    EXPECT_EQ(form.rgItems[0]->text(), "First");
    EXPECT_EQ(form.rgItems[1]->text(), "Second");
    EXPECT_EQ(form.rgItems[0]->font().family(), "Verdana");

    // Combo box items by number, as many as the box holds; each keeps its data.
    ASSERT_EQ(form.cbCombo->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form.cbCombo->itemText(i), QStringLiteral("item%1 T").arg(i));
        EXPECT_EQ(form.cbCombo->itemData(i).toInt(), 10 + i);
    }
    EXPECT_EQ(form.cbCombo->font().family(), "Verdana");
    EXPECT_EQ(form.cbEmpty->count(), 0);
    EXPECT_EQ(form.cbEmpty->font().family(), "Verdana");

    // Tree view and memo: the font name only.
    EXPECT_EQ(form.tvTree->font().family(), "Verdana");
    EXPECT_EQ(form.meMemo->toPlainText(), "Memo");
    EXPECT_EQ(form.meMemo->font().family(), "Verdana");

    // An unlisted control that uses the form's font follows it.
    EXPECT_TRUE(form.edInherit->text().isEmpty());
    EXPECT_EQ(form.edInherit->font().family(), "Verdana");

    // After a translation, currentSection names the section the form was read from, which is its
    // object name.
    EXPECT_EQ(manager.currentSection(), "fmTest");
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(FormTranslationTest, MissingOrEmptyEntriesLeaveTextsAndStillSetTheFont)
{
    folder.write("Language.mnu", kOneLanguage);
    struct Case {
        const char* what;
        QByteArray file; // empty: no language file at all
        QString font;
    } cases[] = {
        { "no language file", {}, "Tahoma" },
        { "no caption entry for this form",
            "[_Font]\nFontName=Verdana\n[_FormCaption]\nfmOther=Other\n[fmOther]\nlbLabel.Caption=Other\n",
            "Verdana" },
        { "empty values",
            "[_FormCaption]\nfmTest=\n[fmTest]\nlbLabel.Caption=\nbtButton.Caption=\nrgGroup.Caption=\n"
            "miItem.Caption=\ntbTool.Hint=\ncbCombo.N_0=Zero\ncbCombo.N_1=\n",
            "Tahoma" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the previous case's language file is removed first, and
        // an empty file field then leaves none.
        QFile::remove(folder.file("language.1"));
        if (!c.file.isEmpty())
            folder.write("language.1", c.file);
        VexlarUnicode manager;
        initialize(manager);
        TranslationForm form;
        manager.TranslateForm(&form);

        // No case supplies a non-empty caption for fmTest, so the design-time caption stays, and
        // rows with empty values leave their texts as designed.
        EXPECT_EQ(form.windowTitle(), "Design Caption");
        EXPECT_EQ(form.lbLabel->text(), "Label");
        EXPECT_EQ(form.btButton->text(), "Button");
        EXPECT_EQ(form.rgGroup->title(), "Group");
        EXPECT_EQ(form.miItem->text(), "Item");
        EXPECT_EQ(form.tbTool->toolTip(), "Tool hint");
        // Only the empty-values case has a non-empty N_0 row, and it still applies even though the
        // N_1 row beside it is empty.
        EXPECT_EQ(form.cbCombo->itemText(0), c.file.contains("Zero") ? "Zero" : "item0");
        EXPECT_EQ(form.cbCombo->itemText(1), "item1");
        // Without a FontName row, as in the missing-file and empty-values cases, the family is
        // Tahoma; a form section that does not match still lets the FontName row apply.
        EXPECT_EQ(form.font().family(), c.font);
        EXPECT_EQ(form.lbLabel->font().family(), c.font);
        EXPECT_EQ(form.cbEmpty->font().family(), c.font);
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(FormTranslationTest, FontNameChangesTheFamilyAloneAndTheFormKeepsFollowingTheRest)
{
    folder.write("Language.mnu", kOneLanguage);
    folder.write("language.1", "[_Font]\nFontName=Verdana\n");
    VexlarUnicode manager;
    initialize(manager);
    TranslationForm form;
    manager.TranslateForm(&form);

    // A control with a size and weight of its own keeps them.
    EXPECT_EQ(form.lbLabel->font().family(), "Verdana");
    EXPECT_EQ(form.lbLabel->font().pixelSize(), TranslationForm::kOwnPixelSize);
    EXPECT_TRUE(form.lbLabel->font().bold());

    // The form took the family alone: a later change of the application's font
    // size still reaches it and the controls that use its font.
    const QFont applicationFont = QApplication::font();
    QFont larger = applicationFont;
    larger.setPixelSize(37);
    QApplication::setFont(larger);
    // Lets the queued font-change events reach the form and its children before their fonts are
    // read.
    QCoreApplication::processEvents();
    const QFont formFont = form.font();
    const QFont inherited = form.edInherit->font();
    const QFont own = form.lbLabel->font();
    // The application font is restored right after the fonts are captured and before any
    // expectation, so later tests start with the original font.
    QApplication::setFont(applicationFont);

    EXPECT_EQ(formFont.family(), "Verdana");
    EXPECT_EQ(formFont.pixelSize(), 37);
    EXPECT_EQ(inherited.family(), "Verdana");
    EXPECT_EQ(inherited.pixelSize(), 37);
    EXPECT_EQ(own.pixelSize(), TranslationForm::kOwnPixelSize);
}

TEST_F(FormTranslationTest, SwitchKeepsEarlierTextsWhereTheNewLanguageHasNone)
{
    folder.write("Language.mnu", kTwoLanguages);
    folder.write("language.1",
        "[_Font]\nFontName=Verdana\n[_FormCaption]\nfmTest=Fenster eins\n"
        "[fmTest]\nlbLabel.Caption=Eins\nbtButton.Caption=Knopf eins\ncbCombo.N_1=Eintrag eins\n");
    folder.write("language.2",
        "[fmTest]\nbtButton.Caption=Knopf zwei\nbtBitBtn.Caption=Bit zwei\ncbCombo.N_0=Eintrag zwei\n");
    VexlarUnicode manager;
    initialize(manager);
    // languageNumber counts from 1, while SwitchLanguage takes a 0-based position in the list:
    // switching to 1 gives language 2.
    ASSERT_EQ(manager.languageNumber(), 1);
    TranslationForm form;
    manager.TranslateForm(&form);

    // Texts the window sets itself after its translation.
    form.btBitBtn->setText("Set by window");
    form.cbCheck->setText("Also set by window");

    manager.SwitchLanguage(1);
    EXPECT_EQ(manager.languageNumber(), 2);
    // Language 2 has no [_FormCaption] or [_Font], so the caption stays from language 1 while the
    // family goes back to Tahoma, and the label keeps its own pixel size.
    EXPECT_EQ(form.windowTitle(), "Fenster eins");
    EXPECT_EQ(form.lbLabel->text(), "Eins");
    EXPECT_EQ(form.btButton->text(), "Knopf zwei");
    EXPECT_EQ(form.btBitBtn->text(), "Bit zwei");
    EXPECT_EQ(form.cbCheck->text(), "Also set by window");
    // Item rows merge the same way: item 0 comes from language 2, item 1 stays from language 1,
    // and item 2 keeps its design text.
    EXPECT_EQ(form.cbCombo->itemText(0), "Eintrag zwei");
    EXPECT_EQ(form.cbCombo->itemText(1), "Eintrag eins");
    EXPECT_EQ(form.cbCombo->itemText(2), "item2");
    EXPECT_EQ(form.lbLabel->font().family(), "Tahoma");
    EXPECT_EQ(form.lbLabel->font().pixelSize(), TranslationForm::kOwnPixelSize);
    EXPECT_EQ(form.font().family(), "Tahoma");
}

TEST_F(FormTranslationTest, EachFormReadsItsOwnSectionAndMayBeRegisteredTwice)
{
    folder.write("Language.mnu", kOneLanguage);
    folder.write("language.1",
        "[_FormCaption]\nfmOne=One\nfmTwo=Two\n[fmOne]\nbtButton.Caption=OK "
        "one\n[fmTwo]\nbtButton.Caption=OK two\n");
    VexlarUnicode manager;
    initialize(manager);
    // The constructor argument is the form name, which picks both its [_FormCaption] key and its
    // section.
    TranslationForm one(QStringLiteral("fmOne"));
    TranslationForm two(QStringLiteral("fmTwo"));
    manager.TranslateForm(&one);
    manager.TranslateForm(&two);
    EXPECT_EQ(manager.currentSection(), "fmTwo");
    // Registering a form that is already registered appends it again, and registeredForms keeps
    // both the order and the duplicate.
    manager.RegisterForm(&one);

    const QList<platform::FormComponents*> expected { &one, &two, &one };
    EXPECT_EQ(manager.registeredForms(), expected);
    EXPECT_EQ(one.btButton->text(), "OK one");
    EXPECT_EQ(two.btButton->text(), "OK two");

    one.btButton->setText("changed");
    two.setWindowTitle("changed");
    // A switch translates each registered entry again in order, undoing both changes; the last
    // entry is one, so currentSection ends on fmOne.
    manager.SwitchLanguage(0);
    EXPECT_EQ(one.btButton->text(), "OK one");
    EXPECT_EQ(one.windowTitle(), "One");
    EXPECT_EQ(two.windowTitle(), "Two");
    EXPECT_EQ(manager.currentSection(), "fmOne");
}

TEST_F(FormTranslationTest, RegisteredWindowsMayGoBeforeOrAfterTheManager)
{
    folder.write("Language.mnu", kOneLanguage);
    folder.write("language.1", "[_FormCaption]\nfmTest=Caption\n");
    auto outliving = std::make_unique<TranslationForm>();
    {
        VexlarUnicode manager;
        initialize(manager);
        {
            TranslationForm gone;
            // gone is destroyed while the manager lives, and it must drop out of registeredForms
            // so the switch below never reaches it.
            manager.TranslateForm(&gone);
        }
        manager.TranslateForm(outliving.get());
        EXPECT_EQ(manager.registeredForms().size(), 1);
        manager.SwitchLanguage(0);
    }
    outliving.reset(); // after its manager: nothing may reach the manager now
}

TEST_F(FormTranslationTest, EditableComboBoxKeepsItsEditText)
{
    folder.write("Language.mnu", kOneLanguage);
    folder.write("language.1", "[fmTest]\ncbCombo.N_0=null\ncbCombo.N_1=eins\n");
    // Each case sets an editable box's current index and edit text before translation, then
    // expects both back unchanged while the items are translated. An empty edit text on item 0
    // stays empty instead of becoming "null", and index -1 means no current item.
    struct Case {
        int current;
        const char* editText;
    } cases[] = {
        { 1, "item1" }, // the current item's own text
        { 1, "typed" }, { 0, "" }, { -1, "typed" }, { 2, "item2" }, // an item without a translation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " " + c.editText);
        VexlarUnicode manager;
        initialize(manager);
        TranslationForm form;
        form.cbCombo->setEditable(true);
        form.cbCombo->setCurrentIndex(c.current);
        form.cbCombo->setEditText(QString::fromLatin1(c.editText));
        manager.TranslateForm(&form);
        EXPECT_EQ(form.cbCombo->currentText(), c.editText);
        EXPECT_EQ(form.cbCombo->currentIndex(), c.current);
        EXPECT_EQ(form.cbCombo->itemText(0), "null");
        EXPECT_EQ(form.cbCombo->itemText(1), "eins");
        EXPECT_EQ(form.cbCombo->itemText(2), "item2");
    }

    // A box without an edit field shows its current item, translated.
    VexlarUnicode manager;
    initialize(manager);
    TranslationForm form;
    form.cbCombo->setCurrentIndex(1);
    manager.TranslateForm(&form);
    EXPECT_EQ(form.cbCombo->currentText(), "eins");
}

// Class names match exactly: letter case counts, in any locale, and a
// look-alike letter (Turkish dotted capital I, dotless small i, Kelvin sign)
// names no class.
void expectExactClassNames()
{
    // Each listed name maps to its position in the manager's class list; anything else gives -1,
    // including plain TLabel and TComboBox and the longer TTntLabelEx.
    struct Case {
        const char16_t* name;
        int index;
    } cases[] = {
        { u"TTntLabel", 0 },
        { u"TTntMenuItem", 2 },
        { u"TTntToolButton", 4 },
        { u"TTntCheckBox", 5 },
        { u"TTntRadioGroup", 7 },
        { u"TTntComboBox", 8 },
        { u"TTntMemo", 11 },
        { u"TLabel", -1 },
        { u"TComboBox", -1 },
        { u"ttntlabel", -1 },
        { u"TTNTLABEL", -1 },
        { u"TTntLabelEx", -1 },
        { u"TTntMainMenu", -1 },
        { u"", -1 },
        { u"TTntMenu\u0130tem", -1 },
        { u"TTntMenu\u0131tem", -1 },
        { u"TTNTMENU\u0130TEM", -1 },
        { u"TTntChec\u212ABox", -1 },
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(VexlarUnicode::IndexOfClassName(name), c.index) << name.toStdString();
    }
}

TEST(IndexOfClassName, ExactNamesOnly)
{
    expectExactClassNames();
}

TEST(IndexOfClassName, ExactNamesOnlyInTurkish)
{
    ZORVANE_IN_TURKISH_LOCALE(turkish);
    expectExactClassNames();
}

} // namespace
