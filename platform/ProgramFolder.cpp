/*
 * Gives the program's folder with a trailing '/', taken from a test override when one is set and
 * otherwise from Qt's application directory, and cuts a path down to its folder part.
 */
#include "ProgramFolder.h"

#include <QCoreApplication>

namespace platform {

namespace {
QString& overrideFolder()
{
    static QString folder;
    return folder;
}
}

QString programFolder()
{
    // An empty override means none, so setting an empty folder restores the real one.
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

void setProgramFolderForTesting(const QString& folder)
{
    overrideFolder() = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

QString extractFilePath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // Examples: "a/b.ini" gives "a/"; "b.ini" gives an empty string.
    return slash < 0 ? QString() : path.left(slash + 1);
}

} // namespace platform
