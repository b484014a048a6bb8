/*
 * Opens upload sources read-only and checks images by their header. openSourceFile hands the
 * descriptor from fileio::openForReading to a QFile that closes it, and IsImageFile reads through
 * that same opening.
 */
#include "SourceFile.h"

#include "ImageFormat.h"
#include "InPlaceWrite.h"
#include "RegularFile.h"

#include <cstring>
#include <fcntl.h>

std::unique_ptr<QFile> openSourceFile(const QString& path)
{
    // Held under a shared lock while it is sent: no write goes into it meanwhile.
    fileio::FileDescriptor fd(fileio::openForReading(QFile::encodeName(path).toStdString()));
    if (fd.get() < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return nullptr;
    fd.release();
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
    // Closed before the check; a read shorter than the header, as from an empty file, gives false.
    file.reset();
    return count == qint64(sizeof header) && std::memcmp(header, fsimage::kMagic, sizeof fsimage::kMagic) == 0
        && qint64(fsimage::getUInt32(header + fsimage::kTotalLengthOffset)) == size;
}
