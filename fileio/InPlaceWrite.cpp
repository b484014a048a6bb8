#include "InPlaceWrite.h"

#include "FileLock.h"
#include "FileSteps.h"
#include "RegularFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fileio {

namespace {

constexpr char kJournalMarker[] = ".zorvane-journal";

// The header takes a sector of its own, so a write of it that a crash tears
// never reaches the old bytes after it.
constexpr off_t kHeaderSize = 512;
constexpr char kMagic[8] = { 'Z', 'V', 'J', 'O', 'U', 'R', 'N', '1' };
// Field offsets in the header, each a little-endian 64-bit number.
constexpr size_t kDeviceAt = 8;
constexpr size_t kInodeAt = 16;
constexpr size_t kBornSecondsAt = 24;
constexpr size_t kBornNanosecondsAt = 32;
constexpr size_t kLengthAt = 40;
constexpr size_t kBodySumAt = 48;
constexpr size_t kHeaderSumAt = 56;

void put64(unsigned char* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get64(const unsigned char* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

uint64_t rotl(uint64_t value, int bits)
{
    return value << bits | value >> (64 - bits);
}

// A checksum that tells a journal written whole from one a crash cut short
// or left with stale blocks: four lanes of multiply-rotate steps, fast
// enough to add little to a copy of the bytes. It guards against accidents,
// not against a forger; who may be trusted is told by the journal's owner.
class Checksum {
public:
    void add(const char* bytes, size_t count)
    {
        m_total += count;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        if (m_pending > 0) {
            const size_t taken = std::min(count, kBlock - m_pending);
            std::memcpy(m_buffer.data() + m_pending, p, taken);
            m_pending += taken;
            p += taken;
            count -= taken;
            if (m_pending < kBlock)
                return;
            block(m_buffer.data());
            m_pending = 0;
        }
        for (; count >= kBlock; p += kBlock, count -= kBlock)
            block(p);
        std::memcpy(m_buffer.data(), p, count);
        m_pending = count;
    }

    uint64_t value() const
    {
        uint64_t sum
            = rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
        sum ^= m_total * kPrime3;
        for (size_t i = 0; i < m_pending; ++i)
            sum = rotl(sum ^ (m_buffer[i] * kPrime5), 11) * kPrime1;
        sum ^= sum >> 33;
        sum *= kPrime2;
        sum ^= sum >> 29;
        sum *= kPrime3;
        return sum ^ sum >> 32;
    }

private:
    static constexpr size_t kBlock = 32;
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
    static constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

    void block(const unsigned char* p)
    {
        for (size_t lane = 0; lane < 4; ++lane)
            m_lanes[lane] = rotl(m_lanes[lane] + get64(p + 8 * lane) * kPrime2, 31) * kPrime1;
    }

    std::array<uint64_t, 4> m_lanes { kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1 };
    std::array<unsigned char, kBlock> m_buffer {};
    size_t m_pending = 0;
    uint64_t m_total = 0;
};

uint64_t headerSum(const unsigned char* header)
{
    Checksum sum;
    sum.add(reinterpret_cast<const char*>(header), kHeaderSumAt);
    return sum.value();
}

// What tells the file a journal is for from any other, also from a later file
// that reuses its inode number: its birth time, where the file system keeps one.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t bornSeconds = 0;
    uint64_t bornNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

bool identify(int fd, FileIdentity& identity)
{
    struct statx info;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &info) != 0)
        return false;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity.bornSeconds = static_cast<uint64_t>(info.stx_btime.tv_sec);
        identity.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return true;
}

FileIdentity identityIn(const unsigned char* header)
{
    FileIdentity identity;
    identity.device = get64(header + kDeviceAt);
    identity.inode = get64(header + kInodeAt);
    identity.bornSeconds = get64(header + kBornSecondsAt);
    identity.bornNanoseconds = get64(header + kBornNanosecondsAt);
    return identity;
}

void putIdentity(unsigned char* header, const FileIdentity& identity)
{
    put64(header + kDeviceAt, identity.device);
    put64(header + kInodeAt, identity.inode);
    put64(header + kBornSecondsAt, identity.bornSeconds);
    put64(header + kBornNanosecondsAt, identity.bornNanoseconds);
}

bool isMemberOf(uid_t user, gid_t group)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == group)
        return true;
    // Bounded: the list is asked for twice at most, the second time at its size.
    int count = 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int listed = ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
        if (listed >= 0)
            return std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
    }
    return false;
}

