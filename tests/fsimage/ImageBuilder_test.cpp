/*
 * Tests MakeFileSystemImage, which walks a folder tree depth first and writes one entry per
 * included file into a new image. It returns BuildSucceeded, BuildFailed or
 * BuildCannotCreateOutput. Its helpers IsIncludedName and buildUsageText are tested too. Entries
 * are chained by NextOffset in the order of their upper-cased names, links are followed, and
 * housekeeping names (plus, in quilbo mode, two XML names) are skipped. A tree with an empty file,
 * a 100-byte name, a FIFO, a dangling or looping link, or no included file leaves no file at the
 * output path, and so does a build past its capacity after its warning box. Tests run as root
 * plant links and files of other users to check when an output in a sticky folder may be written.
 */
#include "ChildRun.h"
#include "ImageBuilder.h"
#include "ImageBytes.h"
#include "ImageFormat.h"
#include "ImageNames.h"
#include "ImageReader.h"
#include "ProcessLocale.h"
#include "RecordingImageReporter.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <clocale>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace fsimage;
using namespace testfiles;
namespace fs = std::filesystem;

namespace {

// The capacities the program gives for its two drives; the image code takes
// any capacity it is handed.
constexpr uint32_t kUserDriveCapacity = 1792 * 1024;
constexpr uint32_t kSystemDriveCapacity = 256 * 1024;

const time_t kMarch2012 = utc(2012, 3, 9, 14, 7, 59);

// The tree is base/web and the output is base/fsdata.bin, reached through "..". The output lies
// outside the tree, so it is never listed into its own image.
class ImageBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fs::create_directory(root());
    }

    std::string base() const { return dir.path().toStdString(); }
    std::string root() const { return base() + "/web"; }
    std::string output() const { return root() + "/../fsdata.bin"; }

    // Creates missing parent folders and stamps the file with a fixed time, so time stamps in the
    // image are known.
    void file(const std::string& relative, const std::string& bytes, time_t when = kMarch2012)
    {
        const std::string path = root() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, bytes);
        setModificationTime(path, when);
    }

    int build(int quilboMode = 0, uint32_t capacity = kUserDriveCapacity)
    {
        return MakeFileSystemImage(root(), output(), quilboMode, capacity, reporter);
    }

    QTemporaryDir dir;
    RecordingImageReporter reporter;
};

TEST_F(ImageBuilderTest, OneFileGivesTheImageByteForByte)
{
    const std::string data(100, 'h');
    file("index.html", data);

    ASSERT_EQ(build(), BuildSucceeded);

    // These are the same 148 bytes as the appender tests' one-entry image: the 8-byte header, then
    // one entry at 8 with NextOffset 0.
    const std::string expected = imagebytes::header(148) + imagebytes::entry(8, "/index.html", data, 0);
    EXPECT_EQ(readFile(output()), expected);
    ASSERT_EQ(reporter.messages.size(), 1u);
    // This text differs from the appender's (" : " and "Kb"). 148 bytes shows as 0 Kb and 0%.
    EXPECT_EQ(reporter.messages[0].text, "Total memory usage : 0 Kb\n\n0% of available capacity(1792 Kb)");
    EXPECT_EQ(reporter.messages[0].title, "File Size Statistics");
    EXPECT_FALSE(reporter.messages[0].warningIcon);
}

TEST_F(ImageBuilderTest, FileThenFolderGivesTwoLinkedEntries)
{
    const std::string a(10, 'a'), c(20, 'c');
    file("a.htm", a);
    file("b/c.gif", c);

    ASSERT_EQ(build(), BuildSucceeded);

    // The a.htm entry is 28 + 6 + 1 + 10 = 45 bytes, so the next entry starts at 53. The /b/c.gif
    // entry is 28 + 8 + 1 + 20 = 57 bytes and ends the file at 110. Folder b gets no entry of its
    // own; its path is part of the file's name.
    const std::string expected = imagebytes::header(110) + imagebytes::entry(8, "/a.htm", a, 53)
        + imagebytes::entry(53, "/b/c.gif", c, 0);
    EXPECT_EQ(readFile(output()), expected);
}

