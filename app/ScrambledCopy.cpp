#include "ScrambledCopy.h"

#include "FileReplace.h"
#include "FileScrambler.h"

bool WriteScrambledCopy(const std::string& imagePath, const std::string& copyPath)
{
    // The copy gets the image's permissions, as a file copy would give it.
    Scrambler key;
    return fileio::copyFileReplacing(
        imagePath, copyPath, 0, [&key](char* bytes, size_t count) { key.apply(bytes, count); });
}
