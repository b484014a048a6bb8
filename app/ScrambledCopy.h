#pragma once

#include <string>

// Writes a scrambled copy of the image at imagePath to copyPath, replacing a file
// there (never the image itself). The copy is made and scrambled chunk by chunk
// under a temporary name in copyPath's folder and only then renamed, so when it
// returns false an older copy is as it was and nothing else is left behind. The
// copy gets the image's permission bits; an older copy's owner and group stay.
bool WriteScrambledCopy(const std::string& imagePath, const std::string& copyPath);
