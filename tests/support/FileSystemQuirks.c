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
// Every other call goes to the kernel as it would.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

// Whether this pwrite to fd is the one "fail-write=NAME:N" makes fail.
static int failsThisWrite(int fd)
{
    static int writes = 0;
    const char* quirks = getenv("ZORVANE_FS_QUIRKS");
    const char* failingWrite = quirks ? strstr(quirks, "fail-write=") : NULL;
    if (!failingWrite)
        return 0;
    char name[NAME_MAX + 1];
    int failing = 0;
    if (sscanf(failingWrite, "fail-write=%255[^:]:%d", name, &failing) != 2)
        return 0;
    char fdLink[64];
    char path[PATH_MAX];
    snprintf(fdLink, sizeof fdLink, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(fdLink, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const char* base = strrchr(path, '/');
    return strcmp(base ? base + 1 : path, name) == 0 && ++writes == failing;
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
    if (failsThisWrite(fd)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_pwrite64, fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset)
{
    return pwrite(fd, bytes, count, offset);
}
