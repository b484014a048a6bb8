/*
 * Builds the About dialog. The constructor lays out three labels and an OK button at fixed places
 * and registers each under its name and class name as a form component. TntFormCreate is called
 * after construction: it translates the form, then writes the version text into lbVersion, which
 * the constructor leaves empty.
 */
#include "U_about.h"

#include "Vexlar_unicode.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Each label gets its own Tahoma font at the given pixel size. Plain-text format keeps a caption
// from ever being read as rich text.
QLabel* labelWithFont(QWidget* parent, const QString& text, int pixelSize)
{
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent)
    , FormComponents(this, QStringLiteral("fmAbout"))
{
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(289, 192);
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(11);
    setFont(formFont);

    Label1 = addComponent(labelWithFont(this, QStringLiteral("Zorvane"), 16), QStringLiteral("Label1"),
        QStringLiteral("TLabel"));
    Label1->setGeometry(72, 16, 123, 19);

    lbVersion = addComponent(
        labelWithFont(this, QString(), 13), QStringLiteral("lbVersion"), QStringLiteral("TLabel"));
    lbVersion->setGeometry(72, 56, 125, 16);
    lbVersion->setAlignment(Qt::AlignCenter);

    Label3 = addComponent(labelWithFont(this, QStringLiteral("Web content upload utility"), 13),
        QStringLiteral("Label3"), QStringLiteral("TLabel"));
    Label3->setGeometry(56, 88, 171, 16);
    Label3->setAlignment(Qt::AlignCenter);

    btOk = addComponent(
        new QPushButton(QStringLiteral("OK"), this), QStringLiteral("btOk"), QStringLiteral("TTntBitBtn"));
    btOk->setGeometry(96, 120, 75, 25);
    btOk->setDefault(true);
    // OK closes with QDialog::Accepted, so exec returns Accepted for this button.
    connect(btOk, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

void TfmAbout::TntFormCreate()
{
    LanguageManager.TranslateForm(this);
    // The version is written after the form is translated, and formats as "V1.1 Build 121018".
    lbVersion->setText(QString::asprintf("V%d.%d Build %d", 1, 1, 121018));
}
