// Every file the program writes over an older one: the settings file, the
// scrambled copy Web.img, the hand-over's working copy and the scrambler's
// rewrite. None of them may lose the older file or take it over from its owner.
#include "Application.h"
#include "ChildRun.h"
#include "FileScrambler.h"
#include "HandOver.h"
#include "ImageBuilder.h"
#include "ProfileFile.h"
#include "RecordingBoxes.h"
#include "RecordingImageReporter.h"
#include "ScrambledCopy.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testfiles;

namespace {

// Each writer replaces one file of a folder that holds the program's files.
struct Writer {
    const char* name;
    const char* target;
    std::function<bool(const std::string& folder)> write;
};

const Writer kWriters[] = {
    { "settings write", "RedaVire.ini",
        [](const std::string& folder) {
            return platform::profile::writeString(
                QString::fromStdString(folder + "/RedaVire.ini"), "Init Data", "HostIp", "10.0.0.1");
        } },
    { "scrambled copy", "Web.img",
        [](const std::string& folder) {
            return WriteScrambledCopy(folder + "/fsdata.bin", folder + "/Web.img");
        } },
    { "hand-over copy", "tmpRom.bin",
        [](const std::string& folder) {
            const std::optional<QString> copy
                = HandOverImage(nullptr, QByteArray::fromStdString(folder + "/image.bin"),
                    QByteArray::fromStdString(folder + "/list.txt"));
            platform::clearTerminateRequestForTesting();
            return copy.has_value();
        } },
    { "scramble", "tmpRom.bin",
        [](const std::string& folder) { return ScrambleFile(folder + "/tmpRom.bin"); } },
};

// The older files the writers find, and what they read.
void putFiles(const std::string& folder)
{
    writeFile(folder + "/RedaVire.ini", "[Other]\nA=1\nB=2\n[Init Data]\nHostIp=1.2.3.4\nDrive=1\n");
    writeFile(folder + "/Web.img", randomBytes(9000, 1));
    writeFile(folder + "/tmpRom.bin", randomBytes(7000, 2));
    writeFile(folder + "/fsdata.bin", randomBytes(12000, 3));
    writeFile(folder + "/image.bin", randomBytes(11000, 4));
    writeFile(folder + "/list.txt", "");
}

// A full disk: each writer fails, and the file it would replace keeps every
// byte; no temporary file stays.
TEST(FileWritersOnAFullDisk, OlderFileStaysByteForByte)
{
    RUN_ON_SMALL_DISK(512, folder);
    putFiles(folder);
    ASSERT_NO_FATAL_FAILURE(childrun::fillDisk(folder));
    const std::string names = namesIn(folder);
    RecordingBoxes boxes;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string target = folder + "/" + writer.target;
        const std::string before = readFile(target);
        EXPECT_FALSE(writer.write(folder));
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(namesIn(folder), names);
        // Only the hand-over tells the user, and only that its copy failed.
        for (const RecordingBoxes::Box& box : boxes.boxes)
            EXPECT_TRUE(box.text.startsWith("Cannot copy <<")) << box.text.toStdString();
        boxes.boxes.clear();
    }
}

// A writer's clean-up removes only a stale temporary of its own form; the
// user's files with names of that shape ("." + name + "." + six letters) stay.
TEST(FileWritersTemporaries, OnlyStaleTemporariesOfTheProgramsOwnFormAreRemoved)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    putFiles(folder);
    RecordingBoxes boxes; // the hand-over's image is no image
    const time_t twoMinutesAgo = ::time(nullptr) - 120;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string prefix = folder + "/." + writer.target;
        const std::string stale = prefix + ".zorvane-tmp-AbC123";
        const std::vector<std::string> kept { prefix + ".backup", prefix + ".BACKUP", prefix + ".old123",
            prefix + ".2024v1" };
        for (const std::string& name : kept)
            writeFile(name, "the user's own");
        writeFile(stale, "left over");
        for (const std::string& name : kept)
            setModificationTime(name, twoMinutesAgo);
        setModificationTime(stale, twoMinutesAgo);

        writer.write(folder);

        for (const std::string& name : kept)
            EXPECT_EQ(readFile(name), "the user's own") << name;
        EXPECT_FALSE(exists(stale));
    }
}

// Each writer, run by whoever the test runs as, on a file of the user's own: a
// 0600 file keeps its bits; a 0444 one is replaced only by root, keeping its
// bits, and otherwise stays byte for byte.
void expectModesKept(const std::string& folder)
{
    const bool root = ::geteuid() == 0;
    RecordingBoxes boxes; // the hand-over's image is no image
    const struct {
        mode_t mode;
        bool writable;
    } modes[] = { { 0600, true }, { 0444, root } };
    for (const auto& m : modes) {
        for (const Writer& writer : kWriters) {
            SCOPED_TRACE(std::string(writer.name) + " " + std::to_string(m.mode));
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                ::unlink(entry.path().c_str());
            putFiles(folder);
            const std::string target = folder + "/" + writer.target;
            ASSERT_EQ(::chmod(target.c_str(), m.mode), 0);
            const std::string before = readFile(target);
            const bool written = writer.write(folder);
            if (!m.writable) {
                EXPECT_FALSE(written);
            }
            EXPECT_EQ(readFile(target) == before, !m.writable);
            struct stat info { };
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, m.mode);
        }
    }
}

