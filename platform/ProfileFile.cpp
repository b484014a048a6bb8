#include "ProfileFile.h"

#include "ProfileDocument.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::profile {

namespace {

// Settings and language files are a few kilobytes; anything far larger is not
// one of them and is not loaded into memory.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

enum class LoadResult { Loaded, Missing, Unusable };

// Reads a regular file whole. Any other kind of entry (a FIFO, a device, a
// folder) is unusable, and opening never blocks: O_NONBLOCK makes a FIFO
// without a writer open at once, and fstat then turns it away.
LoadResult loadFile(const QString& file, QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(file);
    if (path.isEmpty())
        return LoadResult::Missing;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat linkInfo { };
        // A dangling link is there, only unreadable.
        if ((errno == ENOENT || errno == ENOTDIR) && ::lstat(path.constData(), &linkInfo) != 0)
            return LoadResult::Missing;
        return LoadResult::Unusable;
    }
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
        ::close(fd);
        return LoadResult::Unusable;
    }
    bytes.clear();
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > kMaxFileSize) {
            ::close(fd);
            return LoadResult::Unusable;
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    ::close(fd);
    return LoadResult::Loaded;
}

std::optional<QString> lookup(const QString& file, const QString& section, const QString& key)
{
    QByteArray bytes;
    if (loadFile(file, bytes) != LoadResult::Loaded)
        return std::nullopt;
    return ProfileDocument::fromBytes(bytes).value(section, key);
}

// A name or value that would change the file's structure when written.
bool breaksLine(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0));
}

bool isWritableName(const QString& section, const QString& key)
{
    if (breaksLine(section) || section.contains(u']'))
        return false;
    if (key.isEmpty() || breaksLine(key) || key.contains(u'='))
        return false;
    if (key.front() == u';' || key.front() == u'[')
        return false;
    // Blanks around a key are trimmed on reading, so such a key could never be found again.
    return key.trimmed() == key && section.trimmed() == section;
}

} // namespace

QString cutToBuffer(const QString& text, int bufferSize)
{
    if (bufferSize <= 1)
        return QString();
    if (text.size() <= bufferSize - 1)
        return text;
    qsizetype length = bufferSize - 1;
    if (text[length - 1].isHighSurrogate())
        --length;
    return text.left(length);
}

QString readString(const QString& file, const QString& section, const QString& key,
    const QString& defaultValue, int bufferSize)
{
    return cutToBuffer(lookup(file, section, key).value_or(defaultValue), bufferSize);
}

int readInt(const QString& file, const QString& section, const QString& key, int defaultValue)
{
    const std::optional<QString> text = lookup(file, section, key);
    if (!text)
        return defaultValue;
    qsizetype i = 0;
    bool negative = false;
    if (i < text->size() && (text->at(i) == u'-' || text->at(i) == u'+')) {
        negative = text->at(i) == u'-';
        ++i;
    }
    const qsizetype firstDigit = i;
    long long magnitude = 0;
    // Digits beyond what an int holds make no number: the default stands.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    while (i < text->size() && text->at(i) >= u'0' && text->at(i) <= u'9') {
        magnitude = magnitude * 10 + (text->at(i).unicode() - u'0');
        if (magnitude > kLimit)
            return defaultValue;
        ++i;
    }
    if (i == firstDigit)
        return defaultValue;
    if (!negative && magnitude == kLimit)
        return defaultValue;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool writeString(const QString& file, const QString& section, const QString& key, const QString& value)
{
    if (!isWritableName(section, key) || breaksLine(value))
        return false;
    QByteArray bytes;
    const LoadResult loaded = loadFile(file, bytes);
    // Never replace what could not be read: its other sections would be lost.
    if (loaded == LoadResult::Unusable)
        return false;
    if (loaded == LoadResult::Missing)
        bytes.clear();
    ProfileDocument doc = ProfileDocument::fromBytes(bytes);
    doc.setValue(section, key, storedForm(value));
    const QByteArray updated = doc.toBytes();
    if (loaded == LoadResult::Loaded && updated == bytes)
        return true;

    // The new content goes to a temporary file beside the old one and replaces it
    // in one rename, so a crash leaves either the old file or the new one.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(updated) != updated.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace platform::profile
