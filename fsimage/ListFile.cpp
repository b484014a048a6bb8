#include "ListFile.h"

namespace fsimage {

std::vector<std::string> splitLines(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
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