TEST(FileWritersModes, PermissionsAreKeptAndAReadOnlyFileIsLeftAlone)
{
    const auto ownFolder
        = [](const std::string& folder, uid_t user) { ASSERT_EQ(::chown(folder.c_str(), user, user), 0); };
    childrun::checkAsEachUser(ownFolder, expectModesKept);
}

// In a shared sticky folder like /tmp, a writer's file that another user has
// made a link to a private file is not written through; even root keeps to
// the rule.
TEST(FileWritersLinks, ForeignLinkInAStickyFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link of another user";
    QTemporaryDir dir;
    const std::string shared = dir.path().toStdString() + "/shared";
    const std::string home = dir.path().toStdString() + "/home";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    putFiles(shared);
    RecordingBoxes boxes;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string link = shared + "/" + writer.target;
        const std::string target = home + "/" + writer.target;
        if (!exists(target)) {
            ASSERT_EQ(::rename(link.c_str(), target.c_str()), 0);
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), childrun::kOtherUser, childrun::kOtherUser), 0);
        }
        const std::string before = readFile(target);
        EXPECT_FALSE(writer.write(shared));
        EXPECT_EQ(readFile(target), before);
        struct stat info { };
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
}

// Made by root in base for user: a shared sticky folder like /tmp holding the
// writers' files, each target planted there by another user with mode 0666.
void plantTargets(const std::string& base, uid_t user)
{
    const std::string shared = base + "/shared";
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    putFiles(shared);
    for (const auto& entry : std::filesystem::directory_iterator(shared))
        ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0);
    for (const Writer& writer : kWriters) {
        const std::string target = shared + "/" + writer.target;
        ASSERT_EQ(::chown(target.c_str(), childrun::kOtherUser, childrun::kOtherUser), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    }
}

// Each writer fails on the planted file as on a file it cannot write, and the
// file keeps its bytes and its owner: nothing the user writes reaches the
// other user, nor does the other user's file become the user's.
void expectPlantedTargetsLeftAlone(const std::string& base)
{
    const std::string shared = base + "/shared";
    RecordingBoxes boxes;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string target = shared + "/" + writer.target;
        const std::string before = readFile(target);
        EXPECT_FALSE(writer.write(shared));
        EXPECT_EQ(readFile(target), before);
        struct stat info { };
        ASSERT_EQ(::lstat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, childrun::kOtherUser);
        EXPECT_EQ(namesIn(shared), "RedaVire.ini Web.img fsdata.bin image.bin list.txt tmpRom.bin");
    }
}

TEST(FileWritersPlanted, FileOfAnotherUserInAStickyFolderIsLeftAlone)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of another user";
    childrun::checkAsEachUser(plantTargets, expectPlantedTargetsLeftAlone);
}

// Root writes files that belong to another user: each keeps its owner, group
// and permissions, also when reached through a link.
TEST(FileWritersOwner, OwnerGroupAndModeAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    putFiles(folder);
    // The copies take the image's permissions; the image's are those expected.
    ::chmod((folder + "/fsdata.bin").c_str(), 0640);
    ::chmod((folder + "/image.bin").c_str(), 0640);
    RecordingBoxes boxes; // the hand-over's image is no image: the appender's box comes after the copy

    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string target = folder + "/" + writer.target;
        ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        const std::string before = readFile(target);
        writer.write(folder);
        EXPECT_NE(readFile(target), before);
        struct stat info { };
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 12345u);
        EXPECT_EQ(info.st_gid, 23456u);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

// Every writer of the program, with the bytes its file is to hold, for the
// set-ups where a replace cannot keep the file as it was: each writes the file
// itself. The image build writes "fsdata.bin" in place anyway.
struct KeepingWriter {
    const char* name;
    const char* target;
    std::function<bool(const std::string& folder)> write;
    std::function<std::string(const std::string& folder, const std::string& before)> expected;
};

std::string scrambled(std::string bytes)
{
    scrambleBytes(bytes);
    return bytes;
}

int buildImage(const std::string& folder, const std::string& output)
{
    RecordingImageReporter reporter;
    return fsimage::MakeFileSystemImage(folder + "/site", output, 0, 1792 * 1024, reporter);
}

// The boxes the hand-over shows where its copy or unscramble fails.
bool handOverWroteItsCopy(const RecordingBoxes& boxes)
{
    for (const RecordingBoxes::Box& box : boxes.boxes) {
        if (box.text.startsWith("Cannot copy") || box.text.startsWith("Cannot unscramble"))
            return false;
    }
    return true;
}

