/*
 * Reads the hand-over list under a size cap, cuts it into lines with LineCursor, and groups the
 * lines two by two into a source path and an image name.
 */
#include "ListFile.h"

#include "RegularFile.h"

namespace fsimage {

bool readListFile(const std::string& path, std::string& text)
{
    // Any result other than Read, including a file over the cap, comes back as false.
    return fileio::readFileUpTo(path, text, kMaxListFileSize) == fileio::ReadResult::Read;
}

LineCursor::LineCursor(std::string_view text)
    : m_text(text)
{
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
        m_text.remove_prefix(3);
}

bool LineCursor::next(std::string_view& line)
{
    if (m_start >= m_text.size())
        return false;
    const size_t end = m_text.find_first_of("\r\n", m_start);
    if (end == std::string_view::npos) {
        line = m_text.substr(m_start);
        m_start = m_text.size();
        return true;
    }
    line = m_text.substr(m_start, end - m_start);
    m_start = end + 1;
    // A CR followed by an LF is taken as one break, so "a\r\nb" gives "a" then "b". "a\n" gives
    // only "a", because the cursor then stands at the end and the next call returns false.
    if (m_text[end] == '\r' && m_start < m_text.size() && m_text[m_start] == '\n')
        ++m_start;
    return true;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    LineCursor cursor(text);
    for (std::string_view line; cursor.next(line);)
        lines.emplace_back(line);
    return lines;
}

std::vector<ListedFile> pairLines(const std::vector<std::string>& lines)
{
    std::vector<ListedFile> pairs;
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        pairs.push_back({ lines[i], lines[i + 1] });
    return pairs;
}

} // namespace fsimage
