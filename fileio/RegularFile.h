// Opening and reading files that must be plain files. Anything else (a folder,
// FIFO, socket or device) fails like a file that cannot be opened, and opening
// never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace fileio {

// Closes the descriptor it holds when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    { }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    // Hands the descriptor over, for instance to a stdio stream.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes it now; false when the close reports an error (on some file systems
    // the last write error shows only here).
    bool close();

private:
    int m_fd;
};

// False for an empty path and for one with a NUL inside, which would name a
// shorter path than the one given.
bool isUsablePath(const std::string& path);

// Whether two statuses are of one file: the same device and inode.
bool isSameFile(const struct stat& a, const struct stat& b);

// Opens path (following links unless flags hold O_NOFOLLOW; for writing, only
// the links findWritePlace follows) with the given open flags (O_RDONLY, O_RDWR,
// O_WRONLY | O_CREAT | O_TRUNC; a created file gets mode 0666 less the umask)
// and returns a descriptor of a regular file, or -1 with errno set (ENOENT when
// nothing is there, EISDIR for a folder, EINVAL for any other kind of entry,
// EACCES for a link a write may not follow or a file of another user's in a
// shared folder that mayWriteExisting refuses). When info is given it receives
// the file's status.
int openRegularFile(const std::string& path, int flags, struct stat* info = nullptr);

// Reads exactly count bytes, retrying short reads; false on error or early end.
bool readFully(int fd, void* buffer, size_t count);

// Reads up to count bytes, retrying after a signal; the count read (0 at the
// end), or -1 on error.
ssize_t readSome(int fd, void* buffer, size_t count);

// Writes all count bytes; false on error.
bool writeFully(int fd, const void* buffer, size_t count);

// Writes all count bytes at offset, leaving the file position as it was.
bool writeFullyAt(int fd, const void* buffer, size_t count, off_t offset);

enum class ReadResult {
    Read,
    Missing, // nothing at the path (a dangling link is something: unusable)
    Unusable, // not a regular file, unreadable, or larger than the limit
};

// Reads the whole of a regular file into bytes when it holds at most maxSize
// bytes; otherwise bytes is left empty. When info is given it receives the
// file's status.
ReadResult readFileUpTo(
    const std::string& path, std::string& bytes, size_t maxSize, struct stat* info = nullptr);

// Reads the whole of a regular file into text; false when it cannot be opened or
// read. When info is given it receives the file's status.
bool readWholeFile(const std::string& path, std::string& text, struct stat* info = nullptr);

// True for a path that exists and is not a folder.
bool fileExists(const std::string& path);

// Sets the permission bits of a file of ours, as far as its file system keeps
// them. FAT and exFAT keep none per file: every file shows what the mount
// gives it, and a change the mount cannot show is refused (EPERM), also to the
// owner. Such a file keeps the mount's bits, and that is no failure.
bool setPermissionsWhereKept(int fd, mode_t permissions);

} // namespace fileio
