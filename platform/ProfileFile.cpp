#include "ProfileFile.h"

#include "ProfileDocument.h"

#include "FileReplace.h"
#include "RegularFile.h"

#include <QFile>

#include <climits>

namespace platform::profile {

namespace {

// Settings and language files are a few kilobytes; anything far larger is not
// one of them and is not loaded into memory.
constexpr size_t kMaxFileSize = 1024 * 1024;

using fileio::ReadResult;

std::string nativePath(const QString& file)
{
    return QFile::encodeName(file).toStdString();
}

// Reads a regular file whole; any other kind of entry (a FIFO, a device, a
// folder) or a file above the limit is unusable, and nothing blocks.
ReadResult loadFile(const QString& file, QByteArray& bytes)
{
    std::string text;
    const ReadResult result = fileio::readFileUpTo(nativePath(file), text, kMaxFileSize);
    bytes = QByteArray::fromStdString(text);
    return result;
}

std::optional<QString> lookup(const QString& file, const QString& section, const QString& key)
{
    QByteArray bytes;
    if (loadFile(file, bytes) != ReadResult::Read)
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
    const ReadResult loaded = loadFile(file, bytes);
    // Never replace what could not be read: its other sections would be lost.
    if (loaded == ReadResult::Unusable)
        return false;
    ProfileDocument doc = ProfileDocument::fromBytes(bytes);
    doc.setValue(section, key, storedForm(value));
    const QByteArray updated = doc.toBytes();
    if (loaded == ReadResult::Read && updated == bytes)
        return true;
    return fileio::replaceFileWith(
        nativePath(file), std::string_view(updated.constData(), static_cast<size_t>(updated.size())));
}

} // namespace platform::profile
