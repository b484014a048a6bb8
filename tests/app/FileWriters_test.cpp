// Every file the program writes over an older one: the settings file, the
// scrambled copy Web.img, the hand-over's working copy and the scrambler's
// rewrite. None of them may lose the older file or take it over from its owner.
#include "Application.h"
#include "ChildRun.h"
#include "FileScrambler.h"
#include "HandOver.h"
#include "ProfileFile.h"
#include "RecordingBoxes.h"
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

} // namespace
