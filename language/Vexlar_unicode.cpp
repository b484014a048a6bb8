/*
 * Picks a language from Language.mnu in the program folder and the user's stored choice, then
 * reads texts from the matching language.N file. SetFile and SetSection set the shared CurrentFile
 * and Section that ReadText uses. Initialize must run first: LoadLanguageList fills LocaleIds and
 * LanguageNumber, which LoadLanguageFile needs to name the file and read the font. Windows passed
 * to TranslateForm are remembered, and SwitchLanguage retranslates them when a menu item built by
 * BuildLanguageMenu is clicked. Each ApplyLanguage call leaves Section set to that window's name.
 */
#include "Vexlar_unicode.h"

#include "Application.h"
#include "MessageBoxes.h"
#include "ProfileFile.h"
#include "ProgramFolder.h"
#include "UserLocale.h"
#include "UserStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <stdexcept>

VexlarUnicode LanguageManager;

// The order must match ClassRow, because ApplyLanguage switches on the position that
// IndexOfClassName returns; inserting a name shifts every later row.
const char* const TranslatedClasses[12] = {
    "TTntLabel",
    "TTntButton",
    "TTntMenuItem",
    "TTntBitBtn",
    "TTntToolButton",
    "TTntCheckBox",
    "TTntRadioButton",
    "TTntRadioGroup",
    "TTntComboBox",
    "TTntGroupBox",
    "TTntTreeView",
    "TTntMemo",
};

namespace {

const QString kLanguageNumberValue = QStringLiteral("LanguageNumber");
constexpr int kUsEnglish = 1033;

// How a translated class is handled, by its position in TranslatedClasses.
enum ClassRow {
    RowLabel,
    RowButton,
    RowMenuItem,
    RowBitButton,
    RowToolButton,
    RowCheckBox,
    RowRadioButton,
    RowRadioGroup,
    RowComboBox,
    RowGroupBox,
    RowTreeView,
    RowMemo,
};

// Picks the setter by the object's Qt type, not by its recorded class name; an object of any other
// type keeps its text.
void setCaption(QObject* component, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(component))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(component))
        button->setText(text);
    else if (auto* action = qobject_cast<QAction*>(component))
        action->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(component))
        group->setTitle(text);
}

// Changes the family alone: size, weight and the rest stay as they are.
void setFontName(QObject* component, const QString& name)
{
    // Objects that are not widgets, such as the QAction of a menu item, have no font and are
    // skipped.
    auto* widget = qobject_cast<QWidget*>(component);
    if (!widget)
        return;
    QFont font = widget->font();
    font.setFamily(name);
    widget->setFont(font);
}

} // namespace

void VexlarUnicode::Initialize(const QString& appKey)
{
    ExeFolder = platform::programFolder();
    AppKey = appKey;
    LoadLanguageList();
    LoadLanguageFile();
}

int VexlarUnicode::LoadLanguageList()
{
    LanguageList.clear();
    MenuFile = ExeFolder + QStringLiteral("Language.mnu");
    // Without the file the list stays empty and LanguageCount keeps its old value; the empty list
    // makes BuildLanguageMenu produce a plain item.
    if (!QFileInfo(MenuFile).isFile()) {
        platform::messageBoxes().titledBox(QStringLiteral("Language description file not Found"),
            QStringLiteral("Language Load Error !"), platform::BoxIcon::None);
        return 0;
    }
    // readInt below reads CurrentFile; LoadLanguageFile later points it at the language file.
    CurrentFile = MenuFile;

    LanguageCount = 0;
    // Sections "1", "2" and so on each give one LocaleID. The scan stops at the first section
    // without one, read as 0, or after kMaxLanguages, so languages are numbered without gaps.
    while (LanguageCount < kMaxLanguages) {
        const int localeId = platform::profile::readInt(
            CurrentFile, QString::number(LanguageCount + 1), QStringLiteral("LocaleID"), 0);
        if (localeId == 0)
            break;
        LocaleIds[LanguageCount] = localeId;
        ++LanguageCount;
    }

    // A missing value leaves LanguageNumber as it was, 0 on a first start, and an out-of-range
    // stored number is replaced below.
    if (platform::userstore::openKey(AppKey))
        LanguageNumber = platform::userstore::readInt(AppKey, kLanguageNumberValue).value_or(0);

    // With LocaleIds {1031, 1033, 1036}, a user locale of 1036 picks 3. A locale of 1041 matches
    // nothing and picks 2, the last 1033 entry. With no 1033 entry either, 1 is used.
    if (LanguageNumber < 1 || LanguageNumber > LanguageCount) {
        const int userLocale = platform::userDefaultLcid();
        int lastEnglish = 0;
        int match = 0;
        for (int n = 1; n <= LanguageCount; ++n) {
            if (LocaleIds[n - 1] == userLocale) {
                match = n;
                break;
            }
            if (LocaleIds[n - 1] == kUsEnglish)
                lastEnglish = n;
        }
        LanguageNumber = match ? match : (lastEnglish ? lastEnglish : 1);
    }

    // Entry n is the text of n, so the list holds LanguageCount + 1 entries and entries 1 to
    // LanguageCount name the sections and keys of Language.mnu.
    for (int n = 0; n <= LanguageCount; ++n)
        LanguageList.append(QString::number(n));
    return 1;
}

