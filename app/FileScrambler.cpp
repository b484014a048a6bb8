#include "FileScrambler.h"

#include "FileReplace.h"
#include "RegularFile.h"

#include <filesystem>
#include <sys/stat.h>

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
    if (!fileio::readWholeFile(target, bytes, &info))
        return false;
    scrambleBytes(bytes);
    return fileio::replaceFileWith(target, bytes, info.st_mode);
}

void scrambleBytes(std::string& bytes)
{
    KeyStream key(ScrambleSeed);
    for (char& byte : bytes)
        byte = static_cast<char>(static_cast<unsigned char>(byte) ^ key.nextByte());
}
