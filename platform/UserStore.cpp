#include "UserStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform::userstore {

namespace {

// The key names a file, so it must be a plain name: no folder parts.
bool isPlainName(const QString& appKey)
{
    return !appKey.isEmpty() && !appKey.contains(u'/') && !appKey.contains(u'\\') && appKey != u"."
        && appKey != u"..";
}

// Where QSettings keeps organisation "Vexlar", application "AppLanguage/<key>"
// in user scope. Named here rather than asked of QSettings, because QSettings
// opens the file as soon as it is made and would wait on a FIFO standing there.
QString storePath(const QString& appKey)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Vexlar/AppLanguage/") + appKey + QStringLiteral(".conf");
}

} // namespace

bool openKey(const QString& appKey)
{
    if (!isPlainName(appKey))
        return false;
    const QString path = storePath(appKey);
    const QFileInfo info(path);
    if (info.exists())
        return info.isFile() && info.isReadable();
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // An empty file is an empty key; another process creating it first is fine.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    return QFileInfo(path).isFile();
}

std::optional<int> readInt(const QString& appKey, const QString& valueName)
{
    if (!isPlainName(appKey))
        return std::nullopt;
    const QString path = storePath(appKey);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const QSettings store(path, QSettings::NativeFormat);
    const QVariant value = store.value(valueName);
    // Values come back as text from the file, or as the number this process
    // stored; only a whole decimal integer counts (a list or anything else does not).
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? std::optional<int>(number) : std::nullopt;
}

bool writeInt(const QString& appKey, const QString& valueName, int value)
{
    if (!isPlainName(appKey))
        return false;
    const QString path = storePath(appKey);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return false;
    QSettings store(path, QSettings::NativeFormat);
    if (!store.isWritable())
        return false;
    store.setValue(valueName, value);
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace platform::userstore
