/*
 * Declares the About dialog, whose labels and button are registered by name as form components.
 */
#pragma once

#include "FormComponents.h"

#include <QDialog>

class QLabel;
class QPushButton;

// Shows the program's name and version.
class TfmAbout : public QDialog, public platform::FormComponents {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* parent = nullptr);

    void TntFormCreate();

    QLabel* Label1;
    QLabel* lbVersion;
    QLabel* Label3;
    QPushButton* btOk;
};
