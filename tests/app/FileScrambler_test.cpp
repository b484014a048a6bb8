/*
 * Tests ScrambleFile, which rewrites a file in place through a key stream. A second call restores
 * the bytes, and the length never changes. The stream starts over on each call. A symbolic link is
 * followed, and its target keeps its mode. Paths that are not readable files fail. folderNames
 * shows that no temporary file is left behind.
 */
#include "FileScrambler.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

class FileScramblerTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    // Sorted, so each listing compares equal whatever order the directory gives.
    std::vector<std::string> folderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path().toStdString()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir dir;
};

// A fixed seed gives the same bytes on every run; each 32-bit output keeps only its low byte.
std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST_F(FileScramblerTest, SecondCallRestoresTheBytesAndLengthNeverChanges)
{
    const std::string original = randomBytes(5000, 1);
    writeFile(path("Web.img"), original);

    ASSERT_TRUE(ScrambleFile(path("Web.img")));
    const std::string scrambled = readFile(path("Web.img"));
    EXPECT_EQ(scrambled.size(), original.size());
    EXPECT_NE(scrambled, original);

    ASSERT_TRUE(ScrambleFile(path("Web.img")));
    EXPECT_EQ(readFile(path("Web.img")), original);
}

TEST_F(FileScramblerTest, KeyByteIsBits16To23OfTheStateTwoStepsOn)
{
    writeFile(path("zeros"), std::string(300, '\0'));
    ASSERT_TRUE(ScrambleFile(path("zeros")));

    // Zeros scrambled are the key stream itself; its first bytes are known.
    const std::string scrambled = readFile(path("zeros"));
    ASSERT_EQ(scrambled.size(), 300u);
    const unsigned char first[16]
        = { 0x16, 0xbc, 0xe6, 0xfd, 0xdd, 0xb8, 0xd4, 0x2a, 0xdd, 0x17, 0x21, 0x85, 0x1b, 0x35, 0xfa, 0xf3 };
    EXPECT_EQ(scrambled.substr(0, 16), std::string(reinterpret_cast<const char*>(first), 16));
    // The last of the 300 bytes is checked as well, so the stream must stay right past its first
    // 16 bytes.
    EXPECT_EQ(static_cast<unsigned char>(scrambled[299]), 0xbf);
}

TEST_F(FileScramblerTest, EveryCallStartsTheKeyStreamOver)
{
    const std::string content = randomBytes(1000, 2);
    writeFile(path("first"), content);
    // A file of a different length is scrambled in between; if key state carried over, second
    // would not match first.
    writeFile(path("between"), randomBytes(777, 3));
    writeFile(path("second"), content);

    ASSERT_TRUE(ScrambleFile(path("first")));
    ASSERT_TRUE(ScrambleFile(path("between")));
    ASSERT_TRUE(ScrambleFile(path("second")));
    EXPECT_EQ(readFile(path("first")), readFile(path("second")));
}

TEST_F(FileScramblerTest, EmptyFileStaysEmpty)
{
    writeFile(path("empty"), "");
    ASSERT_TRUE(ScrambleFile(path("empty")));
    // An empty file succeeds and is still 0 bytes long.
    EXPECT_EQ(fs::file_size(path("empty")), 0u);
}

TEST_F(FileScramblerTest, LinkedFileIsRewrittenAndKeepsItsMode)
{
    const std::string original = randomBytes(100, 4);
    writeFile(path("tmpRom.bin"), original);
    ::chmod(path("tmpRom.bin").c_str(), 0640);
    ASSERT_EQ(::symlink("tmpRom.bin", path("link").c_str()), 0);

    ASSERT_TRUE(ScrambleFile(path("link")));

    // The link stays a link; its target is what gets rewritten.
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_NE(readFile(path("tmpRom.bin")), original);
    struct stat info;
    ASSERT_EQ(::stat(path("tmpRom.bin").c_str(), &info), 0);
    // Masking with 07777 keeps the permission bits and drops the file-type bits, so 0640 must
    // survive the rewrite.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folderNames(), (std::vector<std::string> { "link", "tmpRom.bin" }));
}

TEST_F(FileScramblerTest, WhatCannotBeReadFailsAndLeavesNothingBehind)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_directory(path("folder"));
    ASSERT_EQ(::symlink("gone", path("dangling").c_str()), 0);

    // Each call returns false. Opening the FIFO for reading with no writer would block, so the
    // test finishing also shows it is never waited on.
    for (const char* name : { "missing", "fifo", "folder", "dangling" })
        EXPECT_FALSE(ScrambleFile(path(name))) << name;
    // Only the entries made above remain; "missing" was not created.
    EXPECT_EQ(folderNames(), (std::vector<std::string> { "dangling", "fifo", "folder" }));
}

} // namespace
