#pragma once

#include <QString>

namespace platform {

// The folder of the running program, ending in '/'. The settings, the language
// files and the e-mail configuration live there.
QString programFolder();

// Tests point the program at a folder of their own.
void setProgramFolderForTesting(const QString& folder);

// The folder part of a path up to and including its last '/'; empty when the
// path has none.
QString extractFilePath(const QString& path);

} // namespace platform
