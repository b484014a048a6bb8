#pragma once

#include "SourceDialogs.h"

#include <QStringList>
#include <optional>

// Answers the source dialogs with what the test set (none: cancelled) and
// records how they were opened. Installed for its lifetime.
class ScriptedSourceDialogs final : public SourceDialogs {
public:
    ScriptedSourceDialogs() { setSourceDialogs(this); }
    ~ScriptedSourceDialogs() override { setSourceDialogs(nullptr); }

    std::optional<QString> openImageFile(QWidget*) override
    {
        ++imageDialogs;
        return imageFile;
    }
    std::optional<QString> selectDirectory(QWidget*, const QString& startFolder) override
    {
        startFolders << startFolder;
        return folder;
    }

    std::optional<QString> imageFile;
    std::optional<QString> folder;
    int imageDialogs = 0;
    QStringList startFolders; // one per folder dialog, as it was opened
};
