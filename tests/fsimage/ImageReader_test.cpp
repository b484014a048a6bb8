/*
 * Checks parseImage against images built byte by byte with the ImageBytes helpers. A well-formed
 * two-entry image must yield every field, and each single broken layout rule must yield an error
 * naming that rule and no entries. Entries are walked as a chain through NextOffset. Each entry
 * has fixed fields followed by a NUL-ended name and its data, and the whole image is bounded by
 * the header's TotalLength.
 */
#include "ImageBytes.h"
#include "ImageReader.h"

#include <functional>
#include <gtest/gtest.h>

using namespace fsimage;
using namespace imagebytes;

namespace {

// The two-entry image: /a.htm (10 bytes) at 8, /b/c.gif (20 bytes) at 53.
std::string twoEntries()
{
    // Offsets follow from 28 bytes of fixed fields: the first name sits at 8+28=36 with its NUL at
    // 42 and data from 43 to 53, then the second name at 81 and data from 90 to 110, matching
    // header(110).
    return header(110) + entry(8, "/a.htm", std::string(10, 'a'), 53)
        + entry(53, "/b/c.gif", std::string(20, 'c'), 0);
}

TEST(ImageReaderTest, ReadsEveryFieldOfAWellFormedImage)
{
    const ImageReadResult image = parseImage(twoEntries());
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.TotalLength, 110u);
    ASSERT_EQ(image.entries.size(), 2u);
    const ImageEntry& second = image.entries[1];
    EXPECT_EQ(second.Offset, 53u);
    EXPECT_EQ(second.NextOffset, 0u);
    EXPECT_EQ(second.TimeStamp, "120309140729");
    EXPECT_EQ(second.NameOffset, 81u);
    EXPECT_EQ(second.DataOffset, 90u);
    EXPECT_EQ(second.DataLength, 20u);
    EXPECT_EQ(second.Name, "/b/c.gif");
    EXPECT_EQ(second.Data, std::string(20, 'c'));

    // A header alone, with TotalLength 8, is a valid image with no entries.
    const ImageReadResult bare = parseImage(header(8));
    EXPECT_TRUE(bare.ok()) << bare.error;
    EXPECT_TRUE(bare.entries.empty());
}

// Offsets in the table: 8 is the first entry and 53 the second, with NextOffset at +0, NameOffset
// at +16, DataOffset at +20 and DataLength at +24; the first name's bytes run from 36 to 41.
TEST(ImageReaderTest, EveryBrokenRuleIsNamed)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> breakIt;
        const char* error;
    } const cases[] = {
        { "short header", [](std::string& b) { b.resize(6); }, "header" },
        { "magic", [](std::string& b) { b[0] = 'X'; }, "magic" },
        { "total length", [](std::string& b) { setFieldAt(b, 4, 111); }, "TotalLength" },
        { "cut entry", [](std::string& b) { b = header(20) + b.substr(8, 12); }, "fixed fields" },
        { "name offset", [](std::string& b) { setFieldAt(b, 8 + 16, 37); }, "NameOffset" },
        { "data offset before name", [](std::string& b) { setFieldAt(b, 8 + 20, 36); }, "DataOffset" },
        { "data offset past end", [](std::string& b) { setFieldAt(b, 8 + 20, 500); }, "DataOffset" },
        { "no NUL before data", [](std::string& b) { b[42] = 'x'; }, "NUL" },
        { "second NUL in name", [](std::string& b) { b[38] = '\0'; }, "NUL" },
        { "backslash in name", [](std::string& b) { b[36] = '\\'; }, "'\\'" },
        { "empty data", [](std::string& b) { setFieldAt(b, 8 + 24, 0); }, "DataLength" },
        { "data past end", [](std::string& b) { setFieldAt(b, 53 + 24, 21); }, "past TotalLength" },
        { "next not at data end", [](std::string& b) { setFieldAt(b, 8, 52); }, "NextOffset" },
        { "next pointing back", [](std::string& b) { setFieldAt(b, 53, 8); }, "NextOffset" },
    };
    // Each case breaks a fresh copy of the good image, and any failure must leave entries empty
    // rather than a partial list.
    for (const Case& c : cases) {
        std::string bytes = twoEntries();
        c.breakIt(bytes);
        const ImageReadResult image = parseImage(bytes);
        EXPECT_NE(image.error.find(c.error), std::string::npos) << c.what << ": " << image.error;
        EXPECT_TRUE(image.entries.empty()) << c.what;
    }
}

TEST(ImageReaderTest, NameLongerThan99BytesIsRefused)
{
    const std::string name(100, 'n');
    // The name is 100 bytes, one more than the 99 the error must mention.
    const ImageReadResult image = parseImage(header(8 + entrySize(name, "d")) + entry(8, name, "d", 0));
    EXPECT_NE(image.error.find("99"), std::string::npos) << image.error;
}

TEST(ImageReaderTest, MissingFileIsAnError)
{
    EXPECT_FALSE(readImage("/nonexistent/fsdata.bin").ok());
}

} // namespace