TEST_F(ImageBuilderTest, EntriesFollowListingOrderDepthFirst)
{
    for (const char* name :
        { "z.htm", "a.htm", "B.htm", "_u.htm", ".hidden", "x.htm", "X.htm", "sub/b.htm", "sub/A.htm" })
        file(name, name);
    // A relative link inside the tree, pointing at a.htm.
    ASSERT_EQ(::symlink("a.htm", (root() + "/link.htm").c_str()), 0);

    ASSERT_EQ(build(), BuildSucceeded);

    // Upper-cased names in byte order ('_' sorts after the letters), ties by
    // their own bytes; each folder's files where the folder stands.
    const std::vector<std::string> expected = { "/.hidden", "/a.htm", "/B.htm", "/link.htm", "/sub/A.htm",
        "/sub/b.htm", "/X.htm", "/x.htm", "/z.htm", "/_u.htm" };
    EXPECT_EQ(imageNames(output()), expected);
    const ImageReadResult image = readImage(output());
    // Entry 3 is /link.htm and holds a.htm's content, which the loop above made equal to its name.
    EXPECT_EQ(image.entries[3].Data, "a.htm"); // the link is followed
}

TEST_F(ImageBuilderTest, RootWithTrailingSlashStillGivesNamesFromTheRoot)
{
    file("sub/a.htm", "a");
    // A trailing slash on the root gives no doubled slash in the names.
    ASSERT_EQ(MakeFileSystemImage(root() + "/", output(), 0, kUserDriveCapacity, reporter), BuildSucceeded);
    EXPECT_EQ(imageNames(output()), std::vector<std::string> { "/sub/a.htm" });
}

TEST(IsIncludedNameTest, ExcludesHousekeepingNamesExactlyAndQuilboNamesInAnyCase)
{
    struct Case {
        const char* name;
        int quilboMode;
        bool included;
    } const cases[] = {
        { ".svn", 0, false },
        { ".SVN", 0, true },
        { "CVS", 0, false },
        { "cvs", 0, true },
        { "thumbs.db", 0, false },
        { "Thumbs.db", 0, true },
        { "filelist.txt", 0, false },
        { "FileList.txt", 0, true },
        { "dirlist.txt", 0, false },
        { "dirlist.txt.bak", 0, true },
        { "config.xml", 0, true },
        { "Config.XML", 1, false },
        { "LOGIN.xml", 1, false },
        { "login.xml", 7, false },
        { "config.xml.old", 1, true },
        { "CVS", 1, false },
        { "index.html", 1, true },
    };
    // Housekeeping names are dropped only as whole names in exact case. The quilbo names are
    // dropped in any case for any nonzero mode, and kept in mode 0.
    for (const Case& c : cases)
        EXPECT_EQ(IsIncludedName(c.name, c.quilboMode), c.included) << c.name << " quilbo " << c.quilboMode;
}

// In Turkish the C library lowers 'I' to dotless i, so a locale-following
// compare no longer matches "CONFIG.XML" with "config.xml".
TEST_F(ImageBuilderTest, QuilboNamesAreLeftOutInATurkishLocale)
{
    ZORVANE_IN_TURKISH_LOCALE(turkish);

    struct Case {
        const char* name;
        bool included;
    } const cases[] = {
        { "CONFIG.XML", false },
        { "LOGIN.XML", false },
        { "Login.Xml", false },
        { "config.xml", false },
        // Only ASCII letters fold: dotted capital I and dotless i are other names.
        { "CONF\xC4\xB0G.XML", true },
        { "conf\xC4\xB1g.xml", true },
    };
    // With the mode on, only ASCII letters are folded, whatever the process locale.
    for (const Case& c : cases)
        EXPECT_EQ(IsIncludedName(c.name, 1), c.included) << c.name;

    file("CONFIG.XML", "c");
    file("LOGIN.XML", "l");
    file("index.htm", "i");
    // Mode 1 leaves both files out of a real build as well.
    ASSERT_EQ(build(1), BuildSucceeded);
    EXPECT_EQ(imageNames(output()), std::vector<std::string> { "/index.htm" });
}

