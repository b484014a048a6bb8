/*
 * Tests AppendFilesToImage. It reads a list file of alternating lines (a source path, then that
 * file's name in the image) and follows the existing image's NextOffset chain to its last entry.
 * It then writes one entry per pair at the old end of the file, links the old last entry to the
 * first new one, and sets the header's total length. Before each test the fixture writes three
 * sources and a one-entry image. The imagebytes helpers build the expected bytes: an 8-byte
 * header, then entries of 28 fixed bytes plus name, NUL and data. Successful runs show one usage
 * box, and the failures here return 0 with the image left byte for byte as it was.
 */
#include "ImageAppender.h"
#include "ImageBytes.h"
#include "ImageFormat.h"
#include "ImageNames.h"
#include "ImageReader.h"
#include "ListFile.h"
#include "RecordingImageReporter.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace fsimage;
using namespace imagebytes;
using namespace testfiles;
namespace fs = std::filesystem;

namespace {

// The capacities the program gives for its two drives; the image code takes
// any capacity it is handed.
constexpr uint32_t kUserDriveCapacity = 1792 * 1024;
constexpr uint32_t kSystemDriveCapacity = 256 * 1024;

const std::string kIndex(100, 'h');

// The one-entry image of a tree that holds index.html (100 bytes): 148 bytes.
std::string oneEntryImage()
{
    // The entry sits right after the 8-byte header. Its 140 bytes are 28 fixed, 11 of name, 1 NUL
    // and 100 of data, and NextOffset 0 marks it as the last entry.
    return header(148) + entry(8, "/index.html", kIndex, 0);
}

// Each test starts with sources a, b and c of 10, 20 and 30 bytes, all stamped with one fixed
// time, and with image.bin holding the one-entry image.
class ImageAppenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source("a", std::string(10, 'a'));
        source("b", std::string(20, 'b'));
        source("c", std::string(30, 'c'));
        writeFile(image(), oneEntryImage());
    }
    void TearDown() override
    {
        // Qt cannot remove names that are not UTF-8.
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir.path().toStdString(), ignored);
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    std::string image() const { return path("image.bin"); }
    std::string list() const { return path("list.txt"); }

    // Returns the full path, so a test can pass it straight into a list or an expected message.
    std::string source(const std::string& name, const std::string& bytes)
    {
        writeFile(path(name), bytes);
        setModificationTime(path(name), utc(2012, 3, 9, 14, 7, 59));
        return path(name);
    }

    // Writes the list with "{x}" standing for the path of source x.
    void writeList(std::string text)
    {
        // Each placeholder is exactly three bytes, so only one-byte source names can be named this
        // way. For example "{a}\n/a.htm\n" becomes the fixture path of a, a break, then "/a.htm".
        for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1))
            text.replace(at, 3, path(text.substr(at + 1, 1)));
        writeFile(list(), text);
    }

    int64_t append(uint32_t capacity = kUserDriveCapacity)
    {
        // Uses the fixture's image and list. The default capacity is the user drive's 1792 KiB.
        return AppendFilesToImage(image(), list(), capacity, reporter);
    }

    QTemporaryDir dir;
    RecordingImageReporter reporter;
};

TEST_F(ImageAppenderTest, OnePairFollowsTheOldLastEntry)
{
    writeList("{a}\n/a.htm\n");

    const int64_t total = append();

    // 193 is the old 148 bytes plus 28 fixed bytes, 6 name bytes, the NUL and 10 data bytes.
    EXPECT_EQ(total, 148 + 28 + 6 + 1 + 10);
    // The old entry's NextOffset goes from 0 to 148, the old file size where the new entry starts.
    // The header's total becomes 193.
    const std::string expected
        = header(193) + entry(8, "/index.html", kIndex, 148) + entry(148, "/a.htm", std::string(10, 'a'), 0);
    EXPECT_EQ(readFile(image()), expected);
    ASSERT_EQ(reporter.messages.size(), 1u);
    // The figures are truncated: 193 / 1024 gives 0 KB, and 193 * 100 / 1835008 gives 0%.
    EXPECT_EQ(reporter.messages[0].text, "Total memory usage: 0 KB \n\n 0% of available capacity(1792 KB)");
    EXPECT_EQ(reporter.messages[0].title, "File Size Status");
    EXPECT_FALSE(reporter.messages[0].warningIcon);
}

