#include "FileReplace.h"

#include "RegularFile.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

bool replaceFileWith(const std::string& target, const std::string& bytes, mode_t mode)
{
    const std::filesystem::path path(target);
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode & 07777) == 0 && writeFully(fd, bytes.data(), bytes.size())
        && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool copyFileReplacing(const std::string& source, const std::string& target)
{
    std::string bytes;
    struct stat sourceInfo;
    if (!readWholeFile(source, bytes, &sourceInfo))
        return false;
    struct stat targetInfo;
    if (::stat(target.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev
        && targetInfo.st_ino == sourceInfo.st_ino)
        return false;
    return replaceFileWith(target, bytes, (sourceInfo.st_mode & 0777) | S_IWUSR);
}

} // namespace fileio