TEST_F(ImageBuilderTest, ExcludedNamesAreSkippedWhetherFileOrFolder)
{
    file("index.htm", "i");
    file("CVS/Entries", "e");
    file("cvs/kept.htm", "k");
    file("Thumbs.db", "t");
    file("thumbs.db", "t");
    file("pages/.svn/entries", "s");
    file("Config.XML", "c");

    for (int quilboMode : { 0, 1 }) {
        ASSERT_EQ(build(quilboMode), BuildSucceeded);
        // The order follows CONFIG.XML, CVS, INDEX.HTM and THUMBS.DB. Mode 1 drops the first of
        // them.
        std::vector<std::string> expected = { "/Config.XML", "/cvs/kept.htm", "/index.htm", "/Thumbs.db" };
        if (quilboMode)
            expected.erase(expected.begin());
        EXPECT_EQ(imageNames(output()), expected) << "quilbo " << quilboMode;
    }
}

TEST_F(ImageBuilderTest, NameOf99BytesIsStoredWithItsNul)
{
    const std::string name = "/" + std::string(98, 'n');
    file(name.substr(1), "data");

    ASSERT_EQ(build(), BuildSucceeded);

    const ImageReadResult image = readImage(output());
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.entries[0].Name, name);
    // The 99-byte name and its NUL take exactly 100 bytes, with the data right after.
    EXPECT_EQ(image.entries[0].DataOffset, image.entries[0].NameOffset + 100);
}

TEST_F(ImageBuilderTest, FailedBuildLeavesNoOutputAndShowsOnlyItsOwnMessage)
{
    const std::string longName = std::string(99, 'n');
    struct Case {
        const char* what;
        std::function<void()> makeTree;
        std::string message;
    } const cases[] = {
        { "empty file", [&] { file("a.htm", "a"), file("sub/empty.htm", ""); },
            "Error: File ( /sub/empty.htm size == 0 !" },
        { "name of 100 bytes", [&] { file(longName, "x"); },
            "Error: File ( /" + longName + " name length exceed 100 !" },
        { "FIFO", [&] { file("a.htm", "a"), ::mkfifo((root() + "/pipe").c_str(), 0644); }, "" },
        { "dangling link", [&] { ::symlink("gone.htm", (root() + "/link.htm").c_str()); }, "" },
        { "link back up the tree", [&] { file("a.htm", "a"), ::symlink("..", (root() + "/sub/up").c_str()); },
            "" },
        { "empty folder", [] {}, "" },
        { "only excluded names", [&] { file("CVS/Entries", "e"), file("thumbs.db", "t"); }, "" },
    };
    // Each case rebuilds web with an empty sub folder and puts an older image at the output. The
    // check then shows that the failed build leaves no file there at all. Only the empty file and
    // the 100-byte name show a plain message; the other failures are silent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        fs::create_directories(root() + "/sub");
        c.makeTree();
        writeFile(output(), "an older image");
        reporter.messages.clear();

        EXPECT_EQ(build(), BuildFailed);

        EXPECT_FALSE(exists(output()));
        if (c.message.empty()) {
            EXPECT_TRUE(reporter.messages.empty());
        } else {
            ASSERT_EQ(reporter.messages.size(), 1u);
            EXPECT_TRUE(reporter.messages[0].plain);
            EXPECT_EQ(reporter.messages[0].text, c.message);
        }
    }
}