TEST_F(ImageAppenderTest, PairsAreAppendedInListOrderWithTheirNamesAsListed)
{
    // A source whose single-byte name is not UTF-8, reached through the placeholder {\xFF}.
    source("\xFF", "odd");
    struct Case {
        const char* what;
        const char* list;
        std::vector<std::string> names;
    } const cases[] = {
        { "three pairs", "{c}\n/c.htm\n{a}\n/a.htm\n{b}\n/b.htm\n", { "/c.htm", "/a.htm", "/b.htm" } },
        { "odd line count", "{a}\n/a.htm\n{b}\n", { "/a.htm" } },
        { "mixed line ends, no last break", "{a}\r\n/a\r{b}\r/b\n{c}\n/c", { "/a", "/b", "/c" } },
        { "empty lines are lines", "{a}\n\n{b}\n/b.htm\n", { "", "/b.htm" } },
        { "backslashes and no leading slash", "{a}\n\\pic\\a.jpg\n{b}\nx.htm\n", { "/pic/a.jpg", "x.htm" } },
        { "bytes that are not UTF-8", "{\xFF}\n/\xFF\xC3.htm\n", { "/\xFF\xC3.htm" } },
        { "no line", "", {} },
        { "one line", "{a}\n", {} },
    };
    // Each case starts from the one-entry image. Lines end at \n, \r\n or a lone \r, and a last
    // line without a break still counts. An unpaired last line is dropped, an empty line gives an
    // empty name, and backslashes turn into slashes. Other bytes stay as listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(image(), oneEntryImage());
        writeList(c.list);

        const int64_t total = append();

        // The returned total is the size of the file after the append.
        EXPECT_EQ(total, static_cast<int64_t>(fs::file_size(image())));
        std::vector<std::string> expected = { "/index.html" };
        expected.insert(expected.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(imageNames(image()), expected);
    }
    // A call that appends no pair still shows its usage box, so there is one message per case.
    EXPECT_EQ(reporter.messages.size(), std::size(cases));
}

TEST_F(ImageAppenderTest, WithoutPairsOnlyTotalLengthIsSet)
{
    std::string bytes = oneEntryImage();
    // A wrong total length in the header is overwritten with the real file size, even though "{a}"
    // alone is a line without a partner and adds nothing.
    setFieldAt(bytes, kTotalLengthOffset, 999);
    writeFile(image(), bytes);
    writeList("{a}");

    EXPECT_EQ(append(), 148);
    EXPECT_EQ(readFile(image()), oneEntryImage());
    EXPECT_EQ(reporter.messages.size(), 1u);
}

TEST_F(ImageAppenderTest, NewEntriesStartAtTheOldEndOfTheFile)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    } const cases[] = {
        { "header alone", header(8), header(8 + 45) + entry(8, "/a.htm", std::string(10, 'a'), 0) },
        { "another magic", header(148, "ABCD") + entry(8, "/index.html", kIndex, 0),
            header(193, "ABCD") + entry(8, "/index.html", kIndex, 148)
                + entry(148, "/a.htm", std::string(10, 'a'), 0) },
        { "bytes behind the last entry", header(153) + entry(8, "/index.html", kIndex, 0) + "tail!",
            header(198) + entry(8, "/index.html", kIndex, 153) + "tail!"
                + entry(153, "/a.htm", std::string(10, 'a'), 0) },
    };
    // In every case the new entry goes at the old file size. With a header alone that is offset 8,
    // with nothing to link. Another magic is kept and not checked. Trailing bytes after the last
    // entry stay, and the entry goes after them at 153.
    writeList("{a}\n/a.htm\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(image(), c.before);
        EXPECT_EQ(append(), static_cast<int64_t>(c.after.size()));
        EXPECT_EQ(readFile(image()), c.after);
    }
}

TEST_F(ImageAppenderTest, FailurePartWayLeavesTheImageAsItWas)
{
    const std::string folder = path("folder");
    fs::create_directory(folder);
    // A FIFO as the second source fails the whole append without any message.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    source("e", "");
    source("odd\xEF\xBF\xBD", "look-alike");
    // A slash plus 99 bytes makes a 100-byte name, which is one byte too long.
    const std::string longName = "/" + std::string(99, 'n');
    struct Case {
        std::string secondPair;
        RecordingImageReporter::Message message;
    } const cases[] = {
        { path("missing") + "\n/m.htm",
            { "File <" + path("missing") + "> is not exist!", "File not found", true } },
        { folder + "\n/f.htm", { "File <" + folder + "> is not exist!", "File not found", true } },
        // Only the look-alike of the name exists; the name shows its odd byte.
        { path("odd\xFF") + "\n/o.htm",
            { "File <" + path("odd") + "\\xFF> is not exist!", "File not found", true } },
        { path("e") + "\n/e.htm", { "Error: File ( /e.htm size == 0 !", "", false, true } },
        { path("a") + "\n" + longName,
            { "Error: File ( " + longName + " name length exceed 100 !", "", false, true } },
        { path("fifo") + "\n/p.htm", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondPair);
        reporter.messages.clear();
        // A good pair comes first, the failing pair second and another good pair third. None of
        // them may reach the image.
        writeFile(list(), path("a") + "\n/a.htm\n" + c.secondPair + "\n" + path("b") + "\n/b.htm\n");

        EXPECT_EQ(append(), 0);

        // Pair a is not left behind either, though it came before the failure.
        EXPECT_EQ(readFile(image()), oneEntryImage());
        // A missing file and a folder both read as not found, with a title and a warning icon. An
        // empty source and an overlong name are plain messages with an empty title. The odd byte
        // shows up in the path as the four characters \xFF.
        if (c.message.text.empty()) {
            EXPECT_TRUE(reporter.messages.empty());
        } else {
            ASSERT_EQ(reporter.messages.size(), 1u);
            EXPECT_EQ(reporter.messages[0].text, c.message.text);
            EXPECT_EQ(reporter.messages[0].title, c.message.title);
            EXPECT_EQ(reporter.messages[0].warningIcon, c.message.warningIcon);
            EXPECT_EQ(reporter.messages[0].plain, c.message.plain);
        }
    }
}

