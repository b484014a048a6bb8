#include "ChildRun.h"
#include "FileReplace.h"
#include "InPlaceWrite.h"
#include "RegularFile.h"
#include "TestFiles.h"
#include "TestFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testfiles;

namespace {

// What a child of this test program is to do, beside the folder it gets.
constexpr char kRole[] = "ZORVANE_IN_PLACE_ROLE";

struct stat statusOf(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// The bytes at path as the program reads them: a hot journal goes back first.
std::string readThrough(const std::string& path)
{
    std::string bytes;
    EXPECT_EQ(fileio::readFileUpTo(path, bytes, 64u << 20), fileio::ReadResult::Read)
        << path << ": " << std::strerror(errno);
    return bytes;
}

std::string journalOf(const std::string& folder)
{
    return folder + "/" + fileio::journalNameOf("target");
}

// "target" in folder holding old, with a second name "other", which a rename
// would split from it: every write of it goes into the file itself.
void makeLinkedTarget(const std::string& folder, const std::string& old, mode_t mode = 0640)
{
    const std::string target = folder + "/target";
    writeFile(target, old);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_EQ(::link(target.c_str(), (folder + "/other").c_str()), 0);
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string inverted(std::string bytes)
{
    for (char& c : bytes)
        c = static_cast<char>(~c);
    return bytes;
}

void invert(char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
}

// Starts this test again in child, with the file-system stand-in where quirks
// are given, on folder, in role.
void startChild(QProcess& child, const std::string& folder, const QString& role, const QString& quirks = {})
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QStringList arguments = childrun::withQuirks(quirks);
    arguments << QCoreApplication::applicationFilePath()
              << QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
    const QString program = arguments.takeFirst();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childrun::kFolder, QString::fromStdString(folder));
    environment.insert(kRole, role);
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
}

// Runs a child that writes folder/new over folder/target under the kill-at
// quirk given; whether the stand-in killed it there. Its output shows only
// when it was not.
::testing::AssertionResult killedWriting(const std::string& folder, const std::string& killAt)
{
    const QString quirks = QString::fromStdString("kill-at=" + killAt);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    startChild(child, folder, QStringLiteral("write"), quirks);
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
        return ::testing::AssertionFailure() << "the writer under " << killAt << " did not end";
    }
    if (child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the writer was not killed at " << killAt << " (exit status "
                                         << child.exitStatus() << ", code " << child.exitCode() << "):\n"
                                         << child.readAll().toStdString();
}

// "writer W round R;" repeated a number of times that varies by round, from
// one record to more than a chunk of a copy.
std::string contentOf(int writer, int round)
{
    const std::string record = "writer " + std::to_string(writer) + " round " + std::to_string(round) + ";";
    const int count = 1 + (round * 7919 + writer * 104729) % 15000;
    std::string bytes;
    bytes.reserve(record.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes += record;
    return bytes;
}

// Whether bytes are one content of contentOf, whole.
::testing::AssertionResult isWholeContent(const std::string& bytes)
{
    int writer = -1;
    int round = -1;
    if (std::sscanf(bytes.c_str(), "writer %d round %d;", &writer, &round) != 2)
        return ::testing::AssertionFailure() << "no record at the start: \"" << bytes.substr(0, 40) << "\"";
    const std::string expected = contentOf(writer, round);
    if (bytes != expected)
        return ::testing::AssertionFailure()
            << "writer " << writer << " round " << round << ": " << bytes.size() << " bytes, not the "
            << expected.size() << " of that round, or a mix";
    return ::testing::AssertionSuccess();
}

constexpr int kRounds = 150;

// The part of a child of this test program, by its role; false in the parent.
bool didChildPart()
{
    const std::string folder = childrun::childFolder();
    if (folder.empty())
        return false;
    const char* role = std::getenv(kRole);
    const std::string target = folder + "/target";
    if (!role) {
        ADD_FAILURE() << "a child without a role";
    } else if (std::strcmp(role, "write") == 0) {
        // The stand-in kills it on the way; the parent looks at what is left.
        EXPECT_TRUE(childrun::quirksLoaded()) << "the stand-in did not load";
        fileio::replaceFileWith(target, readFile(folder + "/new"));
    } else if (std::strcmp(role, "read") == 0) {
        const std::string expected = readFile(folder + "/expected");
        const std::string bytes = readThrough(target);
        EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes read, " << expected.size() << " expected";
        EXPECT_TRUE(fileio::oldBytesPending(target));
    } else if (std::strncmp(role, "writer ", 7) == 0) {
        const int writer = std::atoi(role + 7);
        for (int round = 1; round <= kRounds; ++round) {
            if (!fileio::replaceFileWith(target, contentOf(writer, round))) {
                ADD_FAILURE() << "writer " << writer << " round " << round << ": " << std::strerror(errno);
                break;
            }
            // A short pause, so the reader finds the lock free now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else {
        ADD_FAILURE() << "unknown role " << role;
    }
    return true;
}

// What a kill leaves in the file itself, before anyone settles it.
enum class Left { Old, OldWithNewTail, New };

// The steps of a write into a file at which a crash may stop it. Up to the
// journal's removal the old bytes are the file's.
struct KillCase {
    const char* step;
    const char* killAt; // CALL:NAME:N for the stand-in; NAME "*" is the folder
    size_t oldSize;
    size_t newSize;
    Left left;
    bool committed;
};

const KillCase kKillCases[] = {
    { "journal half written", "pwrite-half:.target.zorvane-journal:1", 300000, 400000, Left::Old, false },
    { "journal complete, file not yet touched", "pwrite:target:1", 30000, 10000, Left::Old, false },
    { "tail past the old end written", "pwrite:target:2", 10000, 20000, Left::OldWithNewTail, false },
    { "every new byte in, longer", "fdatasync:target:1", 10000, 600000, Left::New, false },
    { "every new byte in, cut shorter", "fdatasync:target:1", 600000, 5000, Left::New, false },
    { "before the journal's removal", "unlinkat:.target.zorvane-journal:1", 5000, 7000, Left::New, false },
    { "after the journal's removal", "fsync:*:2", 5000, 7000, Left::New, true },
};

// Who comes next after the kill: a reader or a writer. Either settles the
// journal first; what it then holds is checked.
struct Settler {
    const char* name;
    std::function<bool(const std::string& target)> act;
    std::function<std::string(const std::string& settled)> result;
};

TEST(InPlaceKill, TheNextOpenLeavesTheOldBytesUntilTheJournalsRemoval)
{
    if (didChildPart())
        return;
    const Settler settlers[] = {
        { "read", [](const std::string& target) { return !readThrough(target).empty(); },
            [](const std::string& settled) { return settled; } },
        { "replace", [](const std::string& target) { return fileio::replaceFileWith(target, "final bytes"); },
            [](const std::string&) { return std::string("final bytes"); } },
        { "rewrite", [](const std::string& target) { return fileio::rewriteFile(target, invert); },
            [](const std::string& settled) { return inverted(settled); } },
    };
    unsigned seed = 100;
    for (const KillCase& c : kKillCases) {
        for (const Settler& settler : settlers) {
            SCOPED_TRACE(std::string(c.step) + ", then " + settler.name);
            QTemporaryDir dir;
            const std::string folder = dir.path().toStdString();
            const std::string target = folder + "/target";
            const std::string old = randomBytes(c.oldSize, ++seed);
            const std::string fresh = randomBytes(c.newSize, ++seed);
            ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
            writeFile(folder + "/new", fresh);
            const struct stat before = statusOf(target);
            std::string killAt = c.killAt;
            if (const size_t star = killAt.find('*'); star != std::string::npos)
                killAt.replace(star, 1, QFileInfo(dir.path()).fileName().toStdString());
            ASSERT_TRUE(killedWriting(folder, killAt));

            // The kill came where the case says.
            const std::string left = c.left == Left::Old ? old
                : c.left == Left::New                    ? fresh
                                                         : old + fresh.substr(old.size());
            EXPECT_TRUE(readFile(target) == left) << "the kill came elsewhere";
            EXPECT_EQ(exists(journalOf(folder)), !c.committed);

            EXPECT_TRUE(settler.act(target));
            const std::string expected = settler.result(c.committed ? fresh : old);
            EXPECT_TRUE(readThrough(target) == expected);
            EXPECT_TRUE(readFile(folder + "/other") == expected);
            EXPECT_FALSE(exists(journalOf(folder)));
            EXPECT_FALSE(fileio::oldBytesPending(target));
            const struct stat after = statusOf(target);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(after.st_mode & 07777, 0640u);
        }
    }
}

// A journal is played back only when it is complete, for this very file, and
// made by someone who could have written the file; one that cannot be ours
// stays where it is, any other goes unplayed. The file holds other bytes than
// the journal, so a play-back shows.
TEST(InPlaceJournal, OnlyACompleteJournalOfThisFileByItsWritersIsPlayed)
{
    if (didChildPart())
        return;
    const bool root = ::geteuid() == 0;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/target";
    const std::string journal = journalOf(folder);
    const std::string old = randomBytes(20000, 21);
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
    writeFile(folder + "/new", randomBytes(25000, 22));
    ASSERT_TRUE(killedWriting(folder, "pwrite:target:1"));
    const std::string complete = readFile(journal);
    ASSERT_EQ(complete.size(), 512 + old.size());
    const ino_t inode = statusOf(target).st_ino;
    const std::string current = randomBytes(15000, 23);

    const struct {
        const char* what;
        std::function<void()> doctor;
        bool played;
        bool kept;
        bool needsRoot;
    } cases[] = {
        { "complete and ours", [] {}, true, false, false },
        { "a body byte flipped",
            [&] {
                std::string bytes = complete;
                bytes[512 + 1234] = static_cast<char>(bytes[512 + 1234] ^ 0x01);
                writeFile(journal, bytes);
            },
            false, false, false },
        { "header cut short", [&] { ASSERT_EQ(::truncate(journal.c_str(), 300), 0); }, false, false, false },
        { "body cut short", [&] { ASSERT_EQ(::truncate(journal.c_str(), 512 + 10000), 0); }, false, false,
            false },
        { "for another inode",
            [&] {
                // "other" keeps the old inode, so the new file cannot take its number.
                ASSERT_EQ(::unlink(target.c_str()), 0);
                writeFile(target, current);
            },
            false, false, false },
        { "with a second name",
            [&] { ASSERT_EQ(::link(journal.c_str(), (folder + "/journal-link").c_str()), 0); }, false, true,
            false },
        { "of a user who may not write the file",
            [&] { ASSERT_EQ(::chown(journal.c_str(), childrun::kOtherUser, childrun::kOtherUser), 0); },
            false, true, true },
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            skipped = true;
            continue;
        }
        ::unlink(journal.c_str());
        ::unlink((folder + "/journal-link").c_str());
        if (statusOf(target).st_ino != inode) {
            ASSERT_EQ(::unlink(target.c_str()), 0);
            ASSERT_EQ(::link((folder + "/other").c_str(), target.c_str()), 0);
        }
        writeFile(target, current); // the same inode, with bytes a crash could have left
        writeFile(journal, complete);
        ASSERT_EQ(::chmod(journal.c_str(), 0640), 0);
        ASSERT_NO_FATAL_FAILURE(c.doctor());

        EXPECT_TRUE(readThrough(target) == (c.played ? old : current));
        EXPECT_TRUE(readFile(target) == (c.played ? old : current));
        EXPECT_EQ(exists(journal), c.kept);
    }
    if (skipped)
        GTEST_SKIP() << "needs root to give a journal to another user; the other cases passed";
}

// A reader who may not write the file cannot put the old bytes back, so it
// reads them from the journal, and leaves both as they are.
TEST(InPlaceJournal, AReaderWhoMayNotWriteTheFileReadsTheOldBytesFromIt)
{
    if (didChildPart())
        return;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read as another user";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/target";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string old = randomBytes(40000, 31);
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old, 0644));
    writeFile(folder + "/new", randomBytes(50000, 32));
    ASSERT_TRUE(killedWriting(folder, "pwrite:target:1"));
    EXPECT_EQ(statusOf(journalOf(folder)).st_mode & 07777, 0644u);
    const std::string journal = readFile(journalOf(folder));
    const std::string mix = old.substr(0, 20000) + randomBytes(30000, 33);
    writeFile(target, mix);
    writeFile(folder + "/expected", old);
    ASSERT_EQ(::chmod((folder + "/expected").c_str(), 0644), 0);

    {
        const ScopedEnv role(kRole, "read");
        EXPECT_EQ(childrun::runChild(childrun::asNobody(), dir.path()), 0)
            << "the reader failed; see its output";
    }
    EXPECT_TRUE(readFile(target) == mix);
    EXPECT_TRUE(readFile(journalOf(folder)) == journal);
}

// Two processes write one file in place, over and over, while a third reads
// it: every read is one write's content whole, and every write goes through.
TEST(InPlaceTwoWriters, EveryReadIsOneWriteWhole)
{
    if (didChildPart())
        return;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/target";
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, contentOf(9, 0)));

    std::array<QProcess, 2> writers;
    for (size_t w = 0; w < writers.size(); ++w) {
        writers[w].setProcessChannelMode(QProcess::ForwardedChannels);
        startChild(writers[w], folder, QStringLiteral("writer %1").arg(w + 1));
        ASSERT_TRUE(writers[w].waitForStarted(10000));
    }
    const auto running = [&] {
        return std::any_of(writers.begin(), writers.end(), [](QProcess& writer) {
            return writer.state() != QProcess::NotRunning && !writer.waitForFinished(0);
        });
    };
    // Bounded in reads and time; the writers end long before either.
    const QDeadlineTimer deadline(180000);
    int reads = 0;
    while (running() && reads < 100000 && !deadline.hasExpired()) {
        std::string bytes;
        const auto result = fileio::readFileUpTo(target, bytes, 64u << 20);
        ++reads;
        if (result != fileio::ReadResult::Read) {
            ADD_FAILURE() << "read " << reads << " failed: " << std::strerror(errno);
            break;
        }
        const auto whole = isWholeContent(bytes);
        if (!whole) {
            ADD_FAILURE() << "read " << reads << ": " << whole.message();
            break;
        }
        // A short pause, so the writers find the lock free now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (QProcess& writer : writers) {
        if (!writer.waitForFinished(120000)) {
            writer.kill();
            writer.waitForFinished(5000);
        }
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer.exitCode(), 0) << "a writer failed; see its output";
    }
    const std::string last = readThrough(target);
    EXPECT_TRUE(isWholeContent(last));
    EXPECT_TRUE(last.rfind("writer 1 round 150;", 0) == 0 || last.rfind("writer 2 round 150;", 0) == 0)
        << last.substr(0, 40);
    EXPECT_TRUE(readFile(folder + "/other") == last);
    EXPECT_EQ(namesIn(folder), "other target");
}

