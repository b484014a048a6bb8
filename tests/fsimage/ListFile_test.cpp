/*
 * Checks splitLines, which cuts text at CR LF, LF or a lone CR, and pairLines, which turns
 * alternating source and name lines into pairs.
 */
#include "ListFile.h"

#include <gtest/gtest.h>

using fsimage::splitLines;
using Lines = std::vector<std::string>;

namespace {

// A final terminator adds no empty line, a leading UTF-8 BOM is dropped, and whitespace and
// invalid bytes pass through unchanged; in "\n\r" the LF ends one empty line and the CR ends
// another.
TEST(ListFileTest, LinesEndAtCrLfLfOrCrAndEmptyLinesCount)
{
    struct Case {
        const char* text;
        Lines lines;
    } const cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\n", { "a" } },
        { "a\r\nb\rc\nd", { "a", "b", "c", "d" } },
        { "\n", { "" } },
        { "a\n\nb", { "a", "", "b" } },
        { "\r\r\n", { "", "" } },
        { "\n\r", { "", "" } },
        { " a \t\n", { " a \t" } },
        { "\xEF\xBB\xBF/a.htm\n", { "/a.htm" } },
        { "src\xFF\r\n\xC3/\xFE", { "src\xFF", "\xC3/\xFE" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(ListFileTest, PairsDropALastLineWithoutPartner)
{
    const auto pairs = fsimage::pairLines({ "src1", "name1", "src2", "name2", "odd" });
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].sourcePath, "src2");
    EXPECT_EQ(pairs[1].name, "name2");
}

} // namespace
