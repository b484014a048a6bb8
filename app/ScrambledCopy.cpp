#include "ScrambledCopy.h"

#include "FileScrambler.h"
#include "RegularFile.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies bytes into a new file beside target; its path, or empty on failure.
std::string writeTemporaryCopy(const std::string& target, const std::string& bytes, mode_t mode)
{
    const std::filesystem::path path(target);
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    bool ok = ::fchmod(fd, mode & 0777) == 0 && fsimage::writeFully(fd, bytes.data(), bytes.size())
        && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return {};
    }
    return temporary;
}

} // namespace

bool WriteScrambledCopy(const std::string& imagePath, const std::string& copyPath)
{
    std::string bytes;
    struct stat info;
    if (!fsimage::readWholeFile(imagePath, bytes, &info))
        return false;
    // The copy gets the image's permissions, as a file copy would give it.
    const std::string temporary = writeTemporaryCopy(copyPath, bytes, info.st_mode);
    if (temporary.empty())
        return false;
    if (!ScrambleFile(temporary) || ::rename(temporary.c_str(), copyPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
