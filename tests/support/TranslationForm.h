/*
 * Builds a window that is also a FormComponents registry: each control is created as a child of
 * the form and registered under a component name and a class name, such as "TTntLabel" or the
 * plain "TLabel". Most controls go through add(), which gives them ownFont() before registering
 * them. lbInherit, edInherit and the menu's action are registered without it and keep the default
 * font. The two radio buttons inside rgGroup get only object names and are never registered. A
 * test reads the public pointers to check each control after the translation has run.
 */
#pragma once

#include "FormComponents.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeView>

// A window with a component of every class the translation knows, some of the
// plain classes it must leave alone, and components it does not own. Most
// components carry a font of their own in kOwnFamily, so a test sees whether the
// translation gave them the language's font name.
class TranslationForm : public QWidget, public platform::FormComponents {
public:
    static inline const QString kOwnFamily = QStringLiteral("Own Family");
    static constexpr int kOwnPixelSize = 21;

    // The name goes to FormComponents together with this window as the owner; "fmTest" is used
    // when none is given.
    explicit TranslationForm(const QString& name = QStringLiteral("fmTest"))
        : FormComponents(this, name)
    {
        setWindowTitle(QStringLiteral("Design Caption"));

        lbLabel = add(new QLabel(QStringLiteral("Label"), this), "lbLabel", "TTntLabel");
        // The same class as lbLabel, but registered directly, so it keeps the form's font rather
        // than ownFont().
        lbInherit = addComponent(new QLabel(QStringLiteral("Inherit"), this), QStringLiteral("lbInherit"),
            QStringLiteral("TTntLabel"));
        lbPlain = add(new QLabel(QStringLiteral("Plain"), this), "lbPlain", "TLabel");
        // Still a QLabel; only the registered class name differs from lbLabel's.
        lbDerived = add(new QLabel(QStringLiteral("Derived"), this), "lbDerived", "TMyTntLabel");
        btButton = add(new QPushButton(QStringLiteral("Button"), this), "btButton", "TTntButton");
        btBitBtn = add(new QPushButton(QStringLiteral("BitBtn"), this), "btBitBtn", "TTntBitBtn");
        btPlain = add(new QPushButton(QStringLiteral("PlainButton"), this), "btPlain", "TButton");

        // Registered directly and then given ownFont(), so it ends up like a component added
        // through add().
        miItem = addComponent(new QAction(QStringLiteral("Item"), this), QStringLiteral("miItem"),
            QStringLiteral("TTntMenuItem"));
        miItem->setFont(ownFont());
        miMenu = new QMenu(QStringLiteral("Menu"), this);
        // Only the menu's action is registered, and it gets no font of its own.
        addComponent(miMenu->menuAction(), QStringLiteral("miMenu"), QStringLiteral("TTntMenuItem"));

        tbTool = add(new QToolButton(this), "tbTool", "TTntToolButton");
        tbTool->setText(QStringLiteral("Tool"));
        tbTool->setToolTip(QStringLiteral("Tool hint"));

        cbCheck = add(new QCheckBox(QStringLiteral("Check"), this), "cbCheck", "TTntCheckBox");
        rbRadio = add(new QRadioButton(QStringLiteral("Radio"), this), "rbRadio", "TTntRadioButton");

        rgGroup = add(new QGroupBox(QStringLiteral("Group"), this), "rgGroup", "TTntRadioGroup");
        // The group's items belong to the group, not to the form.
        rgItems[0] = new QRadioButton(QStringLiteral("First"), rgGroup);
        rgItems[0]->setObjectName(QStringLiteral("rgGroupItem0"));
        rgItems[1] = new QRadioButton(QStringLiteral("Second"), rgGroup);
        rgItems[1]->setObjectName(QStringLiteral("rgGroupItem1"));
        gbBox = add(new QGroupBox(QStringLiteral("Box"), this), "gbBox", "TTntGroupBox");

        cbCombo = add(new QComboBox(this), "cbCombo", "TTntComboBox");
        // Each item also carries data 10 + i; for example "item1" carries 11.
        for (int i = 0; i < 3; ++i)
            cbCombo->addItem(QStringLiteral("item%1").arg(i), 10 + i);
        // Registered with no items, for the empty case.
        cbEmpty = add(new QComboBox(this), "cbEmpty", "TTntComboBox");
        cbPlain = add(new QComboBox(this), "cbPlain", "TComboBox");
        cbPlain->addItems({ QStringLiteral("User"), QStringLiteral("System") });

        tvTree = add(new QTreeView(this), "tvTree", "TTntTreeView");
        meMemo = add(new QPlainTextEdit(QStringLiteral("Memo"), this), "meMemo", "TTntMemo");
        // Uses the form's font, like most controls of a window.
        edInherit = addComponent(new QLineEdit(this), QStringLiteral("edInherit"), QStringLiteral("TEdit"));
    }

    // Pixel size 21 and bold are set as well as the family, so a test can tell whether anything
    // besides the family changed.
    static QFont ownFont()
    {
        QFont font(kOwnFamily);
        font.setPixelSize(kOwnPixelSize);
        font.setBold(true);
        return font;
    }

    QLabel* lbLabel;
    QLabel* lbInherit;
    QLabel* lbPlain;
    QLabel* lbDerived;
    QPushButton* btButton;
    QPushButton* btBitBtn;
    QPushButton* btPlain;
    QAction* miItem;
    QMenu* miMenu;
    QToolButton* tbTool;
    QCheckBox* cbCheck;
    QRadioButton* rbRadio;
    QGroupBox* rgGroup;
    QRadioButton* rgItems[2];
    QGroupBox* gbBox;
    QComboBox* cbCombo;
    QComboBox* cbEmpty;
    QComboBox* cbPlain;
    QTreeView* tvTree;
    QPlainTextEdit* meMemo;
    QLineEdit* edInherit;

private:
    // Sets the font before calling addComponent and returns the widget as its own type, so each
    // member pointer keeps its class.
    template <class T> T* add(T* widget, const char* name, const char* className)
    {
        widget->setFont(ownFont());
        return addComponent(widget, QString::fromLatin1(name), QString::fromLatin1(className));
    }
};
