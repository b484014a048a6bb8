/*
 * Gives a test a temporary folder, whose path() always ends in a slash, and writes files into it
 * and reads them back. Reading an absent or unreadable file returns empty bytes. ScopedEnv sets or
 * removes an environment variable and, when destroyed, restores the earlier value, or removes the
 * variable again if it had none.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>

// A temporary folder with helpers to write files into it.
class TestFolder {
public:
    QString path() const { return m_dir.path() + u'/'; }
    QString file(const QString& name) const { return path() + name; }

    // Creates any subfolders the name contains first, so "a/b.txt" works in a fresh folder; a file
    // that cannot be opened aborts the test program.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString full = file(name);
        QDir().mkpath(QFileInfo(full).path());
        QFile out(full);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        out.write(bytes);
        return full;
    }

    QByteArray read(const QString& name) const
    {
        QFile in(file(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // m_had is declared before m_old, so it is set first and m_old can test it; the old value is
    // copied because the string getenv returned may change once setenv runs.
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
        , m_had(std::getenv(name) != nullptr)
        , m_old(m_had ? std::getenv(name) : "")
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.constData(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the caller's pointer is kept, so the name must outlive this object.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};
