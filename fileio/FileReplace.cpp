#include "FileReplace.h"

#include "FileSteps.h"
#include "InPlaceWrite.h"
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

// Creates a temporary of ours beside filename in folder, once the stale ones
// are gone: "." + filename + the marker and six letters, named in temporary,
// open for reading and writing (createMode less the umask); -1 when it cannot.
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
        const int fd
            = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd >= 0)
            temporary = std::move(name);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
    FileDescriptor fd(openSameFile(folder, name, expected, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    const bool pathOnly = fd.get() < 0 && errno == EACCES;
    if (pathOnly)
        fd.reset(openSameFile(folder, name, expected, O_PATH));
    if (fd.get() < 0)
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

// Gives the complete file temporary in folder the name name unless something
// is there already: by a link where the file system makes links, else by a
// rename that replaces nothing, else by claiming the name with an empty file
// that a rename then fills. 0, or the error (EEXIST where the name is taken).
int placeOnce(int folder, const std::string& temporary, const std::string& name)
{
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0)
        return 0;
    if (!unsupportedHere(errno))
        return errno;
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupportedHere(errno))
        return errno;
    // Bounded: another writer's claim is waited for 2 s at most.
    for (int attempt = 0; attempt < 200; ++attempt) {
        FileDescriptor claim(
            ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (claim.get() >= 0) {
            struct stat claimed { };
            if (::fstat(claim.get(), &claimed) == 0 && claim.close()
                && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0)
                return 0;
            const int error = errno;
            removeWritten(folder, name, claimed);
            return error;
        }
        if (errno != EEXIST)
            return errno;
        // Another writer's claim is empty until its rename: it is waited for,
        // and taken away once a killed writer of ours left it.
        struct stat there;
        if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return errno;
        }
        if (!S_ISREG(there.st_mode) || there.st_size != 0)
            return EEXIST;
        if (there.st_uid == ::geteuid() && there.st_mtime < ::time(nullptr) - kStaleSeconds)
            removeWritten(folder, name, there);
        else
            ::usleep(10000);
    }
    return EEXIST;
}

// Streams what is left of the file at in into out, chunk by chunk, and commits
// it once in is closed: its lock on the file read must not stand in the way of
// the write.
bool streamInto(FileDescriptor& in, Replacement& out, const ChunkFilter& filter)
{
    if (!out.good())
        return false;
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (;;) {
        const ssize_t got = readSome(in.get(), chunk.get(), kChunkSize);
        if (got < 0)
            return false;
        if (got == 0)
            return in.close() && out.commit();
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
        if (!S_ISREG(info.st_mode)) {
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return;
        }
        if (!mayWriteExisting(place.folder.get(), info)) {
            errno = EACCES;
            return;
        }
        if (::faccessat(place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            return;
        // The old bytes of a write into it that did not end go back first.
        if (!settleJournalBefore(place.folder.get(), place.name, info)
            || ::fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        m_replaced = info;
        // Another name of a file in a folder like /tmp may be a link that
        // another user planted to have our bytes: a rename splits it off.
        m_splitLinks = isSharedFolder(place.folder.get());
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
    if (exactBits)
        m_bits = permissions ? *permissions & 07777 : m_replaced->st_mode & 07777;
    m_fd = createTemporaryBeside(
        m_folder.get(), m_name, exactBits ? 0600 : newFile.created & 0777, m_temporary);
    if (m_fd < 0)
        return;
    bool ready = ::fstat(m_fd, &m_temporaryInfo) == 0;
    m_temporaryKnown = ready;
    if (ready && m_replaced) {
        // After a rename another name of the file would keep the old bytes; and
        // the new file must not differ from the old one in ids or ACL. Either
        // way the old file takes the new bytes itself, unless its other names
        // must be split off.
        const bool otherNames = m_replaced->st_nlink > 1;
        m_inPlace = (otherNames && !m_splitLinks) || !takeOldFilesPlace(*acl);
        if (m_inPlace && otherNames && m_splitLinks) {
            abandon();
            errno = EACCES;
        }
        return;
    }
    if (ready && exactBits) {
        ready = ::fchmod(m_fd, *m_bits & 0777) == 0;
    } else if (ready && newFile.added != 0) {
        struct stat made;
        ready = ::fstat(m_fd, &made) == 0 && ::fchmod(m_fd, (made.st_mode | newFile.added) & 07777) == 0;
    }
    if (!ready)
        abandon();
}

bool Replacement::takeOldFilesPlace(const std::string& acl)
{
    // The new file's group is the folder's in a setgid folder, so its own ids
    // are what is compared.
    if ((m_temporaryInfo.st_uid != m_replaced->st_uid || m_temporaryInfo.st_gid != m_replaced->st_gid)
        && ::fchown(m_fd, m_replaced->st_uid, m_replaced->st_gid) != 0)
        return false;
    // Read back before the chmod, which would change its mask: a file system
    // may take an ACL without an error and keep none. A write by anyone but
    // root clears setuid and setgid: those come in commit.
    return setAccessAcl(m_fd, acl) && readAccessAcl(m_folder.get(), m_temporary, m_temporaryInfo) == acl
        && ::fchmod(m_fd, *m_bits & 0777) == 0;
}

Replacement::~Replacement()
{
    abandon();
}

void Replacement::abandon()
{
    const int saved = errno;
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
    errno = saved;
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
    if (m_inPlace)
        return commitInPlace();
    // The kernel or the file system may not apply a bit as asked without an
    // error: a file that would not read back as it was is written in place.
    const bool exact = hasExactBits();
    if (!exact && m_replaced)
        return commitInPlace();
    // Every byte must be on disk before the old file goes: a full disk can show
    // only at the flush or the close, and a crash after an early rename would
    // leave an empty file.
    bool done = exact && ::fsync(m_fd) == 0;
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

bool Replacement::commitInPlace()
{
    struct stat written;
    InPlaceTarget target;
    target.folder = m_folder.get();
    target.name = m_name;
    target.expected = *m_replaced;
    target.bits = *m_bits;
    target.splitLinks = m_splitLinks;
    const bool done = ::fstat(m_fd, &written) == 0 && writeInPlace(target, m_fd, written.st_size);
    abandon();
    return done;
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
    FileDescriptor in(openForReading(source, &info));
    if (in.get() < 0)
        return false;
    Replacement out(target, NewFileBits { info.st_mode & 0777, extraPermissions });
    if (out.replaced() && isSameFile(*out.replaced(), info)) {
        errno = EINVAL;
        return false;
    }
    return streamInto(in, out, filter);
}

bool rewriteFile(const std::string& path, const ChunkFilter& filter)
{
    // The replacement first: it puts back what a write that did not end left,
    // before the bytes are read.
    Replacement out(path);
    struct stat info;
    FileDescriptor in(out.good() ? openForReading(path, &info) : -1);
    if (in.get() < 0)
        return false;
    // The file read must be the one replaced, or its bytes would go elsewhere.
    if (!out.replaced() || !isSameFile(*out.replaced(), info)) {
        errno = ESTALE;
        return false;
    }
    return streamInto(in, out, filter);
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
    bool written = setPermissionsWhereKept(fd.get(), permissions & 07777)
        && writeFully(fd.get(), bytes, count) && ::fsync(fd.get()) == 0;
    written = fd.close() && written;
    // Never over a file that another process made first.
    const int placeError = written ? placeOnce(folder, temporary, place.name) : EIO;
    removeWritten(folder, temporary, made);
    if (placeError == 0) {
        syncFolder(folder);
        return NewFile::Created;
    }
    return placeError == EEXIST ? NewFile::Exists : NewFile::Failed;
}

} // namespace fileio
