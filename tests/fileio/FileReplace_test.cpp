#include "ChildRun.h"
#include "FileReplace.h"
#include "RegularFile.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace testfiles;

namespace {

void fillWithX(char* bytes, size_t count)
{
    std::fill(bytes, bytes + count, 'x');
}

struct stat statusOf(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

class FileReplace : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return folder() + "/" + name; }
    std::string folder() const { return m_dir.path().toStdString(); }
    std::string names() const { return namesIn(folder()); }

private:
    QTemporaryDir m_dir;
};

TEST_F(FileReplace, OnlyARegularFileOrNothingIsReplacedAndALinkIsWrittenThrough)
{
    writeFile(path("file"), "old");
    writeFile(path("linked"), "old");
    ASSERT_EQ(::symlink("linked", path("link").c_str()), 0);
    ASSERT_EQ(::symlink("gone", path("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string all = "dangling fifo file folder link linked";

    const struct {
        const char* target;
        bool replaced;
        const char* written; // the file that then holds the new bytes
        std::string namesAfter;
    } cases[] = {
        { "new", true, "new", "dangling fifo file folder link linked new" },
        { "file", true, "file", all },
        { "link", true, "linked", all },
        { "dangling", false, "", all },
        { "folder", false, "", all },
        { "fifo", false, "", all },
        { "gone/new", false, "", all },
        { "", false, "", all },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string target = *c.target ? path(c.target) : std::string();
        EXPECT_EQ(fileio::replaceFileWith(target, "new bytes"), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(readFile(path(c.written)), "new bytes");
        }
        EXPECT_EQ(names(), c.namesAfter);
        struct stat info { };
        EXPECT_EQ(::lstat(path("link").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ::unlink(path("new").c_str());
    }
    EXPECT_EQ(readFile(path("file")), "new bytes");
}

TEST_F(FileReplace, PermissionsAreTheOldFilesTheGivenOnesOrWhatTheUmaskLeaves)
{
    const ScopedUmask mask(027);
    writeFile(path("old"), "x");
    ASSERT_EQ(::chmod(path("old").c_str(), 0604), 0);

    const struct {
        const char* name;
        std::optional<mode_t> given;
        mode_t expected;
    } cases[] = {
        { "old", std::nullopt, 0604 },
        { "new", std::nullopt, 0640 },
        { "given", 0666, 0666 },
        { "old", 0600, 0600 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fileio::replaceFileWith(path(c.name), "bytes", c.given));
        EXPECT_EQ(statusOf(path(c.name)).st_mode & 07777, c.expected);
    }
}

// A copy gives its source's bits only to a file it makes; a file it replaces
// keeps its own, as the other writers keep them.
TEST_F(FileReplace, ReplacedFileKeepsItsBitsAndANewCopyTakesTheSourcesLessTheUmask)
{
    const ScopedUmask mask(027);
    const struct {
        const char* what;
        std::optional<mode_t> old; // none: no file there yet
        mode_t source;
        mode_t extra;
        mode_t expected;
    } cases[] = {
        { "over 0600", 0600, 0644, 0, 0600 },
        { "over 0604 with extra bits", 0604, 0777, S_IWUSR | S_IWGRP, 0604 },
        { "new", std::nullopt, 0754, 0, 0750 },
        { "new, read-only source", std::nullopt, 0444, S_IWUSR, 0640 },
        { "new, extra bits past the umask", std::nullopt, 0644, S_IWGRP | S_IWOTH, 0662 },
    };
    writeFile(path("source"), "source bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path("copy").c_str());
        if (c.old) {
            writeFile(path("copy"), "old");
            ASSERT_EQ(::chmod(path("copy").c_str(), *c.old), 0);
        }
        ASSERT_EQ(::chmod(path("source").c_str(), c.source), 0);
        ASSERT_TRUE(fileio::copyFileReplacing(path("source"), path("copy"), c.extra));
        EXPECT_EQ(statusOf(path("copy")).st_mode & 07777, c.expected);
        EXPECT_EQ(readFile(path("copy")), "source bytes");
    }
    ASSERT_EQ(::chmod(path("copy").c_str(), 0600), 0);
    ASSERT_TRUE(fileio::rewriteFile(path("copy"), fillWithX));
    EXPECT_EQ(statusOf(path("copy")).st_mode & 07777, 0600u);
    EXPECT_EQ(names(), "copy source");
}

// Gives folder to user.
void ownFolder(const std::string& folder, uid_t user)
{
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
}

// Every writer on a file of each mode, run by whoever the test runs as: only
// root may replace a file without a write bit for it, and it keeps its bits.
void expectReadOnlyRule(const std::string& folder)
{
    const bool root = ::geteuid() == 0;
    const std::string target = folder + "/target";
    writeFile(folder + "/source", "source bytes");
    const std::pair<const char*, std::function<bool()>> writers[] = {
        { "replace", [&] { return fileio::replaceFileWith(target, "new"); } },
        { "copy", [&] { return fileio::copyFileReplacing(folder + "/source", target, S_IWUSR); } },
        { "rewrite", [&] { return fileio::rewriteFile(target, fillWithX); } },
    };
    const struct {
        mode_t mode;
        bool writable;
    } modes[] = { { 0600, true }, { 0644, true }, { 0444, root }, { 0400, root } };
    for (const auto& [name, write] : writers) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(m.mode));
            ::unlink(target.c_str());
            writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), m.mode), 0);
            EXPECT_EQ(write(), m.writable);
            EXPECT_EQ(readFile(target) == "old", !m.writable);
            EXPECT_EQ(statusOf(target).st_mode & 07777, m.mode);
            EXPECT_EQ(namesIn(folder), "source target");
        }
    }
}