// Another holder of the file's lock is waited for a few seconds, not for ever:
// then a write and a read each give up with EBUSY, and the file stays.
TEST(InPlaceLock, AWriteAndAReadGiveUpWithEbusyAfterTheBound)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/target";
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, "old bytes"));
    fileio::FileDescriptor holder(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(holder.get(), 0);
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &lock), 0);

    errno = 0;
    EXPECT_FALSE(fileio::replaceFileWith(target, "new bytes"));
    EXPECT_EQ(errno, EBUSY);
    std::string bytes = "stale";
    errno = 0;
    EXPECT_EQ(fileio::readFileUpTo(target, bytes, 1024), fileio::ReadResult::Unusable);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(readFile(target), "old bytes");
    EXPECT_EQ(namesIn(folder), "other target");

    // Once the lock is gone, both go through: it alone stood in the way.
    holder.reset();
    EXPECT_TRUE(fileio::replaceFileWith(target, "new bytes"));
    EXPECT_EQ(readThrough(target), "new bytes");
}

// A reader's descriptor holds the lock for as long as it is open: a write
// waits for it, so what is read is one content whole, however slowly.
TEST(InPlaceLock, AnOpenReaderHoldsAWriteOffUntilItCloses)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string target = folder + "/target";
    const std::string old = randomBytes(200000, 81);
    const std::string fresh = randomBytes(150000, 82);
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
    fileio::FileDescriptor reader(fileio::openForReading(target));
    ASSERT_GE(reader.get(), 0);
    std::string bytes(old.size(), '\0');
    ASSERT_TRUE(fileio::readFully(reader.get(), bytes.data(), 1000));

    std::atomic<bool> written { false };
    std::thread writer([&] { written = fileio::replaceFileWith(target, fresh); });
    // Time enough for a write that does not wait to be done.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(readFile(target) == old) << "the write did not wait for the reader";
    EXPECT_TRUE(fileio::readFully(reader.get(), bytes.data() + 1000, old.size() - 1000));
    EXPECT_TRUE(bytes == old);
    reader.reset();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(readThrough(target) == fresh);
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

