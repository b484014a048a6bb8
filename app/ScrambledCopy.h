#pragma once

#include <string>

// Writes a scrambled copy of the image at imagePath to copyPath, replacing a file
// there. The copy is made and scrambled under a temporary name in copyPath's
// folder and only then renamed, so when it returns false an older copy is
// as it was and nothing else is left behind.
bool WriteScrambledCopy(const std::string& imagePath, const std::string& copyPath);
