// Letter case folded for ASCII letters only. The C library's case functions
// follow the process locale (in Turkish, 'I' does not lower to 'i'), and the
// image's names must compare the same wherever the program runs.
#pragma once

#include <string_view>

namespace fsimage {

inline unsigned char asciiUpper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(static_cast<unsigned char>(a[i])) != asciiUpper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace fsimage