// Where an overwrite takes new blocks, the free space must hold it before
// the first byte changes. On a disk that overwrites in place the same write
// goes through: only the copy on write stood in the way.
TEST(InPlaceCopyOnWrite, AnOverwriteWithoutRoomFailsBeforeAnyByteChanges)
{
    const std::string folder = childrun::childFolder();
    if (folder.empty()) {
        for (const char* quirks : { "cow", "" }) {
            SCOPED_TRACE(std::string("with \"") + quirks + "\"");
            const std::string skipReason = childrun::runOnSmallDisk(2048, quirks);
            if (!skipReason.empty())
                GTEST_SKIP() << skipReason;
        }
        return;
    }
    const bool copiesOnWrite = childrun::quirksLoaded();
    const std::string target = folder + "/target";
    // 74 pages each: the temporary and the journal take 148 of the pages
    // left free, and the overwrite needs about 91 more.
    const std::string old = randomBytes(300000, 41);
    const std::string fresh = randomBytes(300000, 42);
    const struct {
        const char* what;
        off_t freePages;
        bool writtenOnCopyOnWrite;
    } cases[] = {
        { "room for the temporary and the journal, not for the overwrite", 168, false },
        { "room for the overwrite too", 268, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : { "/target", "/other", "/filler" })
            ::unlink((folder + name).c_str());
        ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
        ASSERT_NO_FATAL_FAILURE(fillDiskBut(folder, c.freePages));
        const bool expected = c.writtenOnCopyOnWrite || !copiesOnWrite;
        errno = 0;
        EXPECT_EQ(fileio::replaceFileWith(target, fresh), expected);
        if (!expected) {
            EXPECT_EQ(errno, ENOSPC);
        }
        EXPECT_TRUE(readFile(target) == (expected ? fresh : old));
        EXPECT_TRUE(readFile(folder + "/other") == readFile(target));
        EXPECT_EQ(namesIn(folder), "filler other target");
    }
}