TEST_F(ImageAppenderTest, BrokenChainIsAFormatErrorAndChangesNothing)
{
    std::string pastEnd = oneEntryImage(), atEnd = oneEntryImage(), atItself = oneEntryImage();
    // The field at offset 8 is the first entry's NextOffset. 149 and 148 point past or at the end
    // of the 148-byte file, and 8 points at the entry itself.
    setFieldAt(pastEnd, 8, 149);
    setFieldAt(atEnd, 8, 148);
    setFieldAt(atItself, 8, 8);
    // The second entry, at 148, points back to 8, so the chain would loop.
    std::string backwards
        = header(148 + 41) + entry(8, "/index.html", kIndex, 148) + entry(148, "/b", "back", 8);
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        { "past the end", pastEnd },
        { "at the end", atEnd },
        { "at itself", atItself },
        { "backwards", backwards },
        { "shorter than a header", "QWAX" },
        { "empty", "" },
        { "field cut short", header(10) + std::string(2, '\0') },
    };
    // "QWAX" and "" are shorter than the 8-byte header. header(10) plus 2 bytes leaves only 2 of
    // the 4 bytes of the NextOffset at 8.
    writeList("{a}\n/a.htm\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reporter.messages.clear();
        writeFile(image(), c.bytes);

        EXPECT_EQ(append(), 0);

        // A format error writes nothing, so the image keeps even bytes that are not a valid image.
        EXPECT_EQ(readFile(image()), c.bytes);
        ASSERT_EQ(reporter.messages.size(), 1u);
        EXPECT_EQ(reporter.messages[0].text, "File Format Error !");
        EXPECT_EQ(reporter.messages[0].title, "Format Error");
        EXPECT_TRUE(reporter.messages[0].warningIcon);
    }
}

TEST_F(ImageAppenderTest, CapacityOnlyChangesTheTitle)
{
    writeList("{a}\n/a.htm\n");
    // Exactly 193 fits a capacity of 193. At 192 the call still appends and returns 193; only the
    // box changes to an error with a warning.
    EXPECT_EQ(append(193), 193);
    writeFile(image(), oneEntryImage());
    EXPECT_EQ(append(192), 193);

    ASSERT_EQ(reporter.messages.size(), 2u);
    EXPECT_EQ(reporter.messages[0].title, "File Size Status");
    EXPECT_FALSE(reporter.messages[0].warningIcon);
    EXPECT_EQ(reporter.messages[1].title, "File Size Error");
    EXPECT_TRUE(reporter.messages[1].warningIcon);
    // 193 * 100 / 192 = 100.5, truncated to 100%, and 192 / 1024 rounds down to 0 KB.
    EXPECT_EQ(reporter.messages[1].text, "Total memory usage: 0 KB \n\n 100% of available capacity(0 KB)");
}

