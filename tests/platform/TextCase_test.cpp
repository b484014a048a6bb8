/*
 * Checks that equalsIgnoringAsciiCase pairs only A–Z with a–z, in both argument orders. It runs
 * once in the default locale and once in a Turkish locale, where folding by locale would pair i
 * with dotted or dotless I.
 */
#include "ProcessLocale.h"
#include "TextCase.h"

#include <gtest/gtest.h>

namespace {

void expectAsciiFoldOnly()
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    } cases[] = {
        { u"/sys", u"/SYS", true },
        { u"/Sys", u"/sYs", true },
        { u"Init Data", u"INIT DATA", true },
        { u"", u"", true },
        { u"[@`{", u"[@`{", true }, // the neighbours of the letters fold to nothing
        { u"@", u"`", false },
        { u"[", u"{", false },
        { u"/sys", u"/sy", false },
        { u"/sys", u"/\u017Fys", false }, // long s
        { u"/SYS", u"/\u017FYS", false },
        { u"key", u"\u212Aey", false }, // Kelvin sign
        { u"info", u"\u0130nfo", false }, // Turkish dotted capital I
        { u"INFO", u"\u0131NFO", false }, // Turkish dotless small i
        { u"INFO", u"info", true },
        { u"\u00E9t\u00E9", u"\u00C9T\u00C9", false }, // only ASCII letters pair up
        { u"\u00E9", u"\u00E9", true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::equalsIgnoringAsciiCase(QStringView(c.a), QStringView(c.b)), c.equal)
            << QString::fromUtf16(c.a).toStdString() << " vs " << QString::fromUtf16(c.b).toStdString();
        // The reversed call shows the comparison gives the same answer either way round.
        EXPECT_EQ(platform::equalsIgnoringAsciiCase(QStringView(c.b), QStringView(c.a)), c.equal);
    }
}

TEST(AsciiCase, OnlyAsciiLettersPairUp)
{
    expectAsciiFoldOnly();
}

TEST(AsciiCase, OnlyAsciiLettersPairUpInTurkish)
{
    ZORVANE_IN_TURKISH_LOCALE(turkish);
    expectAsciiFoldOnly();
}

} // namespace