// Where even the old bytes cannot go back (a full copy-on-write disk, where
// the restore is an overwrite too), the journal keeps them: a reader gets
// them from it, and the first open that can put them back does.
TEST(InPlaceCopyOnWrite, OldBytesWaitInTheJournalUntilTheyCanGoBack)
{
    RUN_WITH_QUIRKS("overwrite-enospc=target", folder);
    const std::string target = folder + "/target";
    const std::string old = randomBytes(10000, 51);
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
    errno = 0;
    EXPECT_FALSE(fileio::replaceFileWith(target, randomBytes(20000, 52)));
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_TRUE(fileio::oldBytesPending(target));

    // Bytes a crash could have left in the file, put there by a plain write,
    // which the stand-in lets through.
    const std::string mix = randomBytes(12000, 53);
    {
        const fileio::FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_TRUE(fileio::writeFully(fd.get(), mix.data(), mix.size()));
    }
    EXPECT_TRUE(readThrough(target) == old);
    EXPECT_TRUE(readFile(target) == mix);
    EXPECT_TRUE(fileio::oldBytesPending(target));
    // A write cannot start before they are back.
    errno = 0;
    EXPECT_FALSE(fileio::replaceFileWith(target, "new"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fileio::oldBytesPending(target));

    ::setenv("ZORVANE_FS_QUIRKS", "", 1); // the disk has room again
    EXPECT_TRUE(readThrough(target) == old);
    EXPECT_TRUE(readFile(target) == old);
    EXPECT_TRUE(readFile(folder + "/other") == old);
    EXPECT_FALSE(fileio::oldBytesPending(target));
    EXPECT_EQ(namesIn(folder), "other target");
}

// A write into a file that fails gives back the space it reserved past the
// old end: where the file had grown by the tail already, and where it had not.
TEST(InPlaceOnASmallDisk, AFailedWriteGivesTheReservedSpaceBack)
{
    const std::string folder = childrun::childFolder();
    if (folder.empty()) {
        // The tail past the old end is the first write, the first chunk the second.
        for (const char* quirks : { "fail-write=target:1", "fail-write=target:2" }) {
            SCOPED_TRACE(quirks);
            const std::string skipReason = childrun::runOnSmallDisk(2048, quirks);
            if (!skipReason.empty())
                GTEST_SKIP() << skipReason;
        }
        return;
    }
    ASSERT_TRUE(childrun::quirksLoaded()) << "the stand-in did not load";
    const std::string target = folder + "/target";
    const std::string old = randomBytes(100000, 61);
    ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
    const struct stat before = statusOf(target);
    struct statvfs diskBefore { };
    ASSERT_EQ(::statvfs(folder.c_str(), &diskBefore), 0);

    errno = 0;
    EXPECT_FALSE(fileio::replaceFileWith(target, randomBytes(300000, 62)));
    EXPECT_EQ(errno, EIO);
    const struct stat after = statusOf(target);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_size, before.st_size);
    struct statvfs diskAfter { };
    ASSERT_EQ(::statvfs(folder.c_str(), &diskAfter), 0);
    EXPECT_EQ(diskAfter.f_bfree, diskBefore.f_bfree);
    EXPECT_TRUE(readFile(target) == old);
    EXPECT_EQ(namesIn(folder), "other target");
}

