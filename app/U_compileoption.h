#pragma once

#include "FormComponents.h"

#include <QDialog>

class QGroupBox;
class QPushButton;
class QRadioButton;

// Asks which kind of image the compile command builds.
class TfmCompileOption : public QDialog, public platform::FormComponents {
    Q_OBJECT

public:
    // The results the dialog closes with: OK only from btOk; Cancel from btCancel,
    // the Esc key and the close box.
    enum ModalResult { mrOk = 1, mrCancel = 2 };

    explicit TfmCompileOption(QWidget* parent = nullptr);

    void FormCreate();

    // The index of the chosen item of rgMode; -1 when nothing is chosen.
    int itemIndex() const;
    void setItemIndex(int index);

    QGroupBox* rgMode;
    QRadioButton* rgModeItems[2];
    QPushButton* btOk;
    QPushButton* btCancel;

public slots:
    void reject() override;
};

// Shows the dialog; the chosen compile mode on OK, -1 otherwise.
int SelectCompileMode(TfmCompileOption* dialog);
