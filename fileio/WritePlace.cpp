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

bool isShared(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// In a sticky, world-writable folder only entries of ours or of the folder's
// owner are trusted: anyone else may have planted theirs there.
bool isTrusted(const struct stat& folder, uid_t owner)
{
    return !isShared(folder) || owner == ::geteuid() || owner == folder.st_uid;
}

// The kernel's rule for a link in a sticky, world-writable folder.
bool mayFollow(int folder, const struct stat& link)
{
    struct stat info;
    return ::fstat(folder, &info) == 0 && isTrusted(info, link.st_uid);
}

// The rule for regular files and FIFOs in such a folder: only ours or the
// folder owner's may be written.
bool mayWriteIn(const struct stat& folder, const struct stat& entry)
{
    const bool guarded = S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode);
    return !guarded || isTrusted(folder, entry.st_uid);
}

// Opens name in folder for writing without ever opening an entry that
// mayWriteExisting refuses: one that is there is checked first, and one that is
// not is made with O_EXCL, so nothing planted meanwhile is opened instead.
int openChecked(int folder, const std::string& name, int flags)
{
    struct stat folderInfo;
    if (::fstat(folder, &folderInfo) != 0)
        return -1;
    // Each retry follows an entry that came or went between the check and the open.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat there;
        int fd = -1;
        if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!mayWriteIn(folderInfo, there)) {
                errno = EACCES;
                return -1;
            }
            if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
                errno = EEXIST;
                return -1;
            }
            fd = ::openat(folder, name.c_str(), flags & ~(O_CREAT | O_EXCL));
            if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0)
                continue;
        } else if (errno == ENOENT && (flags & O_CREAT) != 0) {
            fd = ::openat(folder, name.c_str(), flags | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST && (flags & O_EXCL) == 0)
                continue;
        }
        if (fd < 0)
            return -1;
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !mayWriteIn(folderInfo, opened)) {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        return fd;
    }
    errno = EAGAIN;
    return -1;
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

bool mayWriteExisting(int folder, const struct stat& entry)
{
    struct stat info;
    return ::fstat(folder, &info) == 0 && mayWriteIn(info, entry);
}

bool isSharedFolder(int folder)
{
    struct stat info;
    return ::fstat(folder, &info) == 0 && isShared(info);
}

int openForWriting(const std::string& path, int flags, WritePlace& place, struct stat* info)
{
    if (!findWritePlace(path, (flags & O_NOFOLLOW) == 0, place))
        return -1;
    // O_TRUNC waits until the file is known to be a regular file we may write.
    const int openFlags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    FileDescriptor fd(openChecked(place.folder.get(), place.name, openFlags));
    if (fd.get() < 0)
        return -1;
    struct stat st;
    const bool known = ::fstat(fd.get(), &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        errno = known && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && st.st_size != 0) {
        if (::ftruncate(fd.get(), 0) != 0)
            return -1;
        st.st_size = 0;
    }
    if (info)
        *info = st;
    return fd.release();
}

bool removeWritten(int folder, const std::string& name, const struct stat& written)
{
    struct stat there;
    if (folder < 0 || ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
        || !isSameFile(there, written))
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

} // namespace fileio
