/*
 * Builds the compile-mode dialog: a group box holds two exclusive radio items, and OK and Cancel
 * buttons sit below it. The dialog closes with mrOk only from OK. Cancel, Esc and the close box
 * all go through the overridden reject, which closes with mrCancel. SelectCompileMode runs the
 * dialog modally and turns its result into the checked item's index or -1.
 */
#include "U_compileoption.h"

#include "Vexlar_unicode.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfmCompileOption::TfmCompileOption(QWidget* parent)
    : QDialog(parent)
    , FormComponents(this, QStringLiteral("fmCompileOption"))
{
    setWindowTitle(QStringLiteral("Compile Mode"));
    setFixedSize(275, 190);
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(11);
    setFont(formFont);

    rgMode = addComponent(new QGroupBox(QStringLiteral(" Compile Mode  "), this), QStringLiteral("rgMode"),
        QStringLiteral("TTntRadioGroup"));
    rgMode->setGeometry(40, 16, 185, 81);
    auto* items = new QVBoxLayout(rgMode);
    const QString captions[2] = { QStringLiteral("User File Sytem Image"), QStringLiteral("Quilbo Image") };
    for (int i = 0; i < 2; ++i) {
        // The items belong to the group, not to the form: the translation never reaches them.
        rgModeItems[i] = new QRadioButton(captions[i], rgMode);
        items->addWidget(rgModeItems[i]);
    }
    // Radio buttons with a shared parent are exclusive, so one item stays checked and itemIndex
    // starts at 0.
    rgModeItems[0]->setChecked(true);

    btOk = addComponent(
        new QPushButton(QStringLiteral("OK"), this), QStringLiteral("btOk"), QStringLiteral("TTntBitBtn"));
    btOk->setGeometry(56, 116, 75, 25);
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, [this] { done(mrOk); });

    btCancel = addComponent(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("btCancel"),
        QStringLiteral("TBitBtn"));
    btCancel->setGeometry(144, 116, 75, 25);
    // Routing Cancel through reject makes it close with mrCancel rather than QDialog::Rejected.
    connect(btCancel, &QPushButton::clicked, this, &TfmCompileOption::reject);

    // The tab chain runs from OK through both items to Cancel.
    setTabOrder(btOk, rgModeItems[0]);
    setTabOrder(rgModeItems[0], rgModeItems[1]);
    setTabOrder(rgModeItems[1], btCancel);
}

void TfmCompileOption::FormCreate()
{
    LanguageManager.TranslateForm(this);
}

void TfmCompileOption::reject()
{
    done(mrCancel);
}

int TfmCompileOption::itemIndex() const
{
    for (int i = 0; i < 2; ++i) {
        if (rgModeItems[i]->isChecked())
            return i;
    }
    return -1;
}

void TfmCompileOption::setItemIndex(int index)
{
    // An index outside 0 to 1 is ignored, and the current choice stays.
    if (index >= 0 && index < 2)
        rgModeItems[index]->setChecked(true);
}

int SelectCompileMode(TfmCompileOption* dialog)
{
    // Choosing the second item and pressing OK gives 1. Cancel gives -1 even while an item is
    // checked.
    return dialog->exec() == TfmCompileOption::mrOk ? dialog->itemIndex() : -1;
}