// "fsdata.bin" in a shared sticky folder like /tmp that another user has made
// a link, or a dangling link, is not written through; a link of our own is.
TEST_F(ImageBuilderTest, OutputFollowsALinkOnlyWhereTheStickyFolderRuleAllows)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link of another user";
    constexpr uid_t kOtherUser = 1000;
    QTemporaryDir home;
    const std::string own = home.path().toStdString() + "/own.bin";
    const std::string absent = home.path().toStdString() + "/absent.bin";
    // base becomes world-writable and sticky, like /tmp. The output, base/fsdata.bin, is then a
    // link someone else could have planted.
    ASSERT_EQ(::chmod(base().c_str(), 01777), 0);
    file("index.html", std::string(100, 'h'));
    const struct {
        const char* what;
        const std::string& target;
        uid_t linkOwner;
        int result;
    } cases[] = {
        { "foreign link", own, kOtherUser, BuildCannotCreateOutput },
        { "foreign dangling link", absent, kOtherUser, BuildCannotCreateOutput },
        { "link of our own", own, ::geteuid(), BuildSucceeded },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(own, "private bytes");
        const std::string link = base() + "/fsdata.bin";
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        // lchown changes the link's own owner, not the target's.
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        EXPECT_EQ(build(), c.result);

        const bool written = c.result == BuildSucceeded;
        // The target gets image bytes only when the link may be followed. Otherwise it keeps its
        // own first bytes.
        EXPECT_EQ(readFile(own).substr(0, 4), written ? "QWAX" : "priv");
        // A dangling foreign link never creates its target.
        EXPECT_FALSE(exists(absent));
        struct stat info { };
        // In each case the link itself is left in place with its owner.
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(info.st_uid, c.linkOwner);
    }
}

// Made by root in base for user: for each case a folder like /tmp or a
// plain shared one, holding the user's tree "web" and an "fsdata.bin" that
// someone planted there beforehand (mode 0666, so only the rule stands in the
// way).
struct PlantedOutput {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    bool fifo;
    std::optional<uid_t> fileOwner; // none: the user's own
    // built says whether the user's build may write the planted path.
    bool built;
};
// Refused are the planted files and FIFOs in a sticky folder owned by neither the user nor the
// folder's owner. Every other case is written.
const PlantedOutput kPlantedOutputs[] = {
    { "another user's file in a sticky folder", 01777, 0, false, childrun::kOtherUser, false },
    { "another user's FIFO in a sticky folder", 01777, 0, true, childrun::kOtherUser, false },
    { "the folder owner's file in a sticky folder", 01777, 0, false, 0, true },
    { "the user's own file in a sticky folder", 01777, 0, false, std::nullopt, true },
    { "the file of a sticky folder's owner", 01777, childrun::kOtherUser, false, childrun::kOtherUser, true },
    { "another user's file in a plain folder", 0777, 0, false, childrun::kOtherUser, true },
};

void plantOutputs(const std::string& base, uid_t user)
{
    // Each case gets its own folder base/i with the case's owner and mode. The web tree in it
    // belongs to the user, and the planted node belongs to fileOwner, or to the user when
    // fileOwner is empty.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    for (size_t i = 0; i < std::size(kPlantedOutputs); ++i) {
        const PlantedOutput& c = kPlantedOutputs[i];
        const std::string folder = base + "/" + std::to_string(i);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::mkdir((folder + "/web").c_str(), 0755), 0);
        writeFile(folder + "/web/index.html", std::string(100, 'h'));
        const std::string planted = folder + "/fsdata.bin";
        if (c.fifo)
            ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
        else
            writeFile(planted, "planted bytes");
        // Mode 0666 is set after the chown, so only the ownership rule can stop the write.
        const uid_t owner = c.fileOwner.value_or(user);
        for (const std::string& path : { folder + "/web", folder + "/web/index.html" })
            ASSERT_EQ(::chown(path.c_str(), user, user), 0);
        ASSERT_EQ(::chown(planted.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
    }
}

