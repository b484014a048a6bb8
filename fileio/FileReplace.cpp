#include "FileReplace.h"

#include "RegularFile.h"
#include "WritePlace.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace fileio {

namespace {

// Large enough that a copy costs few calls, small enough to stay a constant.
constexpr size_t kChunkSize = 256 * 1024;
// A temporary this old belongs to no replacement still running: its writer
// was killed.
constexpr time_t kStaleSeconds = 60;
constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
// Between the name and the letters: no file of the user's own is named so, so
// the clean-up never takes one of those for a leftover of ours.
constexpr char kMarker[] = ".zorvane-tmp-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

bool isSuffixLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "." + name + the marker and six letters: the name our temporaries of name get.
bool isTemporaryOf(const std::string& entry, const std::string& name)
{
    const size_t prefix = 1 + name.size() + kMarkerLength;
    if (entry.size() != prefix + kSuffixLength || entry[0] != '.' || entry.compare(1, name.size(), name) != 0
        || entry.compare(1 + name.size(), kMarkerLength, kMarker) != 0)
        return false;
    for (size_t i = prefix; i < entry.size(); ++i) {
        if (!isSuffixLetter(entry[i]))
            return false;
    }
    return true;
}

// Removes what killed replacements of name left in folder: only our own
// regular files of that pattern, and only once no live writer can own them.
void removeStaleTemporaries(int folder, const std::string& name)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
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

// Creates a new temporary file named in temporary beside name in folder
// (createMode less the umask); -1 when it cannot.
int createTemporaryBeside(int folder, const std::string& filename, mode_t createMode, std::string& temporary)
{
    if (filename.empty() || filename == "." || filename == "..")
        return -1;
    removeStaleTemporaries(folder, filename);
    // Built by appending: the one-expression form trips a false -Wrestrict at -O3.
    std::string name = ".";
    name += filename;
    name += kMarker;
    name += "XXXXXX";
    thread_local std::mt19937 random { std::random_device {}() };
    std::uniform_int_distribution<size_t> letter(0, sizeof kSuffixLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = name.size() - kSuffixLength; i < name.size(); ++i)
            name[i] = kSuffixLetters[letter(random)];
        const int fd = ::openat(
            folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd >= 0)
            temporary = std::move(name);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Makes a rename or link in folder last through a crash.
void syncFolder(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Who besides the owner, group and others may read or write a file; with one,
// the group bits of the mode are its mask.
constexpr char kAccessAcl[] = "system.posix_acl_access";

bool noAclHere(int error)
{
    return error == ENODATA || error == ENOTSUP;
}

// The access ACL of the file expected, name in folder: empty when it has none
// (or its file system keeps none), nothing when it cannot be read.
std::optional<std::string> readAccessAcl(int folder, const std::string& name, const struct stat& expected)
{
    // Reading an ACL needs no read permission on the file; a file we may not
    // read is reached through its O_PATH descriptor's name in /proc.
    FileDescriptor fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const bool pathOnly = fd.get() < 0 && errno == EACCES;
    if (pathOnly)
        fd.reset(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !isSameFile(info, expected))
        return std::nullopt;
    const std::string procName = "/proc/self/fd/" + std::to_string(fd.get());
    const auto get = [&](void* value, size_t size) {
        return pathOnly ? ::getxattr(procName.c_str(), kAccessAcl, value, size)
                        : ::fgetxattr(fd.get(), kAccessAcl, value, size);
    };
    // The ACL may grow between the two calls: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return noAclHere(errno) ? std::optional<std::string>(std::string()) : std::nullopt;
        std::string value(static_cast<size_t>(size), '\0');
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return value;
        }
        if (errno != ERANGE)
            return noAclHere(errno) ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    return std::nullopt;
}

// Gives the new file at fd exactly acl; an ACL it inherited from its folder goes
// when the old file had none, so it grants nobody more than that one did.
bool setAccessAcl(int fd, const std::string& acl)
{
    if (!acl.empty())
        return ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
    return ::fremovexattr(fd, kAccessAcl) == 0 || noAclHere(errno);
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
    start(target, permissions, NewFileBits {});
}

Replacement::Replacement(const std::string& target, NewFileBits newFile)
{
    start(target, std::nullopt, newFile);
}

void Replacement::start(const std::string& target, std::optional<mode_t> permissions, NewFileBits newFile)
{
    WritePlace place;
    if (!findWritePlace(target, true, place))
        return;
    struct stat info;
    if (::fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A file we may not write stays as it is, as cp and editors leave it;
        // so does one that another user planted in a shared folder.
        if (!S_ISREG(info.st_mode) || !mayWriteExisting(place.folder.get(), info)
            || ::faccessat(place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW)
                != 0)
            return;
        m_replaced = info;
    } else if (errno != ENOENT || place.throughLink) {
        return; // a dangling link is never replaced
    }
    m_folder.reset(place.folder.release());
    m_name = std::move(place.name);
    std::optional<std::string> acl;
    if (m_replaced) {
        acl = readAccessAcl(m_folder.get(), m_name, *m_replaced);
        if (!acl)
            return;
    }
    // A new file without given bits gets what the umask leaves, as any new file
    // does; all others get their bits set exactly, once the owner is right.
    const bool exactBits = m_replaced || permissions;
    m_fd = createTemporaryBeside(
        m_folder.get(), m_name, exactBits ? 0600 : newFile.created & 0777, m_temporary);
    if (m_fd < 0)
        return;
    bool ready = ::fstat(m_fd, &m_temporaryInfo) == 0;
    m_temporaryKnown = ready;
    // The new file's group is the folder's in a setgid folder, so its own ids
    // are what is compared.
    if (ready && m_replaced
        && (m_temporaryInfo.st_uid != m_replaced->st_uid || m_temporaryInfo.st_gid != m_replaced->st_gid))
        ready = ::fchown(m_fd, m_replaced->st_uid, m_replaced->st_gid) == 0;
    if (ready && acl)
        ready = setAccessAcl(m_fd, *acl);
    if (ready && exactBits) {
        m_bits = permissions ? *permissions & 07777 : m_replaced->st_mode & 07777;
        // A write by anyone but root clears setuid and setgid: those come in commit.
        ready = ::fchmod(m_fd, *m_bits & 0777) == 0;
    } else if (ready && newFile.added != 0) {
        struct stat made;
        ready = ::fstat(m_fd, &made) == 0 && ::fchmod(m_fd, (made.st_mode | newFile.added) & 07777) == 0;
    }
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
    if (!m_temporary.empty()) {
        if (m_temporaryKnown)
            removeWritten(m_folder.get(), m_temporary, m_temporaryInfo);
        else
            ::unlinkat(m_folder.get(), m_temporary.c_str(), 0);
    }
    m_temporary.clear();
}

bool Replacement::hasExactBits()
{
    if (!m_bits)
        return true;
    // The kernel may drop a bit this user may not set (setgid for a group not
    // ours) without an error: what it kept is checked.
    struct stat info;
    return ((*m_bits & 07000) == 0 || ::fchmod(m_fd, *m_bits) == 0) && ::fstat(m_fd, &info) == 0
        && (info.st_mode & 07777) == *m_bits
        && (!m_replaced || (info.st_uid == m_replaced->st_uid && info.st_gid == m_replaced->st_gid));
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
    bool done = hasExactBits() && ::fsync(m_fd) == 0;
    done = FileDescriptor(std::exchange(m_fd, -1)).close() && done;
    // The entry found is replaced, whatever came there since: a link is replaced
    // itself, never followed.
    done = done && ::renameat(m_folder.get(), m_temporary.c_str(), m_folder.get(), m_name.c_str()) == 0;
    if (!done) {
        abandon();
        return false;
    }
    m_temporary.clear();
    syncFolder(m_folder.get());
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
    Replacement out(target, NewFileBits { info.st_mode & 0777, extraPermissions });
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

void removeStaleTemporariesOf(const std::string& path)
{
    WritePlace place;
    if (findWritePlace(path, false, place) && place.name != "." && place.name != "..")
        removeStaleTemporaries(place.folder.get(), place.name);
}

NewFile createFileOnce(const std::string& path, const void* bytes, size_t count, mode_t permissions)
{
    WritePlace place;
    if (!findWritePlace(path, false, place))
        return NewFile::Failed;
    const int folder = place.folder.get();
    std::string temporary;
    FileDescriptor fd(createTemporaryBeside(folder, place.name, 0600, temporary));
    struct stat made;
    if (fd.get() < 0 || ::fstat(fd.get(), &made) != 0) {
        if (fd.get() >= 0)
            ::unlinkat(folder, temporary.c_str(), 0);
        return NewFile::Failed;
    }
    bool written = ::fchmod(fd.get(), permissions & 07777) == 0 && writeFully(fd.get(), bytes, count)
        && ::fsync(fd.get()) == 0;
    written = fd.close() && written;
    // link, unlike rename, never replaces a file that another process made first.
    const bool linked = written && ::linkat(folder, temporary.c_str(), folder, place.name.c_str(), 0) == 0;
    const int linkError = errno;
    removeWritten(folder, temporary, made);
    if (linked) {
        syncFolder(folder);
        return NewFile::Created;
    }
    return written && linkError == EEXIST ? NewFile::Exists : NewFile::Failed;
}

} // namespace fileio
