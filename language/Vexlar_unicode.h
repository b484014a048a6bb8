#pragma once

#include "FormComponents.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;

// The language manager: picks the language at start, looks texts up in the
// language files next to the program, translates the registered windows and
// offers the Language menu. One instance, LanguageManager, serves the program.
class VexlarUnicode {
public:
    static constexpr int kMaxLanguages = 10;
    // Lookups read into a buffer of this many characters, its terminator
    // included, so a text comes back as its first 999 characters.
    static constexpr int kTextBufferSize = 1000;

    // Stores the program's folder and the key under which the choice of
    // language is remembered, loads the language list, picks the language and
    // loads its font name.
    void Initialize(const QString& appKey);

    // The text of section.key in the section "StringTable" of the current
    // language file, or the default text when the file has none.
    QString GetText(const QString& defaultText, const QString& section, const QString& key);

    void SetSection(const QString& name);
    void SetFile(const QString& path);
    // One key of the current section of the current file; empty when missing.
    QString ReadText(const QString& key);

    // 1 when "Language.mnu" was read, 0 when it is missing.
    int LoadLanguageList();
    void LoadLanguageFile();
    // Stores the current language number for the application; throws
    // std::runtime_error when the store refuses the write.
    void SaveLanguageNumber();

    // Registers the window for later switches and translates it at once.
    void TranslateForm(platform::FormComponents* form);
    void RegisterForm(platform::FormComponents* form);
    static int IndexOfClassName(const QString& className);
    void ApplyLanguage(platform::FormComponents* form);

    // One item per language below the given menu, the current one checked;
    // without languages the menu's item opens nothing.
    void BuildLanguageMenu(QMenu* menuItem);
    void LanguageItemClick(QAction* sender);
    void SwitchLanguage(int index);

    int languageNumber() const { return LanguageNumber; }
    int languageCount() const { return LanguageCount; }
    QString fontName() const { return FontName; }
    QString languageFile() const { return LanguageFile; }
    QString currentSection() const { return Section; }
    // The registered windows that still exist, in registration order.
    QList<platform::FormComponents*> registeredForms() const;
    const QList<QAction*>& languageItems() const { return LanguageItems; }

private:
    // A registered window; the guard tells whether it still exists, so a
    // window that goes before the manager (in tests) is never translated again.
    struct RegisteredForm {
        platform::FormComponents* form;
        QPointer<QWidget> widget;
    };

    QString readMenuCaption(int language, int current);
    QString readProfileText(const QString& section, const QString& key, const QString& defaultText);

    QStringList LanguageList;
    QList<QAction*> LanguageItems;
    QString LanguageFile;
    QString MenuFile;
    QString ExeFolder;
    QString FontName;
    // Grows with every registration, so it can never be overrun.
    QList<RegisteredForm> Forms;
    QString Section;
    QString CurrentFile;
    int LanguageNumber = 0;
    QString AppKey;
    int LocaleIds[kMaxLanguages] = {};
    int LanguageCount = 0;
};

// The names of the control classes the translation handles; the position of a
// name selects how a component of that class is translated.
extern const char* const TranslatedClasses[12];

extern VexlarUnicode LanguageManager;
