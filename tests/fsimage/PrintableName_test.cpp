/*
 * Checks printableName, which keeps well-formed UTF-8 and writes each byte of an ill-formed
 * sequence, and each control character, as \xHH.
 */
#include "PrintableName.h"

#include <gtest/gtest.h>

using fsimage::printableName;

namespace {

TEST(PrintableNameTest, OnlyBytesOutsideUtf8AndControlCharactersAreEscaped)
{
    // A lone or cut-short lead byte, a stray continuation byte, an overlong form, a surrogate, or
    // a code point past U+10FFFF is ill-formed, and each of its bytes is escaped on its own while
    // a following ASCII byte is kept. Controls are C0, DEL and C1; C1 is encoded C2 80 to C2 9F,
    // so C2 A0 is the first pair kept. Backslash and percent are not escaped.
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    } const cases[] = {
        { "plain", "/srv/web.img", "/srv/web.img" },
        { "accents and other scripts", "/d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xF0\x9F\x98\x80",
            "/d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xF0\x9F\x98\x80" },
        { "the look-alike itself is valid", "img\xEF\xBF\xBD", "img\xEF\xBF\xBD" },
        { "backslash and percent stand", "a\\xFF%s", "a\\xFF%s" },
        { "lone byte", "img\xFF", "img\\xFF" },
        { "sequence cut short", "a\xC3", "a\\xC3" },
        { "sequence cut short before ASCII", "\xE6\x97/x", "\\xE6\\x97/x" },
        { "continuation byte alone",
            "\x80"
            "a",
            "\\x80a" },
        { "overlong slash", "\xC0\xAF", "\\xC0\\xAF" },
        { "overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF" },
        { "surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80" },
        { "highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
        { "line break and tab", "a\nb\tc\r", "a\\x0Ab\\x09c\\x0D" },
        { "NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F" },
        { "C1 control", "a\xC2\x85", "a\\xC2\\x85" },
        { "first after C1", "\xC2\xA0", "\xC2\xA0" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(printableName(c.name), c.shown) << c.what;
}

} // namespace
