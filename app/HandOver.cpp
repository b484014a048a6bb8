#include "HandOver.h"

#include "Application.h"
#include "BoxImageReporter.h"
#include "DriveTable.h"
#include "FileReplace.h"
#include "FileScrambler.h"
#include "ImageAppender.h"
#include "InPlaceWrite.h"
#include "MessageBoxes.h"
#include "PrintableName.h"
#include "RegularFile.h"
#include "Vexlar_unicode.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Ends the program before it takes input; the caller returns at once.
std::nullopt_t endProgram()
{
    platform::requestTerminate();
    return std::nullopt;
}

QByteArray nativeWorkingCopyPath(const QByteArray& imagePath)
{
    return imagePath.left(imagePath.lastIndexOf('/') + 1) + "tmpRom.bin";
}

// The text of path, when that text names path again. Qt shows bytes that are
// not UTF-8 as U+FFFD, and the text would then name another file.
std::optional<QString> exactText(const QByteArray& path)
{
    QString text = QFile::decodeName(path);
    if (QFile::encodeName(text) != path)
        return std::nullopt;
    return text;
}

QString shownPath(const QByteArray& path)
{
    return QString::fromStdString(fsimage::printableName(path.toStdString()));
}

// What the user can act on after a failed write of the working copy, after
// the message: its old bytes waiting to be put back, a full disk, or another
// writer that did not finish in time. Nothing for any other failure.
QString writeFailureReason(const QByteArray& workingCopy, int error)
{
    if (fileio::oldBytesPending(workingCopy.toStdString()))
        return QStringLiteral("\n\nIts old contents are kept and will be put back when it is next opened.");
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("\n\nThe disk is full.");
    if (error == EBUSY)
        return QStringLiteral("\n\nOne of the files is being written by another program.");
    return QString();
}

} // namespace

QString workingCopyPath(const QString& imagePath)
{
    return QFile::decodeName(nativeWorkingCopyPath(QFile::encodeName(imagePath)));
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

void ShowFileNotFound(QWidget* owner, const QByteArray& path)
{
    const QString format = LanguageManager.GetText(
        QStringLiteral("File <<%s>> not found !"), QStringLiteral("fmMain"), QStringLiteral("Format0"));
    const QString caption = LanguageManager.GetText(
        QStringLiteral("Open File Error"), QStringLiteral("fmMain"), QStringLiteral("OpenFileErr"));
    platform::messageBoxes().ownedBox(
        owner, fileNotFoundText(format, shownPath(path)), caption, platform::BoxIcon::Warning);
}

std::optional<QString> HandOverImage(QWidget* owner, const QByteArray& imagePath, const QByteArray& listPath)
{
    // The window and Start carry the working copy as text. Where that text
    // would name another file, the image is refused as one that is missing.
    const QByteArray workingCopy = nativeWorkingCopyPath(imagePath);
    const std::optional<QString> workingCopyText = exactText(workingCopy);
    // The image is tested first: when both are missing, only its box is shown.
    if (!workingCopyText || !fileio::fileExists(imagePath.toStdString())) {
        ShowFileNotFound(owner, imagePath);
        return endProgram();
    }
    if (!fileio::fileExists(listPath.toStdString())) {
        ShowFileNotFound(owner, listPath);
        return endProgram();
    }

    // The appender opens the copy for writing, so its owner may always write it.
    if (!fileio::copyFileReplacing(imagePath.toStdString(), workingCopy.toStdString(), S_IWUSR)) {
        const int error = errno;
        platform::messageBoxes().showMessage(QStringLiteral("Cannot copy <<") + shownPath(imagePath)
            + QStringLiteral(">> to <<") + shownPath(workingCopy) + QStringLiteral(">> !")
            + writeFailureReason(workingCopy, error));
        return endProgram();
    }
    // The handed-over image is scrambled; the same call gives back the plain image.
    if (!ScrambleFile(workingCopy.toStdString())) {
        const int error = errno;
        platform::messageBoxes().showMessage(QStringLiteral("Cannot unscramble <<") + shownPath(workingCopy)
            + QStringLiteral(">> !") + writeFailureReason(workingCopy, error));
        return endProgram();
    }

    const uint32_t capacity = drives::kDriveCapacity[drives::kUser];
    BoxImageReporter reporter;
    const int64_t total
        = fsimage::AppendFilesToImage(workingCopy.toStdString(), listPath.toStdString(), capacity, reporter);
    // The appender has shown its own box, or none when a file could not be opened.
    if (total == 0 || total > int64_t(capacity))
        return endProgram();
    return workingCopyText;
}
