/*
 * Compares two strings for equality, folding only ASCII A-Z to a-z.
 */
#include "TextCase.h"

namespace platform {

namespace {

char16_t foldAscii(char16_t c)
{
    // Every other code unit passes through unchanged, so 'É' and 'é' differ.
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

} // namespace

bool equalsIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i].unicode()) != foldAscii(b[i].unicode()))
            return false;
    }
    return true;
}

} // namespace platform
