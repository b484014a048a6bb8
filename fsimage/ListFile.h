// The hand-over list: a text file of line pairs, the path of a source file and
// the name it gets in the image.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fsimage {

// Splits text into lines ending at CR LF, LF or CR. A last line without a break
// counts; empty lines count; nothing is trimmed. A leading UTF-8 byte order
// mark is not part of the first line.
std::vector<std::string> splitLines(std::string_view text);

struct ListedFile {
    std::string sourcePath;
    std::string name;
};

// The pairs of the lines in order; a last line without a partner is dropped.
std::vector<ListedFile> pairLines(const std::vector<std::string>& lines);

} // namespace fsimage