// The builder run by the user on each case: a file another user planted in a
// sticky folder is not written (the build cannot create its output) and keeps
// its bytes, so nothing of the user's tree reaches that user.
void expectPlantedOutputs(const std::string& base)
{
    for (size_t i = 0; i < std::size(kPlantedOutputs); ++i) {
        const PlantedOutput& c = kPlantedOutputs[i];
        SCOPED_TRACE(c.what);
        const std::string folder = base + "/" + std::to_string(i);
        const std::string planted = folder + "/fsdata.bin";
        struct stat before { };
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
        RecordingImageReporter reporter;
        // Builds from folder/web into folder/web/../fsdata.bin, the same layout as the fixture.
        EXPECT_EQ(MakeFileSystemImage(
                      folder + "/web", folder + "/web/../fsdata.bin", 0, kUserDriveCapacity, reporter),
            c.built ? BuildSucceeded : BuildCannotCreateOutput);
        struct stat after { };
        ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
        // Whether or not the build writes, the planted node keeps its owner and mode.
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Opening a FIFO to read blocks until a writer comes, so a FIFO is only checked through
        // lstat.
        if (!c.fifo) {
            EXPECT_EQ(readFile(planted).substr(0, 4), c.built ? "QWAX" : "plan");
        }
    }
}

TEST(ImageBuilderPlanted, OutputPlantedByAnotherUserInAStickyFolderIsNotWritten)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another user";
    // Passes the setup and the check as two functions.
    childrun::checkAsEachUser(plantOutputs, expectPlantedOutputs);
}

// Swaps a folder on the output's path for a link to another folder while the
// usage box is open, as a user who owns that folder could.
class SwappingReporter final : public ImageReporter {
public:
    SwappingReporter(std::string folder, std::string linkTarget)
        : m_folder(std::move(folder))
        , m_linkTarget(std::move(linkTarget))
    { }
    void showMessage(const std::string&) override { }
    // Renames the folder to folder-moved and puts a link to linkTarget in its place. swapped is
    // true only if both steps worked.
    void showBox(const std::string&, const std::string&, bool) override
    {
        swapped = ::rename(m_folder.c_str(), (m_folder + "-moved").c_str()) == 0
            && ::symlink(m_linkTarget.c_str(), m_folder.c_str()) == 0;
    }
    bool swapped = false;

private:
    std::string m_folder;
    std::string m_linkTarget;
};

// A build that fails after its usage box removes the file it wrote, in the
// folder it wrote it in, not whatever its path names by then.
TEST_F(ImageBuilderTest, FailedBuildRemovesOnlyTheFileItWrote)
{
    // shared holds the tree to build, and project holds an image of the user's own that the swap
    // points at.
    const std::string shared = base() + "/shared";
    const std::string project = base() + "/project";
    fs::create_directories(shared + "/web");
    fs::create_directories(project + "/web");
    writeFile(shared + "/web/index.html", std::string(100, 'h'));
    writeFile(project + "/fsdata.bin", "the user's own image");
    SwappingReporter swapper(shared, project);

    EXPECT_EQ(
        MakeFileSystemImage(shared + "/web", shared + "/web/../fsdata.bin", 0, 100, swapper), BuildFailed);

    ASSERT_TRUE(swapper.swapped);
    // The file the output path names after the swap is left untouched.
    EXPECT_EQ(readFile(project + "/fsdata.bin"), "the user's own image");
    // The moved folder holds only web, so the file that was written there has been removed.
    EXPECT_EQ(namesIn(shared + "-moved"), "web");
}

TEST_F(ImageBuilderTest, MissingRootFails)
{
    EXPECT_EQ(
        MakeFileSystemImage(root() + "/missing", output(), 0, kUserDriveCapacity, reporter), BuildFailed);
    EXPECT_FALSE(exists(output()));
}

