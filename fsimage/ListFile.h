// The hand-over list: a text file of line pairs, the path of a source file and
// the name it gets in the image.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fsimage {

// A list of the longest paths and names runs to a few kilobytes per pair; a
// larger file is refused like one that cannot be read.
inline constexpr size_t kMaxListFileSize = 1024 * 1024;

// Reads the list file into text; false when it cannot be opened or read, or
// holds more than kMaxListFileSize bytes.
bool readListFile(const std::string& path, std::string& text);

// The lines of a text one at a time: each ends at CR LF, LF or CR. A last line
// without a break counts; empty lines count; nothing is trimmed. A leading
// UTF-8 byte order mark is not part of the first line. The lines point into
// the text, which must outlive them.
class LineCursor {
public:
    explicit LineCursor(std::string_view text);
    bool next(std::string_view& line);

private:
    std::string_view m_text;
    size_t m_start = 0;
};

// All the lines of text, as LineCursor gives them.
std::vector<std::string> splitLines(std::string_view text);

struct ListedFile {
    std::string sourcePath;
    std::string name;
};

// The pairs of the lines in order; a last line without a partner is dropped.
std::vector<ListedFile> pairLines(const std::vector<std::string>& lines);

} // namespace fsimage