TEST(FileReplaceReadOnly, AFileWeMayNotWriteIsNeverReplaced)
{
    childrun::checkAsEachUser(ownFolder, expectReadOnlyRule);
}

// A killed writer leaves ".<name>.zorvane-tmp-XXXXXX" behind; the next
// replacement of that file removes such a file once it is a minute old, and
// nothing else: not the user's own files of a like name, nor temporaries of the
// form ".<name>.XXXXXX" that older versions left.
TEST_F(FileReplace, StaleTemporariesOfTheSameFileAreRemoved)
{
    const time_t now = ::time(nullptr);
    const struct {
        const char* name;
        time_t age;
        bool removed;
    } cases[] = {
        { ".Web.img.zorvane-tmp-AbC123", 120, true },
        { ".Web.img.zorvane-tmp-zZ09aA", 61, true },
        { ".Web.img.zorvane-tmp-XyZ789", 0, false }, // its writer may still run
        { ".Web.img.zorvane-tmp-Q1w2E3", 30, false },
        { ".Web.img.zorvane-tmp-AbC12", 120, false },
        { ".Web.img.zorvane-tmp-AbC1234", 120, false },
        { ".Web.img.zorvane-tmp-AbC-23", 120, false },
        { ".Web.img.zorvane-tmpAbC123", 120, false },
        { ".Web.img.zorvane-AbC123", 120, false },
        { "Web.img.zorvane-tmp-AbC123", 120, false },
        { ".Web.imgXzorvane-tmp-AbC123", 120, false },
        { ".Other.img.zorvane-tmp-AbC123", 120, false },
        { ".Web.im.zorvane-tmp-AbC123", 120, false },
        // The old form, and the user's files that look like it.
        { ".Web.img.AbC123", 120, false },
        { ".Web.img.zZ09aA", 61, false },
        { ".Web.img.backup", 120, false },
        { ".Web.img.BACKUP", 120, false },
        { ".Web.img.old123", 120, false },
        { ".Web.img.2024v1", 120, false },
    };
    writeFile(path("Web.img"), "old");
    for (const auto& c : cases) {
        writeFile(path(c.name), "left over");
        setModificationTime(path(c.name), now - c.age);
    }
    // A folder or a link of the same pattern is not a temporary of ours.
    ASSERT_EQ(::mkdir(path(".Web.img.zorvane-tmp-Dir123").c_str(), 0755), 0);
    setModificationTime(path(".Web.img.zorvane-tmp-Dir123"), now - 120);
    ASSERT_EQ(::symlink("Web.img", path(".Web.img.zorvane-tmp-Lnk123").c_str()), 0);
    struct timespec linkTimes[2] = { { now - 120, 0 }, { now - 120, 0 } };
    ::utimensat(AT_FDCWD, path(".Web.img.zorvane-tmp-Lnk123").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW);

    ASSERT_TRUE(fileio::replaceFileWith(path("Web.img"), "new"));

    for (const auto& c : cases)
        EXPECT_EQ(exists(path(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(exists(path(".Web.img.zorvane-tmp-Dir123")));
    EXPECT_TRUE(exists(path(".Web.img.zorvane-tmp-Lnk123")));
    EXPECT_EQ(readFile(path("Web.img")), "new");
}

// The copy goes in fixed-size chunks, in order, whatever the file's size.
TEST_F(FileReplace, CopyStreamsInChunksAndNeverOntoItself)
{
    const ScopedUmask mask(022);
    const std::string source = randomBytes((1 << 20) + 3, 1);
    writeFile(path("source"), source);
    ASSERT_EQ(::chmod(path("source").c_str(), 0604), 0);
    ASSERT_EQ(::symlink("source", path("link").c_str()), 0);

    std::vector<size_t> chunks;
    size_t position = 0;
    const auto invert = [&](char* bytes, size_t count) {
        chunks.push_back(count);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<char>(~bytes[i] ^ static_cast<char>(position + i));
        position += count;
    };
    ASSERT_TRUE(fileio::copyFileReplacing(path("source"), path("copy"), S_IWGRP, invert));

    std::string expected = source;
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char>(~expected[i] ^ static_cast<char>(i));
    EXPECT_EQ(readFile(path("copy")), expected);
    EXPECT_GT(chunks.size(), 3u);
    for (const size_t count : chunks)
        EXPECT_LE(count, 256u * 1024u);
    EXPECT_EQ(statusOf(path("copy")).st_mode & 07777, 0624u);

    for (const char* self : { "source", "link" }) {
        EXPECT_FALSE(fileio::copyFileReplacing(path("source"), path(self))) << self;
        EXPECT_FALSE(fileio::copyFileReplacing(path(self), path("source"))) << self;
    }
    EXPECT_EQ(readFile(path("source")), source);
    EXPECT_EQ(names(), "copy link source");
}

TEST_F(FileReplace, CreateFileOnceNeverTouchesAFileAlreadyThere)
{
    const ScopedUmask mask(0);
    EXPECT_EQ(fileio::createFileOnce(path("key"), "first", 5, 0600), fileio::NewFile::Created);
    EXPECT_EQ(fileio::createFileOnce(path("key"), "second", 6, 0600), fileio::NewFile::Exists);
    EXPECT_EQ(readFile(path("key")), "first");
    EXPECT_EQ(statusOf(path("key")).st_mode & 07777, 0600u);
    EXPECT_EQ(fileio::createFileOnce(path("gone/key"), "x", 1, 0600), fileio::NewFile::Failed);
    EXPECT_EQ(names(), "key");
}

TEST_F(FileReplace, ReadsUpToTheLimitAndTellsMissingFromUnusable)
{
    writeFile(path("ten"), "0123456789");
    ASSERT_EQ(::symlink("ten", path("link").c_str()), 0);
    ASSERT_EQ(::symlink("gone", path("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    using fileio::ReadResult;
    const struct {
        const char* name;
        size_t limit;
        ReadResult result;
    } cases[] = {
        { "ten", 10, ReadResult::Read }, { "link", 10, ReadResult::Read }, { "ten", 9, ReadResult::Unusable },
        { "missing", 10, ReadResult::Missing }, { "gone/missing", 10, ReadResult::Missing },
        { "dangling", 10, ReadResult::Unusable },
        { "fifo", 10, ReadResult::Unusable }, // and never waited for
        { "", 10, ReadResult::Unusable }, // the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "stale";
        EXPECT_EQ(fileio::readFileUpTo(path(c.name), bytes, c.limit), c.result);
        EXPECT_EQ(bytes, c.result == ReadResult::Read ? "0123456789" : "");
    }
}

// On a full disk the replacement fails: the old file keeps every byte, and the
// temporary file is gone.
TEST(FileReplaceOnAFullDisk, OldFileStaysByteForByte)
{
    RUN_ON_SMALL_DISK(256, folder);
    const std::string target = folder + "/target";
    const std::string old = randomBytes(10000, 2);
    writeFile(target, old);
    writeFile(folder + "/source", randomBytes(20000, 3));
    ASSERT_NO_FATAL_FAILURE(childrun::fillDisk(folder));

    const std::pair<const char*, std::function<bool()>> writers[] = {
        { "replace", [&] { return fileio::replaceFileWith(target, randomBytes(5000, 4)); } },
        { "copy", [&] { return fileio::copyFileReplacing(folder + "/source", target); } },
        { "rewrite", [&] { return fileio::rewriteFile(target, fillWithX); } },
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(write());
        EXPECT_EQ(readFile(target), old);
        EXPECT_EQ(namesIn(folder), "filler source target");
    }
    EXPECT_EQ(fileio::createFileOnce(folder + "/key", old.data(), old.size(), 0600), fileio::NewFile::Failed);
    EXPECT_EQ(namesIn(folder), "filler source target");
}

// Root replaces files of other users (a shared settings file reached through a
// link): each keeps its owner, group and permissions.
TEST(FileReplaceOwner, OwnerGroupAndModeAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/shared.ini";
    writeFile(folder + "/source", "source bytes");
    ASSERT_EQ(::chmod((folder + "/source").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("shared.ini", (folder + "/link").c_str()), 0);

    const std::pair<const char*, std::function<bool()>> writers[] = {
        { "replace", [&] { return fileio::replaceFileWith(target, "new"); } },
        { "replace through a link", [&] { return fileio::replaceFileWith(folder + "/link", "new"); } },
        { "copy", [&] { return fileio::copyFileReplacing(folder + "/source", target); } },
        { "rewrite", [&] { return fileio::rewriteFile(target, fillWithX); } },
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        writeFile(target, "old");
        ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_TRUE(write());
        const struct stat info = statusOf(target);
        EXPECT_EQ(info.st_uid, 12345u);
        EXPECT_EQ(info.st_gid, 23456u);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_NE(readFile(target), "old");
    }
    EXPECT_EQ(namesIn(folder), "link shared.ini source");
}

// Where the owner cannot be kept, a file the user may write is written in
// place: a user who may write the folder never silently takes another user's
// file over, and the file keeps its inode, owner, group and mode.
TEST(FileReplaceOwner, FileOfAnotherUserIsNeverTakenOver)
{
    const std::string child = childrun::childFolder();
    if (!child.empty()) {
        const std::string target = child + "/shared.ini";
        EXPECT_TRUE(fileio::replaceFileWith(target, "new"));
        EXPECT_TRUE(fileio::copyFileReplacing(child + "/source", target));
        EXPECT_TRUE(fileio::rewriteFile(target, [](char*, size_t) {}));
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/shared.ini";
    writeFile(target, "old");
    writeFile(folder + "/source", "source bytes");
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    // Anyone may write the file and the folder, so only the owner stands in the way.
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chmod((folder + "/source").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const struct stat before = statusOf(target);

    ASSERT_EQ(childrun::runChild(childrun::asNobody(), dir.path()), 0) << "the child failed; see its output";

    EXPECT_EQ(readFile(target), "source bytes");
    const struct stat after = statusOf(target);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 12345u);
    EXPECT_EQ(after.st_gid, 23456u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(namesIn(folder), "shared.ini source");
}

// Links that lead a write onto the writer's own file "own/file", planted in a
// sticky world-writable folder like /tmp ("sticky"), in a folder anyone may
// write that is not sticky ("plain"), and in a sticky folder of the links'
// owner ("theirs"). "foreign" links belong to another user.
struct LinkCase {
    const char* path;
    bool followed;
};
const LinkCase kLinkCases[] = {
    { "own/file", true },
    { "sticky/own", true },
    { "sticky/foreign", false },
    { "plain/foreign", true },
    { "theirs/foreign", true },
    { "plain/chain", false }, // a foreign link to sticky/foreign
    { "sticky/own-to-foreign", false },
    { "sticky/folder/file", false }, // a foreign link to own/ on the way
    { "plain/folder/file", true },
};

void plantLink(const std::string& target, const std::string& link, uid_t owner)
{
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
}

void makeFolder(const std::string& path, mode_t mode, uid_t owner)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Made by root in base for user, who then writes through the links.
void makeLinkFixture(const std::string& base, uid_t user)
{
    const uid_t other = childrun::kOtherUser;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    makeFolder(base + "/own", 0755, user);
    for (const char* name : { "/own/file", "/own/source" }) {
        writeFile(base + name, "old");
        ASSERT_EQ(::chown((base + name).c_str(), user, user), 0);
    }
    makeFolder(base + "/sticky", 01777, 0);
    makeFolder(base + "/plain", 0777, 0);
    makeFolder(base + "/theirs", 01777, other);
    plantLink("../own/file", base + "/sticky/own", user);
    plantLink("../own/file", base + "/sticky/foreign", other);
    plantLink("../own/file", base + "/plain/foreign", other);
    plantLink("../own/file", base + "/theirs/foreign", other);
    plantLink(base + "/sticky/foreign", base + "/plain/chain", other);
    plantLink("foreign", base + "/sticky/own-to-foreign", user);
    plantLink("../own", base + "/sticky/folder", other);
    plantLink("../own", base + "/plain/folder", other);
    plantLink("../own/new", base + "/sticky/dangling", other);
    plantLink("../own/new", base + "/sticky/own-dangling", user);
}

// What the links are: their owner and their target's name.
std::string linksIn(const std::string& folder)
{
    std::string listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info { };
        ::lstat(entry.path().c_str(), &info);
        listing += entry.path().filename().string() + " " + std::to_string(info.st_uid) + " "
            + std::filesystem::read_symlink(entry.path()).string() + "\n";
    }
    return listing;
}

bool openAndWrite(const std::string& path, const std::string& bytes)
{
    fileio::FileDescriptor fd(fileio::openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC));
    return fd.get() >= 0 && fileio::writeFully(fd.get(), bytes.data(), bytes.size());
}

// Every writer, run by the user the fixture was made for, on every link.
void expectLinkRules(const std::string& base)
{
    const std::string own = base + "/own/file";
    const std::string source = base + "/own/source";
    const struct {
        const char* name;
        std::function<bool(const std::string& path)> write;
        const char* written;
    } writers[] = {
        { "replace", [](const std::string& path) { return fileio::replaceFileWith(path, "new"); }, "new" },
        { "copy", [&](const std::string& path) { return fileio::copyFileReplacing(source, path); }, "src" },
        { "rewrite", [](const std::string& path) { return fileio::rewriteFile(path, fillWithX); }, "xxx" },
        { "open for writing", [](const std::string& path) { return openAndWrite(path, "new"); }, "new" },
    };
    writeFile(source, "src");
    std::string links;
    for (const char* folder : { "/sticky", "/plain", "/theirs" })
        links += linksIn(base + folder);
    for (const auto& writer : writers) {
        for (const LinkCase& c : kLinkCases) {
            SCOPED_TRACE(std::string(writer.name) + " " + c.path);
            writeFile(own, "old");
            EXPECT_EQ(writer.write(base + "/" + c.path), c.followed);
            EXPECT_EQ(readFile(own), c.followed ? writer.written : "old");
            EXPECT_EQ(namesIn(base + "/own"), "file source");
        }
    }
    // A dangling link is never replaced; opened for writing, it makes its
    // target only where it may be followed.
    const struct {
        const char* path;
        bool created;
    } dangling[] = { { "sticky/dangling", false }, { "sticky/own-dangling", true } };
    for (const auto& c : dangling) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(fileio::replaceFileWith(base + "/" + c.path, "new"));
        EXPECT_FALSE(exists(base + "/own/new"));
        EXPECT_EQ(openAndWrite(base + "/" + c.path, "new"), c.created);
        EXPECT_EQ(readFile(base + "/own/new"), c.created ? "new" : "");
        ::unlink((base + "/own/new").c_str());
    }
    std::string linksAfter;
    for (const char* folder : { "/sticky", "/plain", "/theirs" })
        linksAfter += linksIn(base + folder);
    EXPECT_EQ(linksAfter, links);
}

// The kernel's rule for links in sticky folders, kept whether or not the
// machine switches it on: as root, and as a user who is not.
TEST(FileReplaceLinks, FollowedOnlyWhereTheStickyFolderRuleAllows)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant links of another user";
    childrun::checkAsEachUser(makeLinkFixture, expectLinkRules);
}

// Files planted in shared folders, each of mode 0666 so that only the sticky
// folder's rule stands in the way: "sticky" is like /tmp (root's), "theirs" a
// sticky folder of the other user's, "plain" one anyone may write that is
// not sticky. "other" files belong to another user.
struct PlantedCase {
    const char* path;
    bool fifo;
    bool refused; // by the rule: never opened, never replaced
};
const PlantedCase kPlantedCases[] = {
    { "sticky/other", false, true },
    { "sticky/other-fifo", true, true },
    { "sticky/folder-owner", false, false },
    { "sticky/mine", false, false },
    { "theirs/other", false, false },
    { "plain/other", false, false },
    { "plain/other-fifo", true, false },
};

void plantFile(const std::string& path, bool fifo, uid_t owner)
{
    if (fifo)
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
    else
        writeFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0) << path;
}

// Made by root in base for user, who then writes the planted files.
void makePlantedFixture(const std::string& base, uid_t user)
{
    const uid_t other = childrun::kOtherUser;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    makeFolder(base + "/sticky", 01777, 0);
    makeFolder(base + "/theirs", 01777, other);
    makeFolder(base + "/plain", 0777, 0);
    const struct {
        const char* path;
        bool fifo;
        uid_t owner;
    } planted[] = {
        { "sticky/other", false, other },
        { "sticky/other-fifo", true, other },
        { "sticky/folder-owner", false, 0 },
        { "sticky/mine", false, user },
        { "theirs/other", false, other },
        { "plain/other", false, other },
        { "plain/other-fifo", true, other },
    };
    for (const auto& p : planted)
        ASSERT_NO_FATAL_FAILURE(plantFile(base + "/" + p.path, p.fifo, p.owner));
    writeFile(base + "/source", "src");
    ASSERT_EQ(::chmod((base + "/source").c_str(), 0644), 0);
}

// Counts the opens of a file for writing since the watch began, as their closes.
class WriteOpenWatch {
public:
    explicit WriteOpenWatch(const std::string& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(m_fd.get(), path.c_str(), IN_CLOSE_WRITE), 0) << path;
    }
    int opens() const
    {
        alignas(struct inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t got; (got = ::read(m_fd.get(), buffer, sizeof buffer)) > 0;)
            count += static_cast<int>(static_cast<size_t>(got) / sizeof(struct inotify_event));
        return count;
    }

private:
    fileio::FileDescriptor m_fd;
};

// Every writer, run by the user the fixture was made for, on every planted
// file: where the rule refuses, the file is never opened for writing and stays
// as it was. Elsewhere a file of another user's is written in place, since
// only root may give a replacement its owner.
void expectPlantedRules(const std::string& base)
{
    const struct {
        const char* name;
        std::function<bool(const std::string& path)> write;
    } writers[] = {
        { "replace", [](const std::string& path) { return fileio::replaceFileWith(path, "new"); } },
        { "copy",
            [&](const std::string& path) { return fileio::copyFileReplacing(base + "/source", path); } },
        { "rewrite", [](const std::string& path) { return fileio::rewriteFile(path, fillWithX); } },
        { "open for writing", [](const std::string& path) { return openAndWrite(path, "new"); } },
        { "open to update",
            [](const std::string& path) {
                fileio::FileDescriptor fd(fileio::openRegularFile(path, O_RDWR));
                return fd.get() >= 0 && fileio::writeFully(fd.get(), "new", 3);
            } },
    };
    for (const auto& writer : writers) {
        for (const PlantedCase& c : kPlantedCases) {
            SCOPED_TRACE(std::string(writer.name) + " " + c.path);
            const std::string path = base + "/" + c.path;
            const struct stat before = statusOf(path);
            if (!c.fifo)
                writeFile(path, "old");
            // A reader, so that an open for writing of the FIFO would succeed.
            const fileio::FileDescriptor reader(
                c.fifo ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
            const WriteOpenWatch watch(path);
            const bool writable = !c.refused && !c.fifo;
            EXPECT_EQ(writer.write(path), writable);
            if (c.refused) {
                EXPECT_EQ(watch.opens(), 0) << "the planted file was opened for writing";
            }
            const struct stat after = statusOf(path);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (!c.fifo) {
                EXPECT_EQ(readFile(path) == "old", !writable);
            }
        }
    }
    EXPECT_EQ(namesIn(base + "/sticky"), "folder-owner mine other other-fifo");
    EXPECT_EQ(namesIn(base + "/theirs"), "other");
    EXPECT_EQ(namesIn(base + "/plain"), "other other-fifo");
}

// The kernel's rule for files in sticky folders (fs.protected_regular and
// fs.protected_fifos), kept whatever the machine's setting and for root too.
TEST(FileReplacePlanted, FileOfAnotherUserInAStickyFolderIsNeverWritten)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of another user";
    childrun::checkAsEachUser(makePlantedFixture, expectPlantedRules);
}

// The writers that replace a file whole, on target, with source to copy from.
std::vector<std::pair<const char*, std::function<bool()>>> replacingWriters(
    const std::string& target, const std::string& source)
{
    return {
        { "replace", [=] { return fileio::replaceFileWith(target, "new"); } },
        { "copy", [=] { return fileio::copyFileReplacing(source, target); } },
        { "rewrite", [=] { return fileio::rewriteFile(target, fillWithX); } },
    };
}

// Made by root for user: a setgid folder of another group, where a new file
// takes the folder's group, and a plain one.
void makeGroupFolders(const std::string& base, uid_t user)
{
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    makeFolder(base + "/plain", 0755, user);
    makeFolder(base + "/setgid", 0755, user);
    ASSERT_EQ(::chown((base + "/setgid").c_str(), user, 3000), 0);
    ASSERT_EQ(::chmod((base + "/setgid").c_str(), 02775), 0);
}

// A file of the user's own in their own group keeps that group and every bit,
// setuid, setgid and sticky included, which a write by anyone but root clears.
void expectGroupAndBitsKept(const std::string& base)
{
    const mode_t modes[] = { 0640, 04755, 02755, 06711, 01644 };
    for (const char* folder : { "/plain", "/setgid" }) {
        const std::string target = base + folder + "/target";
        const std::string source = base + folder + "/source";
        writeFile(source, "src");
        for (const auto& [name, write] : replacingWriters(target, source)) {
            for (const mode_t mode : modes) {
                SCOPED_TRACE(std::string(folder) + " " + name + " " + std::to_string(mode));
                writeFile(target, "old");
                ASSERT_EQ(::chown(target.c_str(), ::geteuid(), ::getegid()), 0);
                ASSERT_EQ(::chmod(target.c_str(), mode), 0);
                EXPECT_TRUE(write());
                const struct stat info = statusOf(target);
                EXPECT_NE(readFile(target), "old");
                EXPECT_EQ(info.st_gid, ::getegid());
                EXPECT_EQ(info.st_mode & 07777, mode);
            }
        }
    }
}

TEST(FileReplacePermissions, GroupAndSpecialBitsAreKeptExactly)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder another group";
    childrun::checkAsEachUser(makeGroupFolders, expectGroupAndBitsKept);
}

// An ACL in the kernel's extended attribute form: entries of tag, permissions
// and id, sorted by tag and id.
std::string aclValue(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries)
{
    std::string value;
    const auto put = [&value](uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += static_cast<char>((number >> (8 * i)) & 0xFF);
    };
    put(2, 4); // version
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return value;
}

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

std::string accessAclOf(const std::string& path)
{
    char value[1024];
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

// The ACL of a file, and whether the user may read the file, is kept: another
// user's entry stays, and the mask (the group bits) gives the owning group
// nothing more. A file without one never takes one from a folder's default.
void expectAclKept(const std::string& base)
{
    const std::string target = base + "/target";
    const std::string source = base + "/source";
    writeFile(source, "src");
    const struct {
        const char* what;
        uint16_t ownerBits;
        mode_t mode;
    } cases[] = { { "readable", 6, 0660 }, { "write-only for its owner", 2, 0260 } };
    for (const auto& c : cases) {
        const std::string acl
            = aclValue({ { kUserObj, c.ownerBits, kNoId }, { kUser, 4, childrun::kOtherUser },
                { kGroupObj, 4, kNoId }, { kMask, 6, kNoId }, { kOther, 0, kNoId } });
        for (const auto& [name, write] : replacingWriters(target, source)) {
            SCOPED_TRACE(std::string(c.what) + " " + name);
            writeFile(target, "old");
            if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
                ASSERT_EQ(errno, ENOTSUP);
                GTEST_SKIP() << "the file system of " << base << " keeps no ACLs";
            }
            ASSERT_EQ(statusOf(target).st_mode & 07777, c.mode);
            // Only the rewrite reads the file itself.
            const bool readable = std::string(name) != "rewrite" || ::access(target.c_str(), R_OK) == 0;
            EXPECT_EQ(write(), readable);
            if (::access(target.c_str(), R_OK) == 0) {
                EXPECT_EQ(readFile(target) == "old", !readable);
            }
            EXPECT_EQ(accessAclOf(target), acl);
            EXPECT_EQ(statusOf(target).st_mode & 07777, c.mode);
        }
    }

    const std::string inherits = base + "/inherits";
    ASSERT_EQ(::mkdir(inherits.c_str(), 0755), 0);
    const std::string defaults = aclValue({ { kUserObj, 7, kNoId }, { kUser, 7, childrun::kOtherUser },
        { kGroupObj, 5, kNoId }, { kMask, 7, kNoId }, { kOther, 5, kNoId } });
    ASSERT_EQ(
        ::setxattr(inherits.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0);
    for (const auto& [name, write] : replacingWriters(inherits + "/target", source)) {
        SCOPED_TRACE(std::string("in a folder with a default ACL, ") + name);
        ::unlink((inherits + "/target").c_str());
        ASSERT_EQ(::mknod((inherits + "/target").c_str(), S_IFREG | 0640, 0), 0);
        ASSERT_EQ(::chmod((inherits + "/target").c_str(), 0640), 0);
        ASSERT_EQ(::removexattr((inherits + "/target").c_str(), "system.posix_acl_access"), 0);
        ASSERT_TRUE(write());
        EXPECT_EQ(accessAclOf(inherits + "/target"), "");
        EXPECT_EQ(statusOf(inherits + "/target").st_mode & 07777, 0640u);
    }
}

TEST(FileReplacePermissions, AccessAclIsKept)
{
    childrun::checkAsEachUser(ownFolder, expectAclKept);
}

// The writers on a file with a second name, which a rename would split from
// it: the file takes the new bytes itself, whether they are more, as many or
// fewer than the old ones, and keeps its inode and bits.
TEST_F(FileReplace, FileWithASecondNameIsWrittenInPlace)
{
    const std::string target = path("target");
    const std::string source = randomBytes(600000, 5); // more than two chunks
    writeFile(path("source"), source);
    const std::string old = randomBytes(300000, 6);
    const struct {
        const char* name;
        std::function<bool()> write;
        std::string written;
    } writers[] = {
        { "replace with fewer bytes", [&] { return fileio::replaceFileWith(target, "new"); }, "new" },
        { "copy of more bytes", [&] { return fileio::copyFileReplacing(path("source"), target); }, source },
        { "rewrite", [&] { return fileio::rewriteFile(target, fillWithX); }, std::string(old.size(), 'x') },
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        ::unlink(target.c_str());
        ::unlink(path("other").c_str());
        writeFile(target, old);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(::link(target.c_str(), path("other").c_str()), 0);
        const struct stat before = statusOf(target);
        EXPECT_TRUE(w.write());
        EXPECT_EQ(readFile(target), w.written);
        EXPECT_EQ(readFile(path("other")), w.written);
        const struct stat after = statusOf(target);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(names(), "other source target");
    }
}

// A mount that accepts chmod without applying it: a replacement would not read
// back as the old file was, so the file takes the new bytes itself. A new file
// that cannot get the bits asked for is still not made.
TEST(FileReplaceChmodIgnored, ExistingFileIsWrittenInPlace)
{
    RUN_WITH_QUIRKS("chmod-ignored", folder);
    const std::string target = folder + "/target";
    writeFile(folder + "/source", "source bytes");
    for (const auto& [name, write] : replacingWriters(target, folder + "/source")) {
        SCOPED_TRACE(name);
        writeFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const struct stat before = statusOf(target);
        EXPECT_TRUE(write());
        EXPECT_NE(readFile(target), "old");
        const struct stat after = statusOf(target);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0644u);
        EXPECT_EQ(namesIn(folder), "source target");
    }
    EXPECT_FALSE(fileio::replaceFileWith(folder + "/new", "new", 0640));
    EXPECT_EQ(namesIn(folder), "source target");
}

// A file system that takes an ACL without an error and keeps none: the file
// with an ACL takes the new bytes itself and keeps its ACL.
TEST(FileReplaceAclIgnored, FileWithAnAclIsWrittenInPlace)
{
    RUN_WITH_QUIRKS("acl-ignored", folder);
    const std::string target = folder + "/target";
    writeFile(folder + "/source", "source bytes");
    const std::string acl = aclValue({ { kUserObj, 6, kNoId }, { kUser, 4, childrun::kOtherUser },
        { kGroupObj, 4, kNoId }, { kMask, 6, kNoId }, { kOther, 0, kNoId } });
    for (const auto& [name, write] : replacingWriters(target, folder + "/source")) {
        SCOPED_TRACE(name);
        writeFile(target, "old");
        if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
            ASSERT_EQ(errno, ENOTSUP);
            GTEST_SKIP() << "the file system of " << folder << " keeps no ACLs";
        }
        const struct stat before = statusOf(target);
        EXPECT_TRUE(write());
        EXPECT_NE(readFile(target), "old");
        EXPECT_EQ(statusOf(target).st_ino, before.st_ino);
        EXPECT_EQ(accessAclOf(target), acl);
        EXPECT_EQ(namesIn(folder), "source target");
    }
}

// Fills the disk under folder, then frees pages pages of it again.
void fillDiskBut(const std::string& folder, off_t pages)
{
    ASSERT_NO_FATAL_FAILURE(childrun::fillDisk(folder));
    const std::string filler = folder + "/filler";
    const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t size = statusOf(filler).st_size;
    ASSERT_GE(size, pages * page);
    ASSERT_EQ(::truncate(filler.c_str(), size - pages * page), 0);
}

// On a nearly full disk, a file with a second name that is written in place
// keeps every old byte when the space runs out: where the new bytes are more,
// and where the old bytes find no room beside it. With room, the write goes
// through, which shows that the space alone stood in the way.
void expectInPlaceOnAFullDisk(const std::string& folder)
{
    const std::string target = folder + "/target";
    const std::string old = randomBytes(10000, 7); // 3 pages
    const std::string more = randomBytes(40000, 8); // 10 pages
    const struct {
        const char* name;
        std::function<bool()> write;
        off_t freePages;
        bool written;
    } cases[] = {
        { "copy, no room to grow", [&] { return fileio::copyFileReplacing(folder + "/source", target); }, 13,
            false },
        { "replace, no room to grow", [&] { return fileio::replaceFileWith(target, more); }, 13, false },
        { "rewrite, no room for the old bytes", [&] { return fileio::rewriteFile(target, fillWithX); }, 3,
            false },
        { "copy with room", [&] { return fileio::copyFileReplacing(folder + "/source", target); }, 24, true },
        { "rewrite with room", [&] { return fileio::rewriteFile(target, fillWithX); }, 8, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : { "/target", "/other", "/source", "/filler" })
            ::unlink((folder + name).c_str());
        writeFile(target, old);
        ASSERT_EQ(::link(target.c_str(), (folder + "/other").c_str()), 0);
        writeFile(folder + "/source", more);
        ASSERT_NO_FATAL_FAILURE(fillDiskBut(folder, c.freePages));
        EXPECT_EQ(c.write(), c.written);
        EXPECT_EQ(readFile(target) == old, !c.written);
        EXPECT_EQ(readFile(folder + "/other"), readFile(target));
        EXPECT_EQ(namesIn(folder), "filler other source target");
    }
}

TEST(FileReplaceInPlaceOnAFullDisk, OldFileStaysByteForByte)
{
    RUN_ON_SMALL_DISK(256, folder);
    expectInPlaceOnAFullDisk(folder);
}

// Where the file system reserves no space, the bytes past the old end go
// first, and only they are taken away again.
TEST(FileReplaceInPlaceOnAFullDisk, OldFileStaysByteForByteWithoutReservedSpace)
{
    RUN_ON_SMALL_DISK_WITH(256, "no-fallocate", folder);
    expectInPlaceOnAFullDisk(folder);
}

// A write that fails midway, once some old bytes are overwritten: the old
// bytes are put back, the file has its old length again, and the copy of them
// is gone.
TEST(FileReplaceInPlace, WriteFailingMidwayPutsTheOldBytesBack)
{
    // The tail past the old end is the first write, the first chunk the second.
    RUN_WITH_QUIRKS("fail-write=target:3", folder);
    const std::string target = folder + "/target";
    const std::string old = randomBytes(600000, 9);
    writeFile(target, old);
    ASSERT_EQ(::link(target.c_str(), (folder + "/other").c_str()), 0);
    writeFile(folder + "/source", randomBytes(700000, 10));
    EXPECT_FALSE(fileio::copyFileReplacing(folder + "/source", target));
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(readFile(folder + "/other"), old);
    EXPECT_EQ(namesIn(folder), "other source target");
}

// Where the file system makes no hard links (FAT, exFAT), and also where it
// renames nothing without replacing, the file is still made whole or not at
// all, and the first one made stays, also when many race for it.
TEST(CreateFileOnceWithoutLinks, WholeOrNotAtAllAndTheFirstOneWins)
{
    const std::string folder = childrun::childFolder();
    if (folder.empty()) {
        for (const char* quirks : { "no-links", "no-links,no-noreplace" }) {
            SCOPED_TRACE(quirks);
            childrun::runWithQuirks(quirks);
        }
        return;
    }
    ASSERT_TRUE(childrun::quirksLoaded()) << "the stand-in did not load";
    const ScopedUmask mask(0);
    const std::string key = folder + "/key";
    EXPECT_EQ(fileio::createFileOnce(key, "first", 5, 0600), fileio::NewFile::Created);
    EXPECT_EQ(fileio::createFileOnce(key, "second", 6, 0600), fileio::NewFile::Exists);
    EXPECT_EQ(readFile(key), "first");
    EXPECT_EQ(statusOf(key).st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(folder), "key");

    ::unlink(key.c_str());
    std::vector<fileio::NewFile> results(8);
    std::vector<std::thread> writers;
    for (size_t i = 0; i < results.size(); ++i)
        writers.emplace_back([&, i] {
            const std::string bytes = "writer " + std::to_string(i);
            results[i] = fileio::createFileOnce(key, bytes.data(), bytes.size(), 0600);
        });
    for (std::thread& writer : writers)
        writer.join();
    const auto created = std::count(results.begin(), results.end(), fileio::NewFile::Created);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), fileio::NewFile::Exists), 7);
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i] == fileio::NewFile::Created) {
            EXPECT_EQ(readFile(key), "writer " + std::to_string(i));
        }
    }
    EXPECT_EQ(namesIn(folder), "key");
}

} // namespace
