#include "SettingsFile.h"

#include "DriveTable.h"
#include "OperatingMode.h"
#include "ProfileFile.h"
#include "SecretBox.h"

namespace settings {

namespace {

const QString kSection = QStringLiteral("Init Data");
const QString kHostIp = QStringLiteral("HostIp");
const QString kPassword = QStringLiteral("Password");
const QString kFileSystemRootDir = QStringLiteral("FileSystemRootDir");
const QString kDrive = QStringLiteral("Drive");
const QString kImageGeneration = QStringLiteral("ImageGeneration");
const QString kImageFileName = QStringLiteral("ImageFileName");

const QString kDefaultHostIp = QStringLiteral("192.168.2.33");
// A folder never chosen starts at the file system's root.
const QString kDefaultFolder = QStringLiteral("/");

// Every text value holds at most 99 characters.
constexpr int kTextBuffer = 100;
// The protected form of a password is longer than the password itself.
constexpr int kProtectedBuffer = 1 << 20;

QString readText(const QString& path, const QString& key, const QString& defaultValue)
{
    return platform::profile::readString(path, kSection, key, defaultValue, kTextBuffer);
}

QString readStoredPassword(const QString& path)
{
    return platform::profile::readString(path, kSection, kPassword, QString(), kProtectedBuffer);
}

void readPassword(const QString& path, Connection& connection)
{
    const QString stored = readStoredPassword(path);
    // A password stored in the clear is used as it is; the next write protects it.
    QString password = stored;
    if (platform::secretbox::isProtected(stored)) {
        const std::optional<QString> opened = platform::secretbox::unprotect(stored);
        connection.passwordUnreadable = !opened;
        password = opened.value_or(QString());
    }
    connection.password = platform::profile::cutToBuffer(password, kTextBuffer);
}

bool writePassword(const QString& path, const QString& password)
{
    if (const std::optional<QString> sealed = platform::secretbox::protect(password))
        return platform::profile::writeString(path, kSection, kPassword, *sealed);
    // Without a key nothing is protected: a protected value already there stays,
    // one in the clear is removed, and the password is never written as it is.
    if (!platform::secretbox::isProtected(readStoredPassword(path)))
        platform::profile::writeString(path, kSection, kPassword, QString());
    return false;
}

} // namespace

Connection readConnection(const QString& settingsPath)
{
    Connection connection;
    connection.hostIp = readText(settingsPath, kHostIp, kDefaultHostIp);
    readPassword(settingsPath, connection);
    return connection;
}

ModeSettings readModeSettings(const QString& settingsPath, int operatingMode)
{
    ModeSettings result;
    if (operatingMode == kModeSystem) {
        result.drive = drives::boxDrive(platform::profile::readInt(settingsPath, kSection, kDrive, 0));
        result.imageFileChecked
            = platform::profile::readInt(settingsPath, kSection, kImageGeneration, 0) == 0;
    }
    if (operatingMode == kModeNormal || operatingMode == kModeSystem)
        result.fileSystemRoot = readText(settingsPath, kFileSystemRootDir, kDefaultFolder);
    if (operatingMode == kModeSystem)
        result.imagePath = readText(settingsPath, kImageFileName, kDefaultFolder);
    return result;
}

bool writeSettings(const QString& settingsPath, const SettingsValues& values, int operatingMode)
{
    bool ok = platform::profile::writeString(settingsPath, kSection, kHostIp, values.hostIp);
    if (!(values.passwordUnreadable && values.password.isEmpty()))
        ok = writePassword(settingsPath, values.password) && ok;
    if (operatingMode == kModeNormal || operatingMode == kModeSystem) {
        ok = platform::profile::writeString(settingsPath, kSection, kImageGeneration,
                 values.imageFileChecked ? QStringLiteral("0") : QStringLiteral("1"))
            && ok;
        ok = platform::profile::writeString(settingsPath, kSection, kImageFileName, values.imagePath) && ok;
        ok = platform::profile::writeString(settingsPath, kSection, kFileSystemRootDir, values.fileSystemRoot)
            && ok;
    }
    return ok;
}

} // namespace settings
