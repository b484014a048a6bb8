#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

// Every test program runs with its own home, configuration folder, time zone and
// locale, so nothing depends on the machine or on the user's files. Call first
// in main, before any application exists.
inline void setTestEnvironment()
{
    static QTemporaryDir home;
    const QByteArray homePath = home.path().toUtf8();
    setenv("HOME", homePath.constData(), 1);
    setenv("XDG_CONFIG_HOME", (homePath + "/.config").constData(), 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tzset();
}
