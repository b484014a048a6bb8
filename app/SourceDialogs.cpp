/*
 * Supplies the dialogs that pick the upload source through one replaceable pointer:
 * sourceDialogs() returns the installed object while one is set, and otherwise a static
 * RealSourceDialogs built on QFileDialog, whose empty result means the user cancelled.
 */
#include "SourceDialogs.h"

#include <QFileDialog>

namespace {

class RealSourceDialogs final : public SourceDialogs {
public:
    std::optional<QString> openImageFile(QWidget* owner) override
    {
        const QString file = QFileDialog::getOpenFileName(
            owner, QString(), QString(), QStringLiteral("Binary File (*.bin)"));
        if (file.isEmpty())
            return std::nullopt;
        return file;
    }

    std::optional<QString> selectDirectory(QWidget* owner, const QString& startFolder) override
    {
        const QString folder = QFileDialog::getExistingDirectory(
            owner, QStringLiteral("Select a Directory"), startFolder, QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    }
};

// A function-local static, so the pointer exists from the first call in any order of startup;
// setSourceDialogs assigns through the returned reference.
SourceDialogs*& installed()
{
    static SourceDialogs* dialogs = nullptr;
    return dialogs;
}

} // namespace

SourceDialogs& sourceDialogs()
{
    static RealSourceDialogs real;
    SourceDialogs* dialogs = installed();
    return dialogs ? *dialogs : real;
}

void setSourceDialogs(SourceDialogs* dialogs)
{
    installed() = dialogs;
}