// The writers that replace a file whole, and what each leaves in it.
struct Writer {
    const char* name;
    std::function<bool(const std::string& target)> write;
    std::string written;
};

// Replace, copy (of source, which holds sourceBytes) and rewrite of a file
// that holds old.
std::vector<Writer> writersOf(
    const std::string& source, const std::string& sourceBytes, const std::string& old)
{
    return {
        { "replace", [](const std::string& target) { return fileio::replaceFileWith(target, "new bytes"); },
            "new bytes" },
        { "copy", [source](const std::string& target) { return fileio::copyFileReplacing(source, target); },
            sourceBytes },
        { "rewrite", [](const std::string& target) { return fileio::rewriteFile(target, invert); },
            inverted(old) },
    };
}

// In a sticky folder writable by all, another name of a file may be a link
// planted to have our bytes: the file is replaced by a rename, which splits
// that name off with the old bytes. Where a rename cannot keep the file's
// bits, the write is refused rather than made into the file.
void expectSplitLinks(const std::string& base, bool chmodIgnored)
{
    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = shared + "/target";
    const std::string planted = shared + "/planted";
    writeFile(base + "/source", "source bytes");
    const std::string old = "old bytes";
    for (const Writer& w : writersOf(base + "/source", "source bytes", old)) {
        SCOPED_TRACE(w.name);
        ::unlink(target.c_str());
        ::unlink(planted.c_str());
        writeFile(target, old);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        ASSERT_EQ(::link(target.c_str(), planted.c_str()), 0);
        const struct stat before = statusOf(target);
        errno = 0;
        EXPECT_EQ(w.write(target), !chmodIgnored);
        const struct stat after = statusOf(target);
        if (chmodIgnored) {
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(readFile(target), old);
            EXPECT_EQ(after.st_ino, before.st_ino);
        } else {
            EXPECT_EQ(readFile(target), w.written);
            EXPECT_NE(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 1u);
            EXPECT_EQ(after.st_mode & 07777, 0644u);
        }
        EXPECT_EQ(readFile(planted), old);
        EXPECT_EQ(statusOf(planted).st_ino, before.st_ino);
        EXPECT_EQ(namesIn(shared), "planted target");
    }
}

