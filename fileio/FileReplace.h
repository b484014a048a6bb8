#pragma once

#include "RegularFile.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace fileio {

// The bits of a file made where none was: created with these less the umask,
// then added set whatever the umask says.
struct NewFileBits {
    mode_t created = 0666;
    mode_t added = 0;
};

// Replacing a file whole. The new bytes go into a temporary file beside the
// target, named "." + its name + ".zorvane-tmp-XXXXXX", which is flushed to
// disk and only then renamed over the target. Whenever the replacement fails (a full disk, a
// write error, a kill before the rename) the target keeps its old bytes, and
// no temporary stays behind except after a kill; such a leftover is removed by
// the next replacement of the same file once it is a minute old.
//
// - A link is followed only as findWritePlace follows one (in a sticky
//   world-writable folder, only a link of ours or of the folder's owner): its
//   final target gets the new bytes and the link stays. A dangling link, a
//   folder or any other entry that is not a regular file is never replaced.
// - A file we may not write (by its permissions, for our effective ids) is
//   never replaced, as cp and editors leave it; root may write any.
// - In a sticky, world-writable folder a file that belongs neither to us nor
//   to the folder's owner is never replaced (see mayWriteExisting).
// - The new file keeps the owner, group and access ACL of the file it
//   replaces: it is never silently taken over by whoever runs us, and never
//   grants anyone more than the old one did.
// - Its permission bits are those given, or else the old file's, setuid,
//   setgid and sticky bits included, which are set once the bytes are
//   written; a new file is made as any new file is, with NewFileBits less the
//   umask.
// - Where the new file cannot be so (a file of another user, and we are not
//   root; a mount that ignores chmod) or the old one has other names, which a
//   rename would split from it, the old file takes the new bytes itself, once
//   they are complete in the temporary, and keeps its inode, ids, bits and
//   links; one we may not read, or given bits it does not have already, fail
//   the write. That write keeps a journal and holds a lock (InPlaceWrite.h),
//   so a crash, a full disk or a second writer never leaves a mix.
// - In a sticky, world-writable folder the other names of a file may be links
//   another user planted: such a file is never written into, but replaced, and
//   where a replacement cannot keep it as it was the write fails (EACCES).
// - Before anything, the old bytes that a write into the file left in its
//   journal go back.
class Replacement {
public:
    // permissions, when given, are the new file's bits whether or not it
    // replaces one.
    explicit Replacement(const std::string& target, std::optional<mode_t> permissions = std::nullopt);
    // A file replaced keeps its own bits; only a new one gets newFile.
    Replacement(const std::string& target, NewFileBits newFile);
    // Removes the temporary file unless committed.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // False once anything has failed, from the start on.
    bool good() const { return m_fd >= 0; }
    // The status of the file being replaced, when there is one.
    const std::optional<struct stat>& replaced() const { return m_replaced; }

    bool write(const void* bytes, size_t count);
    // Puts the new file in place; false, and the target as it was, when any
    // write, the flush to disk or the rename failed.
    bool commit();

private:
    void start(const std::string& target, std::optional<mode_t> permissions, NewFileBits newFile);
    void abandon();
    // Gives the temporary the replaced file's owner, group, ACL and permission
    // bits but setuid, setgid and sticky; false where any cannot be given.
    bool takeOldFilesPlace(const std::string& acl);
    // Sets the setuid, setgid and sticky bits, once the bytes are written, and
    // tells whether the new file has exactly the bits and ids it is to have.
    bool hasExactBits();
    // Writes the temporary's bytes into the replaced file itself.
    bool commitInPlace();

    FileDescriptor m_folder; // holds the file replaced, or the new one
    std::string m_name; // the file's name in m_folder: a link's final target
    std::string m_temporary; // a name in m_folder
    struct stat m_temporaryInfo { };
    bool m_temporaryKnown = false;
    std::optional<struct stat> m_replaced;
    std::optional<mode_t> m_bits; // the new file's exact permission bits
    bool m_inPlace = false; // the replaced file is to take the bytes itself
    bool m_splitLinks = false; // its other names must not keep it: a shared folder
    int m_fd = -1;
};

// Writes bytes over target, as Replacement does.
bool replaceFileWith(
    const std::string& target, std::string_view bytes, std::optional<mode_t> permissions = std::nullopt);

// Called on each chunk of a stream before it is written; chunks come in order.
using ChunkFilter = std::function<void(char* bytes, size_t count)>;

// Copies the regular file source over target in fixed-size chunks, never onto
// itself, passing each chunk through filter when one is given. A file replaced
// keeps its own permission bits; a new copy gets the source's less the umask,
// with extraPermissions added.
bool copyFileReplacing(const std::string& source, const std::string& target, mode_t extraPermissions = 0,
    const ChunkFilter& filter = {});

// Rewrites the regular file at path (a link's target) with its own bytes passed
// through filter chunk by chunk.
bool rewriteFile(const std::string& path, const ChunkFilter& filter);

// Removes the temporaries that killed writes of path left beside it, as a
// replacement of path does before it starts: only ours, stale ones.
void removeStaleTemporariesOf(const std::string& path);

enum class NewFile { Created, Exists, Failed };

// Makes path with the given bytes and permission bits, whole or not at all: the
// bytes go to a temporary file first, which is linked into place, or where the
// file system makes no links (FAT, exFAT) renamed there without replacing. A
// file already there is never touched (Exists): when two processes race, one
// file wins. On FAT and exFAT the file has the permissions the mount gives
// every file (see setPermissionsWhereKept).
NewFile createFileOnce(const std::string& path, const void* bytes, size_t count, mode_t permissions);

} // namespace fileio