void VexlarUnicode::LoadLanguageFile()
{
    // LanguageNumber 2 gives "language.2" in the program folder; from here on every lookup reads
    // this file.
    LanguageFile = ExeFolder + QStringLiteral("language.") + QString::number(LanguageNumber);
    SetFile(LanguageFile);
    SetSection(QStringLiteral("_Font"));
    const QString name = ReadText(QStringLiteral("FontName"));
    // A missing or empty FontName falls back to Tahoma.
    FontName = name.isEmpty() ? QStringLiteral("Tahoma") : name;
}

void VexlarUnicode::SaveLanguageNumber()
{
    // When the key can't be opened, the number is not stored and nothing is thrown; only a refused
    // write throws.
    if (!platform::userstore::openKey(AppKey))
        return;
    if (!platform::userstore::writeInt(AppKey, kLanguageNumberValue, LanguageNumber))
        throw std::runtime_error("Failed to set data for 'LanguageNumber'");
}

QString VexlarUnicode::readProfileText(const QString& section, const QString& key, const QString& defaultText)
{
    return platform::profile::readString(CurrentFile, section, key, defaultText, kTextBufferSize);
}

QString VexlarUnicode::GetText(const QString& defaultText, const QString& section, const QString& key)
{
    // GetText("Cancel", "Main", "Btn") reads key "Main.Btn" from section StringTable and gives
    // "Cancel" when it is absent.
    return readProfileText(QStringLiteral("StringTable"), section + u'.' + key, defaultText);
}

void VexlarUnicode::SetSection(const QString& name)
{
    Section = name;
}

void VexlarUnicode::SetFile(const QString& path)
{
    CurrentFile = path;
}

QString VexlarUnicode::ReadText(const QString& key)
{
    return readProfileText(Section, key, QString());
}

void VexlarUnicode::TranslateForm(platform::FormComponents* form)
{
    RegisterForm(form);
    ApplyLanguage(form);
}

void VexlarUnicode::RegisterForm(platform::FormComponents* form)
{
    // Windows whose widget is gone are dropped before each append, so the list does not keep dead
    // entries.
    Forms.removeIf([](const RegisteredForm& registered) { return registered.widget.isNull(); });
    Forms.append({ form, form->formWidget() });
}

QList<platform::FormComponents*> VexlarUnicode::registeredForms() const
{
    QList<platform::FormComponents*> forms;
    for (const RegisteredForm& registered : Forms) {
        if (registered.widget)
            forms.append(registered.form);
    }
    return forms;
}

int VexlarUnicode::IndexOfClassName(const QString& className)
{
    // The comparison is exact and case-sensitive; the position returned is a ClassRow, and -1
    // means the component is left alone.
    for (int i = 0; i < int(std::size(TranslatedClasses)); ++i) {
        if (className == QLatin1String(TranslatedClasses[i]))
            return i;
    }
    return -1;
}

