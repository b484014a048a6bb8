#include "BoxImageReporter.h"

#include "MessageBoxes.h"

#include <QString>

// File names in the texts come from the file system, whose names are UTF-8 here.
void BoxImageReporter::showMessage(const std::string& text)
{
    platform::messageBoxes().showMessage(QString::fromStdString(text));
}

void BoxImageReporter::showBox(const std::string& text, const std::string& title, bool warningIcon)
{
    platform::messageBoxes().titledBox(QString::fromStdString(text), QString::fromStdString(title),
        warningIcon ? platform::BoxIcon::Warning : platform::BoxIcon::None);
}