TEST(InPlaceSharedFolder, AFileWithASecondNameIsReplacedNeverWrittenInto)
{
    const std::string child = childrun::childFolder();
    if (!child.empty()) {
        ASSERT_TRUE(childrun::quirksLoaded()) << "the stand-in did not load";
        expectSplitLinks(child, true);
        return;
    }
    {
        SCOPED_TRACE("where the bits can be kept");
        QTemporaryDir dir;
        expectSplitLinks(dir.path().toStdString(), false);
    }
    SCOPED_TRACE("on a mount that ignores chmod");
    childrun::runWithQuirks("chmod-ignored");
}

// A refused write tells why: a file of another user in a sticky folder
// writable by all is refused with EACCES, by each writer, and stays.
TEST(InPlaceSharedFolder, AFileOfAnotherUserIsRefusedWithEacces)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = shared + "/target";
    writeFile(target, "old bytes");
    ASSERT_EQ(::chown(target.c_str(), childrun::kOtherUser, childrun::kOtherUser), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    writeFile(base + "/source", "source bytes");
    for (const Writer& w : writersOf(base + "/source", "source bytes", "old bytes")) {
        SCOPED_TRACE(w.name);
        errno = 0;
        EXPECT_FALSE(w.write(target));
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(readFile(target), "old bytes");
        EXPECT_EQ(statusOf(target).st_uid, childrun::kOtherUser);
        EXPECT_EQ(namesIn(shared), "target");
    }
}

