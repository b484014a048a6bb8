#include "WritePlace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fileio {

namespace {

// The kernel gives up after as many links in one walk.
constexpr int kMaxLinks = 40;

int openFolder(const char* path)
{
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Puts the names of path on the stack of names still to walk, its first name
// on top. A trailing '/' demands a folder, as "." after the name does.
void pushNames(const std::string& path, std::vector<std::string>& pending)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!path.empty() && path.back() == '/' && !names.empty())
        names.emplace_back(".");
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

// The kernel's rule for a link in a sticky, world-writable folder.
bool mayFollow(int folder, const struct stat& link)
{
    struct stat info;
    if (::fstat(folder, &info) != 0)
        return false;
    const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

bool readLink(int folder, const std::string& name, std::string& target)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
    if (length < 0)
        return false;
    if (static_cast<size_t>(length) == sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (length == 0) {
        errno = ENOENT;
        return false;
    }
    target.assign(buffer, static_cast<size_t>(length));
    return true;
}

} // namespace

bool findWritePlace(const std::string& path, bool followLast, WritePlace& place)
{
    if (!isUsablePath(path)) {
        errno = ENOENT;
        return false;
    }
    FileDescriptor folder(openFolder(path[0] == '/' ? "/" : "."));
    std::vector<std::string> pending;
    pushNames(path, pending);
    bool throughLink = false;
    int links = 0;
    while (folder.get() >= 0 && !pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        struct stat info;
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return false;
        } else if (S_ISLNK(info.st_mode) && (followLast || !last)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            if (!mayFollow(folder.get(), info)) {
                errno = EACCES;
                return false;
            }
            std::string target;
            if (!readLink(folder.get(), name, target))
                return false;
            if (target[0] == '/')
                folder.reset(openFolder("/"));
            pushNames(target, pending);
            throughLink = throughLink || last;
            continue;
        } else if (!last) {
            // O_NOFOLLOW: a link put here since the fstatat is not stepped through.
            folder.reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            continue;
        }
        place.folder.reset(folder.release());
        place.name = name;
        place.throughLink = throughLink;
        return true;
    }
    // No name left: the path is "/" or a link to it.
    if (folder.get() >= 0)
        errno = EISDIR;
    return false;
}

} // namespace fileio
