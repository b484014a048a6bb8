/*
 * Tests WriteScrambledCopy, which writes a scrambled form of an image file to a copy's path. After
 * a success the folder must hold no extra entry. An existing copy must keep its mode bits, a new
 * copy takes the image's bits less the umask, and scrambling the copy again with ScrambleFile must
 * give back the image's bytes. In each failure case the function returns false and leaves the
 * older copy, the folder's entries and a folder at the target as they were.
 */
#include "FileScrambler.h"
#include "ScrambledCopy.h"
#include "TestFiles.h"
#include "TestFolder.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class ScrambledCopyTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return folder.file(name).toStdString(); }
    // Every entry of the folder, so a temporary file left behind shows.
    std::string names(const QString& name = QString()) const
    {
        // Hidden and system entries are listed too, so no leftover temporary file can escape the
        // comparison.
        const QDir::Filters all = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
        return QDir(folder.file(name)).entryList(all, QDir::Name).join(' ').toStdString();
    }

    TestFolder folder;
};

TEST_F(ScrambledCopyTest, ReplacesTheCopyWithTheScrambledImage)
{
    folder.write("fsdata.bin", QByteArray("QWAX image bytes ").repeated(100));
    folder.write("Web.img", "an older copy");
    ::chmod(path("fsdata.bin").c_str(), 0640);
    ::chmod(path("Web.img").c_str(), 0600);
    // The umask is set for the scope of the test, so the new copy's bits do not depend on the
    // process's own umask.
    const testfiles::ScopedUmask mask(022);

    ASSERT_TRUE(WriteScrambledCopy(path("fsdata.bin"), path("Web.img")));
    EXPECT_EQ(names(), "Web.img fsdata.bin");
    struct stat info;
    ASSERT_EQ(::stat(path("Web.img").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the older copy keeps its own bits";
    // Scrambling the copy once more turns it back into the image, so a copy that was only copied,
    // not scrambled, would fail here.
    ASSERT_TRUE(ScrambleFile(path("Web.img")));
    EXPECT_EQ(folder.read("Web.img"), folder.read("fsdata.bin"));

    // A new copy takes the image's bits, less the umask.
    ASSERT_EQ(::unlink(path("Web.img").c_str()), 0);
    ASSERT_TRUE(WriteScrambledCopy(path("fsdata.bin"), path("Web.img")));
    ASSERT_EQ(::stat(path("Web.img").c_str(), &info), 0);
    // Image bits 0640 less umask 022: 0640 & ~022 = 0640, since 0640 sets no group or other write
    // bit.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Whatever fails, an older copy keeps its bytes and no temporary file stays.
TEST_F(ScrambledCopyTest, FailureLeavesTheOlderCopyAsItWas)
{
    folder.write("fsdata.bin", "QWAX");
    ::mkfifo(path("fifo.bin").c_str(), 0600);
    folder.write("Web.img", "an older copy");
    // Writing taken/inside makes "taken" a folder with one file, used both as an image and as a
    // target.
    folder.write("taken/inside", "x");

    const struct Case {
        const char* name;
        const char* image;
        const char* copy;
    } cases[] = {
        { "missing image", "missing.bin", "Web.img" },
        { "image is a FIFO", "fifo.bin", "Web.img" },
        { "image is a folder", "taken", "Web.img" },
        { "copy's folder is gone", "fsdata.bin", "gone/Web.img" },
        { "a folder where the copy goes", "fsdata.bin", "taken" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must return false, leave Web.img's bytes, the folder's four entries and the
        // file inside "taken" unchanged.
        EXPECT_FALSE(WriteScrambledCopy(path(c.image), path(c.copy)));
        EXPECT_EQ(folder.read("Web.img"), "an older copy");
        EXPECT_EQ(names(), "Web.img fifo.bin fsdata.bin taken");
        EXPECT_EQ(names("taken"), "inside");
    }
}

} // namespace