// Whether the owner of a journal could have written the file it is for: only
// then may its bytes go into the file. Anyone may make a file of that name in
// a folder writable by all.
bool mayHaveWritten(const struct stat& journal, const struct stat& file)
{
    const uid_t writer = journal.st_uid;
    if (writer == ::geteuid() || writer == 0 || writer == file.st_uid || (file.st_mode & S_IWOTH) != 0)
        return true;
    return (file.st_mode & S_IWGRP) != 0 && journal.st_gid == file.st_gid && isMemberOf(writer, file.st_gid);
}

// A journal found beside a file, checked whole.
struct FoundJournal {
    enum Status {
        None, // there is none
        Foreign, // made by someone who could not have written the file: never played nor removed
        Unreadable, // made by someone who could, but we may not read it (errno says why)
        Stale, // incomplete, or for a file no longer at that name: the file was not touched by it
        Complete,
    };
    Status status = None;
    FileDescriptor fd;
    struct stat info { };
    off_t length = 0; // of the old bytes, which start at kHeaderSize
};

// The journal journalName in folder of the file open at file.
FoundJournal findJournal(int folder, const std::string& journalName, int file)
{
    FoundJournal found;
    struct stat fileInfo;
    FileIdentity identity;
    if (::fstatat(folder, journalName.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) != 0) {
        found.status = errno == ENOENT ? FoundJournal::None : FoundJournal::Unreadable;
        return found;
    }
    if (::fstat(file, &fileInfo) != 0 || !identify(file, identity)) {
        found.status = FoundJournal::Unreadable;
        return found;
    }
    // Anyone may make a file of that name in a folder writable by all.
    found.status = FoundJournal::Foreign;
    if (!S_ISREG(found.info.st_mode) || found.info.st_nlink != 1 || !mayHaveWritten(found.info, fileInfo))
        return found;
    found.fd.reset(
        ::openat(folder, journalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (found.fd.get() < 0) {
        found.status = errno == ENOENT ? FoundJournal::None : FoundJournal::Unreadable;
        return found;
    }
    if (::fstat(found.fd.get(), &opened) != 0 || !isSameFile(opened, found.info))
        return found;
    found.status = FoundJournal::Stale;
    unsigned char header[kHeaderSize];
    if (!readFully(found.fd.get(), header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0
        || get64(header + kHeaderSumAt) != headerSum(header) || !(identityIn(header) == identity))
        return found;
    const uint64_t length = get64(header + kLengthAt);
    if (length != static_cast<uint64_t>(found.info.st_size - kHeaderSize))
        return found;
    // The header is written after the old bytes, but a crash may keep it and
    // lose some of them: they are checked too.
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    Checksum sum;
    for (uint64_t done = 0; done < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, kChunkSize));
        if (!readFully(found.fd.get(), chunk.get(), want))
            return found;
        sum.add(chunk.get(), want);
        done += want;
    }
    if (sum.value() != get64(header + kBodySumAt))
        return found;
    found.length = static_cast<off_t>(length);
    found.status = FoundJournal::Complete;
    return found;
}

// Removes the journal journalName in folder, when it is still the one found,
// and makes that last through a crash.
bool removeJournal(int folder, const std::string& journalName, const struct stat& found)
{
    if (!removeWritten(folder, journalName, found))
        return false;
    syncFolder(folder);
    return true;
}

bool journalThere(int folder, const std::string& name)
{
    struct stat info;
    return ::fstatat(folder, journalNameOf(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether a journal may be beside the file open at fd: looked up by the path
// the kernel reached the file by, one call where a walk of the path takes many.
// Where that path is not known, it may.
bool journalMayBeBeside(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path || path[0] != '/')
        return true;
    std::string journal(path, static_cast<size_t>(length));
    const size_t slash = journal.rfind('/');
    journal = journal.substr(0, slash + 1) + journalNameOf(journal.substr(slash + 1));
    struct stat info;
    return ::fstatat(AT_FDCWD, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

enum class Settled {
    Nothing, // no journal, or one played back or removed: the file is whole
    Kept, // a complete journal that could not be played back (errno says why)
    Foreign, // a journal that is not ours to play or remove
};

// Under an exclusive lock on target (the file name in folder, open for
// writing): plays back its hot journal, or removes one that is incomplete.
Settled settleJournal(int folder, const std::string& name, int target)
{
    const std::string journalName = journalNameOf(name);
    FoundJournal journal = findJournal(folder, journalName, target);
    switch (journal.status) {
    case FoundJournal::None:
        return Settled::Nothing;
    case FoundJournal::Foreign:
        errno = EEXIST;
        return Settled::Foreign;
    case FoundJournal::Unreadable:
        return Settled::Kept;
    case FoundJournal::Stale:
        removeJournal(folder, journalName, journal.info);
        return Settled::Nothing;
    case FoundJournal::Complete:
        break;
    }
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    if (!copyRange(journal.fd.get(), kHeaderSize, target, 0, journal.length, chunk.get())
        || ::ftruncate(target, journal.length) != 0 || ::fdatasync(target) != 0)
        return Settled::Kept;
    removeJournal(folder, journalName, journal.info);
    return Settled::Nothing;
}

// A descriptor that reads length bytes of fd from offset, copied to memory:
// what a reader gets where the old bytes wait in a journal it cannot play.
int copyToMemory(int fd, off_t offset, off_t length)
{
    FileDescriptor copy(::memfd_create("zorvane-old-bytes", MFD_CLOEXEC));
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    if (copy.get() < 0 || !copyRange(fd, offset, copy.get(), 0, length, chunk.get()))
        return -1;
    return copy.release();
}

// The file systems where an overwrite takes new blocks, by their magic.
bool copiesOnWrite(int fd)
{
    struct statfs info;
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9123683EUL: // btrfs
    case 0x2FC12FC1UL: // ZFS
    case 0xCA451A4EUL: // bcachefs
    case 0x3434UL: // NILFS
    case 0xF2F52010UL: // F2FS, which writes out of place when it can
        return true;
    default:
        return false;
    }
}

// Whether the overwrite of count bytes of the file at fd finds room where the
// file system copies on write; the growth past the old end is reserved apart.
// The margin is for the file system's own records of the new blocks.
bool hasRoomToOverwrite(int fd, off_t count)
{
    struct statfs info;
    if (count == 0 || !copiesOnWrite(fd))
        return true;
    // btrfs counts space as used only once its transaction commits: the new
    // bytes waiting beside the file and the journal would not show yet.
    if (::syncfs(fd) != 0 || ::fstatfs(fd, &info) != 0)
        return false;
    const auto free = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_bsize);
    const auto needed = static_cast<uint64_t>(count) + static_cast<uint64_t>(count) / 64 + 64 * 1024;
    if (free >= needed)
        return true;
    errno = ENOSPC;
    return false;
}

// Gives back what a reservation took past the old end: ext4 and tmpfs free it
// on a truncate to the same size; the hole punched there is for those that
// keep it through that.
void giveBackReserved(int fd, off_t oldSize, off_t reservedEnd)
{
    const int saved = errno;
    if (::ftruncate(fd, oldSize) == 0 && reservedEnd > oldSize)
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, oldSize, reservedEnd - oldSize);
    errno = saved;
}

// The journal of one write, made beside the file before it changes.
class Journal {
public:
    Journal(int folder, const std::string& name)
        : m_folder(folder)
        , m_name(journalNameOf(name))
    { }
    ~Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    int fd() const { return m_fd.get(); }

    // Saves the old bytes of target, whose status is file, on disk, whole.
    bool save(int target, const struct stat& file, char* chunk)
    {
        m_fd.reset(::openat(
            m_folder, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (m_fd.get() < 0 || ::fstat(m_fd.get(), &m_info) != 0) {
            m_fd.reset(); // nothing of ours there to remove
            return false;
        }
        Checksum sum;
        if (!copyRange(target, 0, m_fd.get(), kHeaderSize, file.st_size, chunk,
                [&sum](const char* bytes, size_t count) { sum.add(bytes, count); }))
            return discard();
        unsigned char header[kHeaderSize] = {};
        std::memcpy(header, kMagic, sizeof kMagic);
        FileIdentity identity;
        if (!identify(target, identity))
            return discard();
        putIdentity(header, identity);
        put64(header + kLengthAt, static_cast<uint64_t>(file.st_size));
        put64(header + kBodySumAt, sum.value());
        put64(header + kHeaderSumAt, headerSum(header));
        // The bits last: the journal may show no more than the file does, and
        // its owner must be able to write it until then.
        if (!writeFullyAt(m_fd.get(), header, sizeof header, 0) || !showAsFile(file)
            || ::fsync(m_fd.get()) != 0)
            return discard();
        syncFolder(m_folder);
        return true;
    }

    // Removes the journal: from here the new bytes are the file's. Where the
    // removal fails, its header is wiped, which makes it incomplete.
    bool commit()
    {
        if (removeJournal(m_folder, m_name, m_info))
            return true;
        const unsigned char wiped[sizeof kMagic] = {};
        return writeFullyAt(m_fd.get(), wiped, sizeof wiped, 0) && ::fdatasync(m_fd.get()) == 0;
    }

    // Removes the journal, once the file holds its old bytes again.
    bool discard()
    {
        const int saved = errno;
        removeJournal(m_folder, m_name, m_info);
        errno = saved;
        return false;
    }

private:
    // Gives the journal the file's permission bits, and its group where the
    // folder allows (its owner too, for root), so that whoever may read the
    // file may read its journal and nobody else: where the group cannot be
    // the file's, it gets no group bits.
    bool showAsFile(const struct stat& file)
    {
        bool fileGroup = m_info.st_gid == file.st_gid && (::geteuid() != 0 || m_info.st_uid == file.st_uid);
        if (!fileGroup)
            fileGroup = ::geteuid() == 0 ? ::fchown(m_fd.get(), file.st_uid, file.st_gid) == 0
                                         : ::fchown(m_fd.get(), static_cast<uid_t>(-1), file.st_gid) == 0;
        if (::fstat(m_fd.get(), &m_info) != 0)
            return false;
        mode_t bits = (file.st_mode & 0777) | S_IRUSR | S_IWUSR;
        if (!fileGroup)
            bits &= ~static_cast<mode_t>(S_IRWXG);
        return setPermissionsWhereKept(m_fd.get(), bits);
    }

    int m_folder;
    std::string m_name;
    FileDescriptor m_fd;
    struct stat m_info { };
};

// The write itself, under the exclusive lock on target, whose status is old.
bool writeJournaled(int folder, const std::string& name, int target, const struct stat& old, int source,
    off_t newSize, FirstError& error)
{
    const std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    const off_t oldSize = old.st_size;
    Journal journal(folder, name);
    if (!journal.save(target, old, chunk.get()))
        return error.fail();
    // Room first: the growth is reserved (where the file system can), and the
    // part past the old end goes before any old byte changes, so a full disk
    // shows while the file is still as it was.
    const off_t reservedEnd = std::max(oldSize, newSize);
    bool touched = false; // whether a byte below the old end may have changed
    bool done = (::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, reservedEnd) == 0 || unsupportedHere(errno))
        && hasRoomToOverwrite(target, std::min(oldSize, newSize))
        && (newSize <= oldSize
            || copyRange(source, oldSize, target, oldSize, newSize - oldSize, chunk.get()));
    if (done) {
        touched = true;
        done = copyRange(source, 0, target, 0, std::min(oldSize, newSize), chunk.get())
            && (newSize >= oldSize || ::ftruncate(target, newSize) == 0) && ::fdatasync(target) == 0;
    }
    if (done)
        return journal.commit() || error.fail();
    error.fail();
    const bool restored = (!touched || copyRange(journal.fd(), kHeaderSize, target, 0, oldSize, chunk.get()))
        && ::ftruncate(target, oldSize) == 0 && ::fdatasync(target) == 0;
    giveBackReserved(target, oldSize, reservedEnd);
    // Where the old bytes could not be put back, the journal keeps them for
    // the next open of the file.
    if (restored)
        journal.discard();
    return false;
}

} // namespace

std::string journalNameOf(const std::string& name)
{
    std::string journal = ".";
    journal += name;
    journal += kJournalMarker;
    return journal;
}

bool writeInPlace(const InPlaceTarget& target, int source, off_t newSize)
{
    FirstError error;
    const FileDescriptor file(
        openSameFile(target.folder, target.name, target.expected, O_RDWR | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0 || !lockWholeFile(file.get(), LockKind::Exclusive))
        return error.fail();
    // While we waited for the lock, the name may have gone to another file.
    struct stat there;
    struct stat old;
    if (::fstatat(target.folder, target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return error.fail();
    if (::fstat(file.get(), &old) != 0 || !isSameFile(there, old))
        return error.fail(ESTALE);
    if (settleJournal(target.folder, target.name, file.get()) != Settled::Nothing
        || ::fstat(file.get(), &old) != 0)
        return error.fail();
    // In place its own bits stay: the file must have those the new one is to have.
    if ((old.st_mode & 07777) != target.bits)
        return error.fail(EPERM);
    if (target.splitLinks && old.st_nlink > 1)
        return error.fail(EACCES);
    return writeJournaled(target.folder, target.name, file.get(), old, source, newSize, error);
}

bool settleJournalBefore(int folder, const std::string& name, const struct stat& expected)
{
    if (!journalThere(folder, name))
        return true;
    const FileDescriptor file(openSameFile(folder, name, expected, O_RDWR | O_NONBLOCK | O_NOCTTY));
    return file.get() >= 0 && lockWholeFile(file.get(), LockKind::Exclusive)
        && settleJournal(folder, name, file.get()) != Settled::Kept;
}

int openForReading(const std::string& path, struct stat* info)
{
    struct stat st;
    FileDescriptor fd(openRegularFile(path, O_RDONLY, &st));
    if (fd.get() < 0 || !lockWholeFile(fd.get(), LockKind::Shared))
        return -1;
    // A journal is only ever where a write would land.
    WritePlace place;
    if (journalMayBeBeside(fd.get()) && findWritePlace(path, true, place)
        && journalThere(place.folder.get(), place.name)) {
        // Its writer is gone: a live one would hold the lock. The play-back
        // needs the file to ourselves for a moment.
        const FileDescriptor writable(
            openSameFile(place.folder.get(), place.name, st, O_RDWR | O_NONBLOCK | O_NOCTTY));
        if (writable.get() >= 0) {
            unlockWholeFile(fd.get());
            if (lockWholeFile(writable.get(), LockKind::Exclusive))
                settleJournal(place.folder.get(), place.name, writable.get());
            unlockWholeFile(writable.get());
            if (!lockWholeFile(fd.get(), LockKind::Shared))
                return -1;
        }
        // What could not be played is read from the journal, never the mix.
        const FoundJournal journal = findJournal(place.folder.get(), journalNameOf(place.name), fd.get());
        if (journal.status == FoundJournal::Unreadable)
            return -1;
        if (journal.status == FoundJournal::Complete) {
            fd.reset(copyToMemory(journal.fd.get(), kHeaderSize, journal.length));
            if (fd.get() < 0)
                return -1;
        }
        if (::fstat(fd.get(), &st) != 0)
            return -1;
    }
    if (info)
        *info = st;
    return fd.release();
}

int openForWritingInPlace(const std::string& path, int flags, WritePlace& place, struct stat* info)
{
    // Each retry follows a file that another took the name for while we
    // waited for the lock.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st;
        FileDescriptor fd(openForWriting(path, flags & ~O_TRUNC, place, &st));
        if (fd.get() < 0 || !lockWholeFile(fd.get(), LockKind::Exclusive))
            return -1;
        struct stat there;
        if (::fstatat(place.folder.get(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
            || !isSameFile(there, st))
            continue;
        if (settleJournal(place.folder.get(), place.name, fd.get()) != Settled::Nothing)
            return -1;
        if ((flags & O_TRUNC) != 0 && ::ftruncate(fd.get(), 0) != 0)
            return -1;
        if (::fstat(fd.get(), &st) != 0)
            return -1;
        if (info)
            *info = st;
        return fd.release();
    }
    errno = ESTALE;
    return -1;
}

bool oldBytesPending(const std::string& path)
{
    WritePlace place;
    return findWritePlace(path, true, place) && journalThere(place.folder.get(), place.name);
}

} // namespace fileio