void VexlarUnicode::ApplyLanguage(platform::FormComponents* form)
{
    QWidget* window = form->formWidget();
    // Window titles share one section keyed by form name; a missing or empty entry keeps the
    // current title.
    SetSection(QStringLiteral("_FormCaption"));
    const QString caption = ReadText(form->formName());
    if (!caption.isEmpty())
        window->setWindowTitle(caption);
    setFontName(window, FontName);

    // From here each key is read from the section named after the form, for example
    // "OkButton.Caption" in section "MainForm".
    SetSection(form->formName());
    const QList<platform::ComponentRecord> components = form->components();
    for (const platform::ComponentRecord& component : components) {
        const int row = IndexOfClassName(component.className);
        if (row < 0)
            continue;
        switch (row) {
        case RowLabel:
        case RowButton:
        case RowBitButton:
        case RowCheckBox:
        case RowRadioButton:
        case RowRadioGroup:
        case RowGroupBox: {
            const QString text = ReadText(component.name + QStringLiteral(".Caption"));
            if (!text.isEmpty())
                setCaption(component.object, text);
            setFontName(component.object, FontName);
            break;
        }
        // A menu item's object takes no font, so only its caption changes.
        case RowMenuItem: {
            const QString text = ReadText(component.name + QStringLiteral(".Caption"));
            if (!text.isEmpty())
                setCaption(component.object, text);
            break;
        }
        // A tool button's text comes from Name.Hint and becomes its tooltip; its font is not
        // changed.
        case RowToolButton: {
            const QString text = ReadText(component.name + QStringLiteral(".Hint"));
            if (!text.isEmpty()) {
                if (auto* widget = qobject_cast<QWidget*>(component.object))
                    widget->setToolTip(text);
            }
            break;
        }
        case RowComboBox: {
            if (auto* combo = qobject_cast<QComboBox*>(component.object)) {
                // Only the items are translated: an editable box's text stays
                // as it was, also when its current item's text changes.
                const QString editText = combo->currentText();
                const int count = combo->count();
                for (int k = 0; k < count; ++k) {
                    // Item k reads key Name.N_k, so the first item reads "Box.N_0"; a missing key
                    // leaves that item's text.
                    const QString text
                        = ReadText(component.name + QStringLiteral(".N_") + QString::number(k));
                    if (!text.isEmpty())
                        combo->setItemText(k, text);
                }
                if (combo->isEditable() && combo->currentText() != editText)
                    combo->setEditText(editText);
            }
            setFontName(component.object, FontName);
            break;
        }
        case RowTreeView:
        case RowMemo:
            setFontName(component.object, FontName);
            break;
        }
    }
}

QString VexlarUnicode::readMenuCaption(int language, int current)
{
    // Straight from the description file: the lookups keep their section,
    // key and file.
    return platform::profile::readString(
        MenuFile, LanguageList.value(current), LanguageList.value(language), QString(), kTextBufferSize);
}

void VexlarUnicode::BuildLanguageMenu(QMenu* menuItem)
{
    LanguageItems.clear();
    // One less than the list size equals LanguageCount; when Language.mnu was missing the list is
    // empty and this is -1.
    const int count = int(LanguageList.size()) - 1;
    if (count <= 0) {
        // A menu item without sub-items is a plain item: no arrow, no empty popup.
        menuItem->menuAction()->setMenu(static_cast<QMenu*>(nullptr));
        return;
    }
    for (int n = 1; n <= count; ++n) {
        auto* item = new QAction(menuItem);
        LanguageItems.append(item);
        QObject::connect(item, &QAction::triggered, item, [this, item](bool checked) {
            // Qt flips a checkable item's mark before the click arrives. Only the
            // click decides the marks, so a switch that fails leaves them as they were.
            item->setChecked(!checked);
            LanguageItemClick(item);
        });
        // The data holds the zero-based index that SwitchLanguage turns back into a language
        // number.
        item->setData(n - 1);
        item->setText(readMenuCaption(n, LanguageNumber));
        item->setCheckable(true);
        item->setChecked(n == LanguageNumber);
        menuItem->addAction(item);
    }
}

void VexlarUnicode::LanguageItemClick(QAction* sender)
{
    try {
        SwitchLanguage(sender->data().toInt());
    } catch (...) {
        // A failed store ends the switch with its message: the windows were not
        // translated, so the menu keeps its captions and check mark to match.
        platform::showCurrentException();
        return;
    }
    const int count = int(LanguageList.size()) - 1;
    // Both counts bound the loop, because LoadLanguageList is public and can change the list's
    // length after the menu was built.
    for (int n = 1; n <= count && n <= LanguageItems.size(); ++n) {
        QAction* item = LanguageItems[n - 1];
        item->setText(readMenuCaption(n, LanguageNumber));
        item->setChecked(n == LanguageNumber);
    }
}

void VexlarUnicode::SwitchLanguage(int index)
{
    // The save comes before loading the file, so a throwing save leaves the loaded texts and
    // windows as they were, while LanguageNumber already holds the new number.
    LanguageNumber = index + 1;
    SaveLanguageNumber();
    LoadLanguageFile();
    // Only windows that still exist are retranslated, in registration order.
    for (platform::FormComponents* form : registeredForms())
        ApplyLanguage(form);
}
