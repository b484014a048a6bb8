#include "ScrambledCopy.h"

#include "FileReplace.h"
#include "FileScrambler.h"
#include "RegularFile.h"

#include <sys/stat.h>

bool WriteScrambledCopy(const std::string& imagePath, const std::string& copyPath)
{
    std::string bytes;
    struct stat info;
    if (!fileio::readWholeFile(imagePath, bytes, &info))
        return false;
    scrambleBytes(bytes);
    // The copy gets the image's permissions, as a file copy would give it.
    return fileio::replaceFileWith(copyPath, bytes, info.st_mode & 0777);
}