TEST_F(ImageBuilderTest, TimeStampIsLocalPackedTime)
{
    // A stamp is the year minus 2000 (signed), then month, day, hour, minute and seconds / 2 in
    // two digits each, in local time, cut to 12 characters. For example, 14:07:59 UTC gives "12"
    // "0309" "1407" "29", five hours earlier under EST5. JST-9 moves 20:00 UTC to 05:00 on the
    // 10th. 1985 gives "-15" plus 10 digits, 13 characters cut to 12.
    struct Case {
        const char* zone;
        time_t modified;
        const char* timeStamp;
    } const cases[] = {
        { "UTC", kMarch2012, "120309140729" }, { "EST5", kMarch2012, "120309090729" },
        { "JST-9", utc(2012, 3, 9, 20, 0, 0), "120310050000" },
        { "UTC", utc(1999, 12, 31, 23, 59, 58), "-11231235929" },
        { "UTC", utc(1985, 6, 15, 8, 30, 21), "-15061508301" }, // 13 digits cut to 12
        { "UTC", utc(2020, 1, 1, 10, 0, 1), "200101100000" }, // odd second
        { "UTC", utc(1970, 1, 1, 0, 0, 0), "-20010100000" }, // clamped to 1980-01-01
        { "UTC", utc(2200, 6, 1, 12, 0, 0), "107123123592" }, // clamped to 2107-12-31 23:59:58
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeStamp);
        // Each case builds under its own time zone.
        TimeZone zone(c.zone);
        file("a.htm", "a", c.modified);
        ASSERT_EQ(build(), BuildSucceeded);
        const ImageReadResult image = readImage(output());
        ASSERT_TRUE(image.ok()) << image.error;
        EXPECT_EQ(image.entries[0].TimeStamp, c.timeStamp);
    }
}

TEST_F(ImageBuilderTest, CapacityReachedExactlyPassesOneByteMoreFails)
{
    file("index.html", std::string(100, 'h')); // a 148-byte image

    // 148 bytes fit a capacity of exactly 148. At 147 the build fails and removes its output.
    EXPECT_EQ(build(0, 148), BuildSucceeded);
    EXPECT_TRUE(exists(output()));
    EXPECT_EQ(build(0, 147), BuildFailed);
    EXPECT_FALSE(exists(output()));

    ASSERT_EQ(reporter.messages.size(), 2u);
    EXPECT_EQ(reporter.messages[0].title, "File Size Statistics");
    EXPECT_FALSE(reporter.messages[0].warningIcon);
    EXPECT_EQ(reporter.messages[1].title, "File Size Error");
    EXPECT_TRUE(reporter.messages[1].warningIcon);
    // 148 * 100 / 147 = 100.7, truncated to 100%, and 147 bytes show as 0 Kb.
    EXPECT_EQ(reporter.messages[1].text, "Total memory usage : 0 Kb\n\n100% of available capacity(0 Kb)");
}

// Notes how large the output file is when the usage box comes up: the image is
// still open then, and nothing after the box writes to it.
class SizeAtBoxReporter final : public ImageReporter {
public:
    explicit SizeAtBoxReporter(std::string output)
        : m_output(std::move(output))
    { }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void showBox(const std::string& text, const std::string& title, bool warningIcon) override
    {
        messages.push_back(title + (warningIcon ? " (warning): " : ": ") + text);
        // The output is measured while the image is still open, so this is the most that was
        // written.
        sizeAtBox = fs::file_size(m_output);
    }

    std::vector<std::string> messages;
    std::optional<uintmax_t> sizeAtBox;

private:
    std::string m_output;
};

