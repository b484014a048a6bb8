// Steps that the whole-file replace and the write into a file itself share.
// Internal to the file library.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace fileio {

// Large enough that a copy costs few calls, small enough to stay a constant.
constexpr size_t kChunkSize = 256 * 1024;

// What a file system answers for a call it has not, or not for such files: FAT
// makes no links, some mounts rename nothing without replacing, many FUSE
// and network file systems reserve no space or take no locks.
bool unsupportedHere(int error);

// Makes a rename, link or removal in folder last through a crash.
void syncFolder(int folder);

// Opens name in folder (never a link) with flags when it is the file expected;
// -1 with errno set otherwise (ESTALE for another file there).
int openSameFile(int folder, const std::string& name, const struct stat& expected, int flags);

// Shown each chunk that copyRange has copied, in order.
using CopiedChunk = std::function<void(const char* bytes, size_t count)>;

// Copies count bytes of in from offset from into out at offset to.
bool copyRange(
    int in, off_t from, int out, off_t to, off_t count, char* chunk, const CopiedChunk& copied = {});

// Keeps the first error that a failure set while the clean-up after it makes
// calls of its own, and gives it back to errno when it goes.
class FirstError {
public:
    FirstError() = default;
    ~FirstError()
    {
        if (m_error != 0)
            errno = m_error;
    }
    FirstError(const FirstError&) = delete;
    FirstError& operator=(const FirstError&) = delete;

    // Notes errno, unless an earlier error is noted; always false, for "return fail()".
    bool fail(int error = errno)
    {
        if (m_error == 0)
            m_error = error != 0 ? error : EIO;
        return false;
    }
    int error() const { return m_error; }

private:
    int m_error = 0;
};

} // namespace fileio
