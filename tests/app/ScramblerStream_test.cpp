// The scrambler goes through a file in chunks: its key stream must run on
// across them as over one block of memory.
#include "FileScrambler.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testfiles;

namespace {

TEST(ScramblerStream, ChunksContinueTheKeyStream)
{
    const std::string original = randomBytes(10000, 5);
    std::string whole = original;
    scrambleBytes(whole);
    for (const size_t chunk : { size_t(1), size_t(7), size_t(4096), size_t(9999) }) {
        SCOPED_TRACE(chunk);
        std::string pieces = original;
        Scrambler key;
        for (size_t at = 0; at < pieces.size(); at += chunk)
            key.apply(pieces.data() + at, std::min(chunk, pieces.size() - at));
        EXPECT_EQ(pieces, whole);
    }
}

// A file of several of the rewrite's chunks gets the key stream of one block.
TEST(ScramblerStream, LargeFileIsScrambledAsOneBlock)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/Web.img";
    const std::string original = randomBytes(3 * 256 * 1024 + 17, 6);
    writeFile(path, original);
    std::string expected = original;
    scrambleBytes(expected);

    ASSERT_TRUE(ScrambleFile(path));
    EXPECT_EQ(readFile(path), expected);
    ASSERT_TRUE(ScrambleFile(path));
    EXPECT_EQ(readFile(path), original);
}

} // namespace