TEST_F(ImageBuilderTest, PastTheCapacityFilesAreCheckedAndCountedButNotWritten)
{
    // This file alone is past the 1792 KiB capacity.
    const std::string big(3 * 1024 * 1024 + 5, 'b');
    const std::string longName(99, 'z');
    const uint32_t headAndBig
        = kHeaderSize + imagebytes::entrySize("/a.htm", "a") + imagebytes::entrySize("/b.bin", big);
    struct Case {
        const char* what;
        std::function<void()> tail; // files the listing yields after b.bin
        std::string message;
    } const cases[] = {
        { "a file", [&] { file("z.htm", std::string(1000, 'z')); },
            "File Size Error (warning): "
                + buildUsageText(headAndBig + imagebytes::entrySize("/z.htm", std::string(1000, 'z')),
                    kUserDriveCapacity) },
        { "an empty file", [&] { file("z.htm", ""); }, "Error: File ( /z.htm size == 0 !" },
        { "a name of 100 bytes", [&] { file(longName, "z"); },
            "Error: File ( /" + longName + " name length exceed 100 !" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        file("a.htm", "a");
        file("b.bin", big);
        c.tail();
        SizeAtBoxReporter sizes(output());

        EXPECT_EQ(MakeFileSystemImage(root(), output(), 0, kUserDriveCapacity, sizes), BuildFailed);

        EXPECT_EQ(sizes.messages, std::vector<std::string> { c.message });
        if (sizes.sizeAtBox) {
            // Bytes past the capacity never reach the file.
            EXPECT_LE(*sizes.sizeAtBox, kUserDriveCapacity);
        }
        EXPECT_FALSE(exists(output()));
    }
}

TEST_F(ImageBuilderTest, FileOfManyChunksIsCopiedWhole)
{
    // Not a multiple of any likely chunk size, with no byte like its neighbour.
    std::string data(1000003, '\0');
    // i * 7 + i / 251, truncated to a char, for each of 1000003 bytes.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    file("a.bin", data);
    file("b.htm", "b");

    ASSERT_EQ(build(), BuildSucceeded);

    // b.htm's entry starts where a.bin's ends.
    const uint32_t second = kHeaderSize + imagebytes::entrySize("/a.bin", data);
    EXPECT_EQ(readFile(output()),
        imagebytes::header(second + imagebytes::entrySize("/b.htm", "b"))
            + imagebytes::entry(kHeaderSize, "/a.bin", data, second)
            + imagebytes::entry(second, "/b.htm", "b", 0));
}

TEST(UsageTextTest, FiguresInKilobytesAndPercentWithout32BitOverflow)
{
    EXPECT_EQ(buildUsageText(123456, kUserDriveCapacity),
        "Total memory usage : 120 Kb\n\n6% of available capacity(1792 Kb)");
    // 300000 / 1024 = 292 Kb. 300000 * 100 / 262144 = 114, and a figure over 100% is printed as it
    // is.
    EXPECT_EQ(buildUsageText(300000, kSystemDriveCapacity),
        "Total memory usage : 292 Kb\n\n114% of available capacity(256 Kb)");
    EXPECT_EQ(buildUsageText(4000000000u, kSystemDriveCapacity),
        "Total memory usage : 3906250 Kb\n\n1525878% of available capacity(256 Kb)");
}

TEST_F(ImageBuilderTest, OutputThatCannotBeCreatedGivesTwoAndStaysAsItWas)
{
    file("a.htm", "a");
    const std::string folder = base() + "/folder.bin";
    const std::string fifo = base() + "/fifo.bin";
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    // A folder, a FIFO and a path under a missing folder all refuse creation. There is no message,
    // and the folder and FIFO stay as they were.
    for (const std::string& path : { folder, fifo, base() + "/missing/fsdata.bin" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(
            MakeFileSystemImage(root(), path, 0, kUserDriveCapacity, reporter), BuildCannotCreateOutput);
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(ImageBuilderTest, BuildAfterFailedBuildStartsClean)
{
    file("a.htm", "a");
    file("b.htm", "b");
    file("c.htm", "");
    // The empty c.htm fails the first build.
    ASSERT_EQ(build(), BuildFailed);

    fs::remove(root() + "/c.htm");
    ASSERT_EQ(build(), BuildSucceeded);
    EXPECT_EQ(imageNames(output()), (std::vector<std::string> { "/a.htm", "/b.htm" }));

    const std::string other = base() + "/other";
    fs::create_directory(other);
    writeFile(other + "/only.htm", "o");
    // A build from another root holds only its own file, so nothing carries over from earlier
    // builds.
    ASSERT_EQ(MakeFileSystemImage(other, output(), 0, kUserDriveCapacity, reporter), BuildSucceeded);
    EXPECT_EQ(imageNames(output()), std::vector<std::string> { "/only.htm" });
}

} // namespace
