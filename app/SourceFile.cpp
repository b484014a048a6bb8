#include "SourceFile.h"

#include "ImageFormat.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<QFile> openSourceFile(const QString& path)
{
    // O_NONBLOCK so a FIFO cannot hold the window; only regular files pass.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

bool IsImageFile(const QString& path)
{
    std::unique_ptr<QFile> file = openSourceFile(path);
    if (!file)
        return false;
    unsigned char header[fsimage::kHeaderSize];
    const qint64 count = file->read(reinterpret_cast<char*>(header), sizeof header);
    const qint64 size = file->size();
    file.reset();
    return count == qint64(sizeof header) && std::memcmp(header, fsimage::kMagic, sizeof fsimage::kMagic) == 0
        && qint64(fsimage::getUInt32(header + fsimage::kTotalLengthOffset)) == size;
}
