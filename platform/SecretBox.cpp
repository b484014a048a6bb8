#include "SecretBox.h"

#include "FileReplace.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::secretbox {

namespace {

constexpr char kPrefix[] = "zvp1:";
constexpr qsizetype kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacSize = crypto_secretbox_MACBYTES;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Key bytes wiped when they go out of scope.
struct Key {
    unsigned char bytes[kKeySize];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Wipes a buffer that held a secret before it is freed.
struct Wipe {
    QByteArray& buffer;
    ~Wipe()
    {
        if (!buffer.isEmpty())
            sodium_memzero(buffer.data(), static_cast<size_t>(buffer.size()));
    }
};

enum class KeyState { Loaded, Missing, Unusable };

// Only a regular file of the user's own with exactly a key's bytes is a key;
// anything else is left alone, since replacing it would lose what it protects.
KeyState readKey(const QByteArray& path, Key& key)
{
    struct stat info { };
    const fileio::FileDescriptor fd(
        fileio::openRegularFile(path.toStdString(), O_RDONLY | O_NOFOLLOW, &info));
    if (fd.get() < 0)
        return errno == ENOENT ? KeyState::Missing : KeyState::Unusable;
    bool ok = info.st_uid == ::geteuid() && info.st_size == static_cast<off_t>(kKeySize);
    if (ok && (info.st_mode & 077) != 0)
        ok = fileio::setPermissionsWhereKept(fd.get(), 0600);
    ok = ok && fileio::readFully(fd.get(), key.bytes, kKeySize);
    return ok ? KeyState::Loaded : KeyState::Unusable;
}

// Makes the key file whole or not at all; when another process got there
// first, its key is the one used.
bool createKey(const QByteArray& path, Key& key)
{
    if (!QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath()))
        return false;
    randombytes_buf(key.bytes, kKeySize);
    switch (fileio::createFileOnce(path.toStdString(), key.bytes, kKeySize, 0600)) {
    case fileio::NewFile::Created:
        return true;
    case fileio::NewFile::Exists:
        return readKey(path, key) == KeyState::Loaded;
    case fileio::NewFile::Failed:
        break;
    }
    return false;
}

bool loadKey(Key& key, bool createWhenMissing)
{
    const QByteArray path = QFile::encodeName(keyFilePath());
    // A run killed while it made the key left copies of its bytes beside it;
    // once the key is made, nothing else would ever take them away.
    fileio::removeStaleTemporariesOf(path.toStdString());
    switch (readKey(path, key)) {
    case KeyState::Loaded:
        return true;
    case KeyState::Missing:
        return createWhenMissing && createKey(path, key);
    case KeyState::Unusable:
        break;
    }
    return false;
}

} // namespace

QString keyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Vexlar/secret.key");
}

bool isProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(kPrefix, kPrefixLength));
}

std::optional<QString> protect(const QString& secret)
{
    Key key;
    if (!sodiumReady() || !loadKey(key, true))
        return std::nullopt;
    QByteArray plain = secret.toUtf8();
    const Wipe wipePlain { plain };
    QByteArray sealed(static_cast<qsizetype>(kNonceSize + kMacSize) + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, kNonceSize);
    crypto_secretbox_easy(nonce + kNonceSize, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), nonce, key.bytes);
    return QLatin1String(kPrefix, kPrefixLength) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> unprotect(const QString& stored)
{
    if (!isProtected(stored) || !sodiumReady())
        return std::nullopt;
    const QByteArray encoded = stored.mid(kPrefixLength).toUtf8();
    const auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealed = result.decoded;
    if (!result || sealed.size() < static_cast<qsizetype>(kNonceSize + kMacSize))
        return std::nullopt;
    Key key;
    if (!loadKey(key, false))
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype boxSize = sealed.size() - static_cast<qsizetype>(kNonceSize);
    QByteArray plain(boxSize - static_cast<qsizetype>(kMacSize), Qt::Uninitialized);
    const Wipe wipePlain { plain };
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + kNonceSize,
            static_cast<unsigned long long>(boxSize), nonce, key.bytes)
        != 0)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

} // namespace platform::secretbox
