#include "HandOver.h"

#include "Application.h"
#include "BoxImageReporter.h"
#include "DriveTable.h"
#include "FileReplace.h"
#include "FileScrambler.h"
#include "ImageAppender.h"
#include "MessageBoxes.h"
#include "ProgramFolder.h"
#include "RegularFile.h"
#include "Vexlar_unicode.h"

#include <QFile>

#include <sys/stat.h>

namespace {

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Ends the program before it takes input; the caller returns at once.
bool endProgram()
{
    platform::requestTerminate();
    return false;
}

} // namespace

QString workingCopyPath(const QString& imagePath)
{
    return platform::extractFilePath(imagePath) + QStringLiteral("tmpRom.bin");
}

QString fileNotFoundText(const QString& format, const QString& path)
{
    QString text;
    text.reserve(format.size() + path.size());
    bool pathPlaced = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar next = i + 1 < format.size() ? format.at(i + 1) : QChar();
        if (format.at(i) == u'%' && next == u'%') {
            text += u'%';
            ++i;
        } else if (format.at(i) == u'%' && next == u's' && !pathPlaced) {
            text += path;
            pathPlaced = true;
            ++i;
        } else {
            text += format.at(i);
        }
    }
    return text;
}

void ShowFileNotFound(QWidget* owner, const QString& path)
{
    const QString format = LanguageManager.GetText(
        QStringLiteral("File <<%s>> not found !"), QStringLiteral("fmMain"), QStringLiteral("Format0"));
    const QString caption = LanguageManager.GetText(
        QStringLiteral("Open File Error"), QStringLiteral("fmMain"), QStringLiteral("OpenFileErr"));
    platform::messageBoxes().ownedBox(
        owner, fileNotFoundText(format, path), caption, platform::BoxIcon::Warning);
}

bool HandOverImage(
    QWidget* owner, const QString& imagePath, const QString& listPath, const QString& workingCopy)
{
    // The image is tested first: when both are missing, only its box is shown.
    for (const QString& argument : { imagePath, listPath }) {
        if (!fileio::fileExists(nativePath(argument))) {
            ShowFileNotFound(owner, argument);
            return endProgram();
        }
    }

    // The appender opens the copy for writing, so its owner may always write it.
    if (!fileio::copyFileReplacing(nativePath(imagePath), nativePath(workingCopy), S_IWUSR)) {
        platform::messageBoxes().showMessage(QStringLiteral("Cannot copy <<") + imagePath
            + QStringLiteral(">> to <<") + workingCopy + QStringLiteral(">> !"));
        return endProgram();
    }
    // The handed-over image is scrambled; the same call gives back the plain image.
    if (!ScrambleFile(nativePath(workingCopy))) {
        platform::messageBoxes().showMessage(
            QStringLiteral("Cannot unscramble <<") + workingCopy + QStringLiteral(">> !"));
        return endProgram();
    }

    const uint32_t capacity = drives::kDriveCapacity[drives::kUser];
    BoxImageReporter reporter;
    const int64_t total
        = fsimage::AppendFilesToImage(nativePath(workingCopy), nativePath(listPath), capacity, reporter);
    // The appender has shown its own box, or none when a file could not be opened.
    if (total == 0 || total > int64_t(capacity))
        return endProgram();
    return true;
}
