#include "FileScrambler.h"

#include "RegularFile.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The C runtime's rand() of the device's tools: a 32-bit linear congruential
// state, 15 bits drawn from bits 16-30.
class KeyStream {
public:
    explicit KeyStream(uint32_t seed)
        : m_state(seed)
    {
        draw(); // seeding draws once; that value is never used
    }

    unsigned char nextByte() { return static_cast<unsigned char>(draw()); }

private:
    uint32_t draw()
    {
        m_state = m_state * 22695477u + 1u;
        return (m_state >> 16) & 0x7FFF;
    }

    uint32_t m_state;
};

// Writes bytes into a new file beside target and renames it over target.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode)
{
    const std::filesystem::path path(target);
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode & 07777) == 0 && fsimage::writeFully(fd, bytes.data(), bytes.size())
        && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace

bool ScrambleFile(const std::string& path)
{
    // Rewrite the file a link points at, not the link.
    std::error_code error;
    std::string target = path;
    if (std::filesystem::is_symlink(path, error)) {
        target = std::filesystem::canonical(path, error).string();
        if (error)
            return false;
    }

    std::string bytes;
    struct stat info;
    if (!fsimage::readWholeFile(target, bytes, &info))
        return false;
    KeyStream key(ScrambleSeed);
    for (char& byte : bytes)
        byte = static_cast<char>(static_cast<unsigned char>(byte) ^ key.nextByte());
    return replaceFile(target, bytes, info.st_mode);
}
