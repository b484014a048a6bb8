#include "FileReplace.h"

#include "RegularFile.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fileio {

namespace {

namespace fs = std::filesystem;

// Large enough that a copy costs few calls, small enough to stay a constant.
constexpr size_t kChunkSize = 256 * 1024;
// A temporary this old belongs to no replacement still running: its writer
// was killed.
constexpr time_t kStaleSeconds = 60;
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;

std::string folderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

bool isSuffixLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "." + name + "." and six letters: the name our temporaries of name get.
bool isTemporaryOf(const std::string& entry, const std::string& name)
{
    const size_t prefix = name.size() + 2;
    if (entry.size() != prefix + kSuffixLength || entry[0] != '.' || entry.compare(1, name.size(), name) != 0
        || entry[prefix - 1] != '.')
        return false;
    for (size_t i = prefix; i < entry.size(); ++i) {
        if (!isSuffixLetter(entry[i]))
            return false;
    }
    return true;
}

// Removes what killed replacements of name left in folder: only our own
// regular files of that pattern, and only once no live writer can own them.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const time_t staleBefore = ::time(nullptr) - kStaleSeconds;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, name))
            continue;
        struct stat info;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid() && info.st_mtime < staleBefore)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Creates a new temporary file beside target (createMode less the umask) and
// names it in temporary; -1 when it cannot.
int createTemporaryBeside(const std::string& target, mode_t createMode, std::string& temporary)
{
    const fs::path path(target);
    const std::string filename = path.filename().string();
    if (filename.empty() || filename == "." || filename == "..")
        return -1;
    removeStaleTemporaries(folderOf(target), filename);
    // Built by appending: the one-expression form trips a false -Wrestrict at -O3.
    std::string name = ".";
    name += filename;
    name += ".XXXXXX";
    thread_local std::mt19937 random { std::random_device {}() };
    std::uniform_int_distribution<size_t> letter(0, sizeof kSuffixLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = name.size() - kSuffixLength; i < name.size(); ++i)
            name[i] = kSuffixLetters[letter(random)];
        temporary = (path.parent_path() / name).string();
        const int fd
            = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Makes a rename or link in the folder of path last through a crash.
void syncFolderOf(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a replacement of path writes: path itself, or the final target of a
// link. False for a dangling link and for anything but a regular file.
bool resolveTarget(const std::string& path, std::string& resolved, std::optional<struct stat>& existing)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    resolved = path;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (S_ISLNK(info.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real || ::stat(real.get(), &info) != 0)
            return false;
        resolved = real.get();
    }
    if (!S_ISREG(info.st_mode))
        return false;
    existing = info;
    return true;
}

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Streams what is left of the file at in into out, chunk by chunk, and commits it.
bool streamInto(int in, Replacement& out, const ChunkFilter& filter)
{
    if (!out.good())
        return false;
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (;;) {
        const ssize_t got = readSome(in, chunk.get(), kChunkSize);
        if (got < 0)
            return false;
        if (got == 0)
            return out.commit();
        if (filter)
            filter(chunk.get(), static_cast<size_t>(got));
        if (!out.write(chunk.get(), static_cast<size_t>(got)))
            return false;
    }
}

} // namespace

Replacement::Replacement(const std::string& target, std::optional<mode_t> permissions)
{
    if (!resolveTarget(target, m_target, m_replaced))
        return;
    // A new file without given bits gets what the umask leaves, as any new file
    // does; all others get their bits set exactly, once the owner is right.
    const bool exactBits = m_replaced || permissions;
    m_fd = createTemporaryBeside(m_target, exactBits ? 0600 : 0666, m_temporary);
    if (m_fd < 0)
        return;
    bool ready = true;
    if (m_replaced && (m_replaced->st_uid != ::geteuid() || m_replaced->st_gid != ::getegid()))
        ready = ::fchown(m_fd, m_replaced->st_uid, m_replaced->st_gid) == 0;
    if (ready && exactBits)
        ready = ::fchmod(m_fd, permissions ? *permissions & 07777 : m_replaced->st_mode & 07777) == 0;
    if (!ready)
        abandon();
}

Replacement::~Replacement()
{
    abandon();
}

void Replacement::abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

bool Replacement::write(const void* bytes, size_t count)
{
    if (!good())
        return false;
    if (!writeFully(m_fd, bytes, count)) {
        abandon();
        return false;
    }
    return true;
}

bool Replacement::commit()
{
    if (!good())
        return false;
    // Every byte must be on disk before the old file goes: a full disk can show
    // only at the flush or the close, and a crash after an early rename would
    // leave an empty file.
    bool done = ::fsync(m_fd) == 0;
    done = FileDescriptor(std::exchange(m_fd, -1)).close() && done;
    done = done && ::rename(m_temporary.c_str(), m_target.c_str()) == 0;
    if (!done) {
        abandon();
        return false;
    }
    m_temporary.clear();
    syncFolderOf(m_target);
    return true;
}

bool replaceFileWith(const std::string& target, std::string_view bytes, std::optional<mode_t> permissions)
{
    Replacement out(target, permissions);
    return out.write(bytes.data(), bytes.size()) && out.commit();
}

bool copyFileReplacing(
    const std::string& source, const std::string& target, mode_t extraPermissions, const ChunkFilter& filter)
{
    struct stat info;
    const FileDescriptor in(openRegularFile(source, O_RDONLY, &info));
    if (in.get() < 0)
        return false;
    Replacement out(target, (info.st_mode & 0777) | extraPermissions);
    if (out.replaced() && isSameFile(*out.replaced(), info))
        return false;
    return streamInto(in.get(), out, filter);
}

bool rewriteFile(const std::string& path, const ChunkFilter& filter)
{
    struct stat info;
    const FileDescriptor in(openRegularFile(path, O_RDONLY, &info));
    if (in.get() < 0)
        return false;
    Replacement out(path);
    // The file read must be the one replaced, or its bytes would go elsewhere.
    if (!out.replaced() || !isSameFile(*out.replaced(), info))
        return false;
    return streamInto(in.get(), out, filter);
}

NewFile createFileOnce(const std::string& path, const void* bytes, size_t count, mode_t permissions)
{
    std::string temporary;
    FileDescriptor fd(createTemporaryBeside(path, 0600, temporary));
    if (fd.get() < 0)
        return NewFile::Failed;
    bool written = ::fchmod(fd.get(), permissions & 07777) == 0 && writeFully(fd.get(), bytes, count)
        && ::fsync(fd.get()) == 0;
    written = fd.close() && written;
    // link, unlike rename, never replaces a file that another process made first.
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked) {
        syncFolderOf(path);
        return NewFile::Created;
    }
    return written && linkError == EEXIST ? NewFile::Exists : NewFile::Failed;
}

} // namespace fileio