TEST_F(ImageAppenderTest, ImageOrListThatCannotBeOpenedFailsSilently)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_directory(path("folder"));
    writeList("{a}\n/a.htm\n");
    // A missing path, a FIFO or a folder in place of either the image or the list gives 0 and no
    // message. The fixture image stays untouched.
    const std::pair<std::string, std::string> cases[] = {
        { path("missing.bin"), list() },
        { path("fifo"), list() },
        { path("folder"), list() },
        { image(), path("missing.txt") },
        { image(), path("fifo") },
        { image(), path("folder") },
    };
    for (const auto& [imagePath, listPath] : cases) {
        SCOPED_TRACE(imagePath + " " + listPath);
        EXPECT_EQ(AppendFilesToImage(imagePath, listPath, kUserDriveCapacity, reporter), 0);
    }
    EXPECT_EQ(readFile(image()), oneEntryImage());
    EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(ImageAppenderTest, ListLargerThanAListCanNeedIsRefusedLikeOneThatCannotBeRead)
{
    // One pair, then a last line without a partner that pads the file to size.
    const std::string pair = path("a") + "\n/a.htm\n";
    // 148 plus the 45-byte entry for a, so 193.
    const uint32_t appended = 148 + entrySize("/a.htm", std::string(10, 'a'));
    const struct {
        size_t size;
        int64_t result;
    } cases[] = {
        { kMaxListFileSize, appended },
        { kMaxListFileSize + 1, 0 },
        { 8 * 1024 * 1024, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        writeFile(image(), oneEntryImage());
        reporter.messages.clear();
        writeFile(list(), pair + std::string(c.size - pair.size(), 'x'));

        EXPECT_EQ(append(), c.result);

        if (c.result == 0) {
            EXPECT_EQ(readFile(image()), oneEntryImage());
            EXPECT_TRUE(reporter.messages.empty());
        } else {
            EXPECT_EQ(fs::file_size(image()), appended);
        }
    }
}

// Stands in for a close that reports a write the flush did not see.
int failingClose(std::FILE* file)
{
    // The stream is closed for real first, then failure is reported the way fclose reports it: EOF
    // with errno set.
    std::fclose(file);
    errno = EIO;
    return EOF;
}

TEST_F(ImageAppenderTest, FailedCloseLeavesTheImageAsItWas)
{
    writeList("{a}\n/a.htm\n{b}\n/b.htm\n");
    // The close hook is swapped only for this call and set back to std::fclose, so later tests
    // close normally.
    detail::closeImageStream = failingClose;
    const int64_t result = append();
    detail::closeImageStream = std::fclose;

    // A failed close counts as a failed append: it returns 0, shows no message and leaves the old
    // bytes.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(image()), oneEntryImage());
    EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(ImageAppenderTest, LongChainOfShortStepsIsWalkedToItsEnd)
{
    // Steps of 5 bytes put some NextOffset fields across any 4-byte-aligned
    // boundary of the reads; no entry of this chain is well-formed, and the
    // appender only follows NextOffset.
    constexpr uint32_t kStep = 5, kSteps = 60000;
    // After the 8-byte header, step i-1 sits at 8 + (i-1) * 5 and holds 8 + i * 5 (8 → 13 → 18 …).
    // Each step is a 4-byte field plus one zero byte. last is 8 + 59999 * 5 = 300003.
    std::string chain = header(0);
    for (uint32_t i = 1; i < kSteps; ++i)
        chain += uint32Bytes(kHeaderSize + i * kStep) + std::string(kStep - 4, '\0');
    const uint32_t last = static_cast<uint32_t>(chain.size());
    // The closing 28-byte fixed part, with NextOffset 0, makes oldSize 300031. The new 45-byte
    // entry takes the file to 300076.
    chain += uint32Bytes(0) + std::string(24, '\0');
    const auto oldSize = static_cast<uint32_t>(chain.size());
    writeFile(image(), chain);
    writeList("{a}\n/a.htm\n");

    const uint32_t newSize = oldSize + entrySize("/a.htm", std::string(10, 'a'));
    ASSERT_EQ(append(), newSize);

    const std::string after = readFile(image());
    EXPECT_EQ(fieldAt(after, kTotalLengthOffset), newSize);
    EXPECT_EQ(fieldAt(after, last), oldSize);
    EXPECT_EQ(after.substr(oldSize), entry(oldSize, "/a.htm", std::string(10, 'a'), 0));
    // Between the header and the last step, nothing of the chain is rewritten.
    EXPECT_EQ(after.substr(8, last - 8), chain.substr(8, last - 8));

    // The same chain with its last step pointing back is broken, and stays as it was.
    setFieldAt(chain, last - kStep, kHeaderSize);
    writeFile(image(), chain);
    reporter.messages.clear();
    EXPECT_EQ(append(), 0);
    EXPECT_EQ(readFile(image()), chain);
    ASSERT_EQ(reporter.messages.size(), 1u);
    EXPECT_EQ(reporter.messages[0].title, "Format Error");
}

TEST(AppendUsageTextTest, FiguresDoNotOverflow)
{
    // 4000000000 / 1024 = 3906250 KB. 4000000000 * 100 is past 32 bits, and / 262144 it gives
    // 1525878, truncated. The second call gives 123456 → 120 KB and 6%.
    EXPECT_EQ(appendUsageText(4000000000u, kSystemDriveCapacity),
        "Total memory usage: 3906250 KB \n\n 1525878% of available capacity(256 KB)");
    EXPECT_EQ(appendUsageText(123456, kUserDriveCapacity),
        "Total memory usage: 120 KB \n\n 6% of available capacity(1792 KB)");
}

} // namespace
