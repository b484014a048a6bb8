// A stand-in, loaded with LD_PRELOAD into a test's child, for file systems
// that behave unlike ext4 in the calls the file library makes. The comma-
// separated quirks in ZORVANE_FS_QUIRKS:
//   chmod-ignored    fchmod succeeds and changes nothing (bindfs --chmod-ignore,
//                    some FUSE and network mounts)
//   chmod-refused    fchmod fails with EPERM (FAT and exFAT, for bits the
//                    mount's masks cannot show)
//   acl-ignored      fsetxattr of an access ACL succeeds and changes nothing
//   no-links         linkat and link fail with EPERM (FAT, exFAT)
//   no-noreplace     renameat2 with flags fails with EINVAL (older FUSE, NFS)
//   no-fallocate     fallocate fails with EOPNOTSUPP
//   fail-write=NAME:N  the Nth pwrite to a file named NAME fails with EIO, as
//                    a disk that fails once midway
//   kill-at=CALL:NAME:N  the process is killed (SIGKILL) at the Nth call CALL
//                    on a file named NAME, before the call runs, as a crash at
//                    that step: CALL is pwrite, pwrite-half (which writes the
//                    first half of the bytes, then dies), fdatasync, fsync or
//                    unlinkat (of a path of that base name)
//   overwrite-enospc=NAME  a pwrite to a file named NAME below its end fails
//                    with ENOSPC, as on a full copy-on-write disk, where an
//                    overwrite takes new blocks
//   cow              statfs and fstatfs tell btrfs, so the room check of a
//                    file system that copies on write applies anywhere
// Every other call goes to the kernel as it would.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

static int hasQuirk(const char* name)
{
    const char* quirks = getenv("ZORVANE_FS_QUIRKS");
    const size_t length = strlen(name);
    for (const char* at = quirks; at && *at;) {
        if (strncmp(at, name, length) == 0 && (at[length] == ',' || at[length] == '\0'))
            return 1;
        at = strchr(at, ',');
        at = at ? at + 1 : NULL;
    }
    return 0;
}

// The value of "key=VALUE" in ZORVANE_FS_QUIRKS, up to the next comma, into
// value; 0 when it is not there or too long.
static int quirkValue(const char* key, char* value, size_t size)
{
    const char* quirks = getenv("ZORVANE_FS_QUIRKS");
    const size_t keyLength = strlen(key);
    for (const char* at = quirks; at && *at;) {
        const char* end = strchr(at, ',');
        const size_t length = end ? (size_t)(end - at) : strlen(at);
        if (length > keyLength && strncmp(at, key, keyLength) == 0 && at[keyLength] == '=') {
            const size_t valueLength = length - keyLength - 1;
            if (valueLength >= size)
                return 0;
            memcpy(value, at + keyLength + 1, valueLength);
            value[valueLength] = '\0';
            return 1;
        }
        at = end ? end + 1 : NULL;
    }
    return 0;
}

static int baseNameIs(const char* path, const char* name)
{
    const char* base = strrchr(path, '/');
    return strcmp(base ? base + 1 : path, name) == 0;
}

