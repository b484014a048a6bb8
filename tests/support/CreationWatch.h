#pragma once

#include <QString>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

// Notes every entry created in one folder while it lives, so a test can tell
// that nothing was written to a folder it must not touch itself (such as the
// file system's root). created() reads what has happened so far.
class CreationWatch {
public:
    explicit CreationWatch(const char* folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder, IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CreationWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    bool watching() const { return m_fd >= 0; }

    // True when an entry of that name was created since the watch began.
    bool created(const QString& name)
    {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (int reads = 0; m_fd >= 0 && reads < 1000; ++reads) {
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                break;
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == QString::fromLocal8Bit(event->name))
                    m_seen = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_seen;
    }

private:
    int m_fd;
    bool m_seen = false;
};
