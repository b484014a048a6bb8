#pragma once

#include <QString>
#include <optional>

class QWidget;

// The dialogs that pick the upload's source. Tests put their own answers in
// place of the real dialogs.
class SourceDialogs {
public:
    virtual ~SourceDialogs() = default;

    // The chosen image file's full path; none when cancelled.
    virtual std::optional<QString> openImageFile(QWidget* owner) = 0;
    // The chosen folder; none when cancelled. startFolder is selected when the
    // dialog opens.
    virtual std::optional<QString> selectDirectory(QWidget* owner, const QString& startFolder) = 0;
};

// The dialogs in use; the real ones unless a test installed its own.
SourceDialogs& sourceDialogs();
// Installs dialogs (not owned); nullptr restores the real ones.
void setSourceDialogs(SourceDialogs* dialogs);