// Whether fd is open on a file whose base name is name, as /proc tells.
static int fdNamed(int fd, const char* name)
{
    char fdLink[64];
    char path[PATH_MAX];
    snprintf(fdLink, sizeof fdLink, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(fdLink, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return baseNameIs(path, name);
}

// Whether this pwrite to fd is the one "fail-write=NAME:N" makes fail.
static int failsThisWrite(int fd)
{
    static int writes = 0;
    char value[NAME_MAX + 32];
    char name[NAME_MAX + 1];
    int failing = 0;
    if (!quirkValue("fail-write", value, sizeof value) || sscanf(value, "%255[^:]:%d", name, &failing) != 2)
        return 0;
    return fdNamed(fd, name) && ++writes == failing;
}

// Whether "kill-at=CALL:NAME:N" names call, on a file of that name (fd, or
// path when fd is -1), for the Nth time. half tells pwrite-half.
static int killsHere(const char* call, int fd, const char* path, int* half)
{
    static int calls = 0;
    char value[NAME_MAX + 48];
    char wanted[16];
    char name[NAME_MAX + 1];
    int nth = 0;
    if (!quirkValue("kill-at", value, sizeof value)
        || sscanf(value, "%15[^:]:%255[^:]:%d", wanted, name, &nth) != 3)
        return 0;
    const int halfWrite = strcmp(wanted, "pwrite-half") == 0;
    if (strcmp(wanted, call) != 0 && !(halfWrite && strcmp(call, "pwrite") == 0))
        return 0;
    if (!(fd >= 0 ? fdNamed(fd, name) : path && baseNameIs(path, name)) || ++calls != nth)
        return 0;
    if (half)
        *half = halfWrite;
    return 1;
}

static void die(void)
{
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    abort(); // not reached
}

// Whether "overwrite-enospc=NAME" makes this pwrite to fd at offset fail.
static int overwriteFails(int fd, off_t offset)
{
    char name[NAME_MAX + 1];
    struct statx info;
    return quirkValue("overwrite-enospc", name, sizeof name) && fdNamed(fd, name)
        && syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_SIZE, &info) == 0 && offset < (off_t)info.stx_size;
}

// Found by a test's child to tell that the stand-in runs.
int zorvane_fs_quirks_loaded = 1;

int fchmod(int fd, mode_t mode)
{
    if (hasQuirk("chmod-ignored"))
        return 0;
    if (hasQuirk("chmod-refused")) {
        errno = EPERM;
        return -1;
    }
    return (int)(syscall(SYS_fchmod, fd, mode));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (hasQuirk("acl-ignored") && strcmp(name, "system.posix_acl_access") == 0)
        return 0;
    return (int)(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath, int flags)
{
    if (hasQuirk("no-links")) {
        errno = EPERM;
        return -1;
    }
    return (int)(syscall(SYS_linkat, oldFolder, oldPath, newFolder, newPath, flags));
}

int link(const char* oldPath, const char* newPath)
{
    return linkat(AT_FDCWD, oldPath, AT_FDCWD, newPath, 0);
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath, unsigned int flags)
{
    if (flags != 0 && hasQuirk("no-noreplace")) {
        errno = EINVAL;
        return -1;
    }
    return (int)(syscall(SYS_renameat2, oldFolder, oldPath, newFolder, newPath, flags));
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (hasQuirk("no-fallocate")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return (int)(syscall(SYS_fallocate, fd, mode, offset, length));
}

int fallocate64(int fd, int mode, off_t offset, off_t length)
{
    return fallocate(fd, mode, offset, length);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    int half = 0;
    if (killsHere("pwrite", fd, NULL, &half)) {
        if (half)
            syscall(SYS_pwrite64, fd, bytes, count / 2, offset);
        die();
    }
    if (failsThisWrite(fd)) {
        errno = EIO;
        return -1;
    }
    if (overwriteFails(fd, offset)) {
        errno = ENOSPC;
        return -1;
    }
    return syscall(SYS_pwrite64, fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset)
{
    return pwrite(fd, bytes, count, offset);
}

int fsync(int fd)
{
    if (killsHere("fsync", fd, NULL, NULL))
        die();
    return (int)(syscall(SYS_fsync, fd));
}

int fdatasync(int fd)
{
    if (killsHere("fdatasync", fd, NULL, NULL))
        die();
    return (int)(syscall(SYS_fdatasync, fd));
}

int unlinkat(int folder, const char* path, int flags)
{
    if (killsHere("unlinkat", -1, path, NULL))
        die();
    return (int)(syscall(SYS_unlinkat, folder, path, flags));
}

// Copy-on-write as btrfs is, by its magic.
static void tellCopyOnWrite(struct statfs* info)
{
    if (hasQuirk("cow"))
        info->f_type = 0x9123683E;
}

int fstatfs(int fd, struct statfs* info)
{
    const int result = (int)(syscall(SYS_fstatfs, fd, info));
    if (result == 0)
        tellCopyOnWrite(info);
    return result;
}

int statfs(const char* path, struct statfs* info)
{
    const int result = (int)(syscall(SYS_statfs, path, info));
    if (result == 0)
        tellCopyOnWrite(info);
    return result;
}

// On 64-bit systems the 64 variants are the same calls on the same structure.
#if defined(__LP64__)
int fstatfs64(int fd, struct statfs64* info)
{
    return fstatfs(fd, (struct statfs*)info);
}

int statfs64(const char* path, struct statfs64* info)
{
    return statfs(path, (struct statfs*)info);
}
#endif