const KeepingWriter kKeepingWriters[] = {
    { "settings write", "RedaVire.ini", kWriters[0].write,
        [](const std::string&, const std::string&) {
            return std::string("[Other]\nA=1\nB=2\n[Init Data]\nHostIp=10.0.0.1\nDrive=1\n");
        } },
    { "image build", "fsdata.bin",
        [](const std::string& folder) {
            return buildImage(folder, folder + "/fsdata.bin") == fsimage::BuildSucceeded;
        },
        [](const std::string& folder, const std::string&) {
            QTemporaryDir elsewhere;
            const std::string reference = elsewhere.path().toStdString() + "/fsdata.bin";
            EXPECT_EQ(buildImage(folder, reference), fsimage::BuildSucceeded);
            return readFile(reference);
        } },
    { "scrambled copy", "Web.img", kWriters[1].write,
        [](const std::string& folder, const std::string&) {
            return scrambled(readFile(folder + "/fsdata.bin"));
        } },
    { "hand-over copy", "tmpRom.bin",
        [](const std::string& folder) {
            RecordingBoxes boxes; // the image is no image: the appender's box follows the copy
            kWriters[2].write(folder);
            return handOverWroteItsCopy(boxes);
        },
        [](const std::string& folder, const std::string&) {
            return scrambled(readFile(folder + "/image.bin"));
        } },
    { "scramble", "tmpRom.bin", kWriters[3].write,
        [](const std::string&, const std::string& before) { return scrambled(before); } },
};

void putFilesAndSite(const std::string& folder)
{
    putFiles(folder);
    ASSERT_EQ(::mkdir((folder + "/site").c_str(), 0755), 0);
    writeFile(folder + "/site/index.htm", "<html>site</html>");
}

// Each writer succeeds, and its file keeps its inode where the writer runs as
// the user set-up is for, and its owner, group and mode always; a second name
// of it, given, shows the same bytes; nothing is left beside it.
void expectFilesWrittenAndKept(const std::string& folder, const std::string& secondNames = {})
{
    const std::string names = namesIn(folder);
    for (const KeepingWriter& writer : kKeepingWriters) {
        SCOPED_TRACE(writer.name);
        const std::string target = folder + "/" + writer.target;
        const std::string before = readFile(target);
        struct stat old { };
        ASSERT_EQ(::stat(target.c_str(), &old), 0);
        const std::string expected = writer.expected(folder, before);
        ASSERT_NE(expected, before);
        EXPECT_TRUE(writer.write(folder));
        // Compared whole, not printed: the files are kilobytes of random bytes.
        EXPECT_TRUE(readFile(target) == expected) << "the file does not hold the new bytes";
        struct stat now { };
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(now.st_nlink, old.st_nlink);
        if (!secondNames.empty()) {
            EXPECT_EQ(now.st_ino, old.st_ino);
            EXPECT_TRUE(readFile(secondNames + "/" + writer.target) == expected) << "the second name differs";
        }
        EXPECT_EQ(namesIn(folder), names);
    }
}

// Made by root in base for user: a program folder shared by a group (setgid,
// group-writable) whose files another member made, mode 0664. The group is
// the one the second user runs with.
void makeGroupSharedFolder(const std::string& base, uid_t user)
{
    const gid_t group = user == 0 ? 0 : childrun::kNobody;
    const std::string folder = base + "/program";
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    ASSERT_NO_FATAL_FAILURE(putFilesAndSite(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            ASSERT_EQ(::chown(entry.path().c_str(), childrun::kOtherUser, group), 0);
            ASSERT_EQ(::chmod(entry.path().c_str(), 0664), 0);
        }
    }
}

TEST(FileWritersKeepTheFile, GroupSharedFolderWithAnotherMembersFile)
{
    if (childrun::childFolder().empty() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another group member";
    childrun::checkAsEachUser(
        makeGroupSharedFolder, [](const std::string& base) { expectFilesWrittenAndKept(base + "/program"); });
}

// A second name of each file, which a replace would split from it.
TEST(FileWritersKeepTheFile, FileWithASecondHardLink)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/program";
    const std::string others = dir.path().toStdString() + "/others";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(others.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(putFilesAndSite(folder));
    for (const KeepingWriter& writer : kKeepingWriters) {
        const std::string other = others + "/" + writer.target;
        if (!exists(other)) {
            ASSERT_EQ(::link((folder + "/" + writer.target).c_str(), other.c_str()), 0);
        }
    }
    expectFilesWrittenAndKept(folder, others);
}

// A mount that accepts chmod without applying it, as bindfs --chmod-ignore.
TEST(FileWritersKeepTheFile, MountThatIgnoresChmod)
{
    RUN_WITH_QUIRKS("chmod-ignored", folder);
    ASSERT_NO_FATAL_FAILURE(putFilesAndSite(folder));
    for (const KeepingWriter& writer : kKeepingWriters)
        ASSERT_EQ(::chmod((folder + "/" + writer.target).c_str(), 0644), 0);
    expectFilesWrittenAndKept(folder);
}

} // namespace
