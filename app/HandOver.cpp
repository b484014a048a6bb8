#include "HandOver.h"

#include "Application.h"
#include "BoxImageReporter.h"
#include "DriveTable.h"
#include "FileScrambler.h"
#include "ImageAppender.h"
#include "MessageBoxes.h"
#include "ProgramFolder.h"
#include "RegularFile.h"
#include "Vexlar_unicode.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A new file beside target that no one else has opened; -1 when none can be made.
int createTemporaryBeside(const std::string& target, std::string& temporary)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "." + name + "." + std::to_string(QRandomGenerator::global()->generate());
        // 0666 less the umask, like any new file of the user's: the appender
        // must be able to open the copy for update.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Copies source over target through a new file beside target and a rename, so
// an older target stays whole until the copy is complete. Only a regular file
// is copied, and never onto itself.
bool copyReplacing(const std::string& source, const std::string& target)
{
    struct stat sourceInfo;
    fsimage::FileDescriptor in(fsimage::openRegularFile(source, O_RDONLY, &sourceInfo));
    if (in.get() < 0)
        return false;
    struct stat targetInfo;
    if (::stat(target.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev
        && targetInfo.st_ino == sourceInfo.st_ino)
        return false;

    std::string temporary;
    fsimage::FileDescriptor out(createTemporaryBeside(target, temporary));
    if (out.get() < 0)
        return false;
    bool ok = true;
    std::vector<char> buffer(64 * 1024);
    for (off_t left = sourceInfo.st_size; ok && left > 0;) {
        const auto count = static_cast<size_t>(std::min<off_t>(left, off_t(buffer.size())));
        ok = fsimage::readFully(in.get(), buffer.data(), count)
            && fsimage::writeFully(out.get(), buffer.data(), count);
        left -= off_t(count);
    }
    ok = ok && ::fsync(out.get()) == 0;
    ok = ::close(out.release()) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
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
        if (!fsimage::fileExists(nativePath(argument))) {
            ShowFileNotFound(owner, argument);
            return endProgram();
        }
    }

    if (!copyReplacing(nativePath(imagePath), nativePath(workingCopy))) {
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
