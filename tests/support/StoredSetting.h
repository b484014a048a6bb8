#pragma once

#include <QByteArray>
#include <QList>

// The value of a key as a settings file's text holds it: the rest of the first
// line "key=...", or "<none>" when no line sets the key. Compared whole, so
// "HostIp=127.0.0.20" never passes for 127.0.0.2.
inline QByteArray storedValue(const QByteArray& fileText, const QByteArray& key)
{
    for (const QByteArray& line : fileText.split('\n')) {
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    }
    return "<none>";
}