// The journal holds the file's old bytes: it shows them to nobody the file
// does not, by the file's permission bits (and its owner's read and write),
// never a special bit, and the file's group (and owner, for root).
TEST(InPlaceJournal, ShowsNoMoreThanTheFile)
{
    if (didChildPart())
        return;
    const bool root = ::geteuid() == 0;
    const struct {
        mode_t mode;
        bool otherIds; // another owner and group, which only root can give
    } cases[] = {
        { 0640, false },
        { 0604, false },
        { 0600, false },
        { 0664, false },
        { 02750, false },
        { 0640, true },
        { 0660, true },
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(octal(c.mode) + (c.otherIds ? " of another user" : ""));
        if (c.otherIds && !root) {
            skipped = true;
            continue;
        }
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        const std::string target = folder + "/target";
        const std::string old = randomBytes(5000, 71);
        ASSERT_NO_FATAL_FAILURE(makeLinkedTarget(folder, old));
        if (c.otherIds) {
            ASSERT_EQ(::chown(target.c_str(), childrun::kOtherUser, 3000), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        writeFile(folder + "/new", "new bytes");
        ASSERT_TRUE(killedWriting(folder, "pwrite:target:1"));

        const struct stat file = statusOf(target);
        const struct stat journal = statusOf(journalOf(folder));
        EXPECT_EQ(journal.st_mode & 07777, (c.mode & 0777) | 0600);
        EXPECT_EQ(journal.st_gid, file.st_gid);
        if (root) {
            EXPECT_EQ(journal.st_uid, file.st_uid);
        }
        // And it is a journal to play back.
        EXPECT_TRUE(readThrough(target) == old);
        EXPECT_FALSE(exists(journalOf(folder)));
    }
    if (skipped)
        GTEST_SKIP() << "needs root to give a file to another user; the other cases passed";
}

} // namespace
