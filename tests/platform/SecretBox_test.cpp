/*
 * Tests platform::secretbox. protect seals a string into text that starts with "zvp1:", using a
 * per-user 32-byte key file under XDG_CONFIG_HOME that is made on first protect with mode 0600.
 * unprotect gives back the string, or nothing when the text is clear, damaged or sealed under
 * another key. The fixture points XDG_CONFIG_HOME at a fresh temporary folder for each test, and
 * switchUser moves to another one, so keys never carry over between tests. Some tests rerun
 * themselves in a child process with file-system quirks preloaded, to act like volumes without
 * hard links or permission bits.
 */
#include "ChildRun.h"
#include "SecretBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace secretbox = platform::secretbox;

namespace {

// Each test gets a configuration folder of its own, that is a user of its own.
class SecretBox : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is saved before the first switch so that TearDown can put it back once the
    // test ends.
    void SetUp() override
    {
        m_saved = qgetenv("XDG_CONFIG_HOME");
        switchUser();
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_saved); }

    void switchUser()
    {
        // Earlier folders stay alive in m_users, so the previous user's key stays on disk while
        // new calls see only the new folder; all of them are removed when the fixture is
        // destroyed.
        m_users.emplace_back(std::make_unique<QTemporaryDir>());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_users.back()->path()));
    }

    // Masking with 07777 keeps only the permission bits, so a regular file reported as 0100600
    // gives 0600. A failed stat records a test failure and returns 0 from the zeroed struct.
    static mode_t keyMode()
    {
        struct stat info { };
        EXPECT_EQ(::stat(QFile::encodeName(secretbox::keyFilePath()).constData(), &info), 0);
        return info.st_mode & 07777;
    }

    // Plants a key file by hand, creating its folder first, so tests can see how protect treats a
    // file it did not make; the ASSERT leaves only this helper.
    static void putKeyFile(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(secretbox::keyFilePath()).absolutePath());
        QFile file(secretbox::keyFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray m_saved;
    std::vector<std::unique_ptr<QTemporaryDir>> m_users;
};

} // namespace

TEST_F(SecretBox, RoundTripAndKeyMadeOnFirstUse)
{
    const QString path = secretbox::keyFilePath();
    EXPECT_EQ(path, m_users.back()->path() + "/Vexlar/secret.key");
    // With no key file yet, unprotect must fail, and it must not create the key.
    EXPECT_FALSE(secretbox::unprotect("zvp1:AAAA").has_value());
    EXPECT_FALSE(QFileInfo::exists(path)) << "only protecting makes the key";

    // Covers the empty, short, multi-byte UTF-8 (with a character outside the BMP) and long
    // secrets.
    const QString secrets[]
        = { "", "admin", QString::fromUtf8("p\xC3\xA4ss w\xE2\x82\xAC rd \xF0\x9F\x94\x91"),
              QString(99, u'x'), QString(5000, u'y') };
    for (const QString& secret : secrets) {
        const std::optional<QString> sealed = secretbox::protect(secret);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(secretbox::isProtected(*sealed));
        EXPECT_TRUE(sealed->startsWith("zvp1:"));
        // A very short secret can turn up in the sealed text by chance (the empty one is contained
        // in any string), so only secrets of four or more characters are checked for leaking.
        if (secret.size() >= 4) {
            EXPECT_FALSE(sealed->contains(secret));
        }
        EXPECT_EQ(secretbox::unprotect(*sealed), secret);
    }
    // Checked after all the protects: the key is private and exactly 32 bytes long.
    EXPECT_EQ(keyMode(), 0600u);
    EXPECT_EQ(QFileInfo(path).size(), 32);

    // A fresh nonce each time: the same secret never gives the same text.
    EXPECT_NE(secretbox::protect("admin"), secretbox::protect("admin"));
}

// A configuration folder on FAT or exFAT, which make no hard links: the key is
// still made, private and whole, and nothing else is left in its folder.
TEST_F(SecretBox, KeyIsMadeWhereTheFileSystemMakesNoLinks)
{
    // In the parent this reruns the test in a child with the no-links quirk and returns; the child
    // goes on below, in a config folder that its own SetUp made.
    RUN_WITH_QUIRKS("no-links", folder);
    const std::optional<QString> sealed = secretbox::protect("admin");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(secretbox::unprotect(*sealed), "admin");
    EXPECT_EQ(keyMode(), 0600u);
    EXPECT_EQ(QFileInfo(secretbox::keyFilePath()).size(), 32);
    // Listing hidden entries as well shows that no temporary file or extra link from making the
    // key is left behind.
    EXPECT_EQ(QDir(QFileInfo(secretbox::keyFilePath()).absolutePath())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "secret.key" });
}

// FAT or exFAT mounted with masks that show every file as 0644: the key is
// made and read back with the mount's bits, which it cannot narrow.
TEST_F(SecretBox, KeyWorksWhereTheFileSystemKeepsNoPermissions)
{
    // The chmod to 0644 plays the part of the mount's mask; unprotect must still read such a key
    // and leave its mode as it is rather than fail.
    RUN_WITH_QUIRKS("no-links,chmod-refused", folder);
    const std::optional<QString> sealed = secretbox::protect("admin");
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(::chmod(QFile::encodeName(secretbox::keyFilePath()).constData(), 0644), 0);
    EXPECT_EQ(secretbox::unprotect(*sealed), "admin");
    EXPECT_EQ(keyMode(), 0644u);
}

TEST_F(SecretBox, ClearTextIsNotProtected)
{
    // Only the exact lower-case prefix with its colon counts; a missing colon, upper case or a
    // leading space each leave the text clear.
    for (const char* clear : { "", "admin", "zvp1", "ZVP1:abc", " zvp1:abc" })
        EXPECT_FALSE(secretbox::isProtected(clear)) << clear;
    EXPECT_FALSE(secretbox::unprotect("admin").has_value());
}

TEST_F(SecretBox, DamagedTextGivesNone)
{
    const QString sealed = *secretbox::protect("device password");
    QString flipped = sealed;
    // The index skips the five-character prefix and lands halfway through the rest, inside the
    // encoded body; swapping A and B changes that character whatever it was.
    const qsizetype middle = 5 + (sealed.size() - 5) / 2;
    flipped[middle] = flipped[middle] == u'A' ? u'B' : u'A';

    // Cases are the bare prefix, a body too short, invalid base64, the right length but a zero
    // nonce and MAC, cut off, lengthened, one character flipped, and a trailing non-ASCII
    // character.
    const QString damaged[] = {
        "zvp1:",
        "zvp1:AAAA",
        "zvp1:not base64 at all!",
        "zvp1:" + QString(56, u'A'), // nonce and MAC of zeros
        sealed.left(sealed.size() - 4),
        sealed + "AAAA",
        flipped,
        sealed + QString::fromUtf8("\xC3\xA4"),
    };
    for (const QString& text : damaged)
        EXPECT_FALSE(secretbox::unprotect(text).has_value()) << text.toStdString();
    // The intact text still opens, so the failures above come from the damage alone.
    EXPECT_EQ(secretbox::unprotect(sealed), "device password");
}

TEST_F(SecretBox, AnotherUsersTextGivesNone)
{
    const QString sealed = *secretbox::protect("device password");
    // Right after the switch there is no key at all. Once protect has made the new user's key, the
    // old text still fails because another key sealed it.
    switchUser();
    EXPECT_FALSE(secretbox::unprotect(sealed).has_value());
    ASSERT_TRUE(secretbox::protect("mine").has_value());
    EXPECT_FALSE(secretbox::unprotect(sealed).has_value());
}

TEST_F(SecretBox, KeyFileThatIsNotAKeyIsLeftAlone)
{
    // A file too short to be a key makes protect fail, and the file's bytes stay unchanged.
    putKeyFile("short");
    EXPECT_FALSE(secretbox::protect("x").has_value());
    QFile file(secretbox::keyFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "short");

    switchUser();
    QDir().mkpath(QFileInfo(secretbox::keyFilePath()).absolutePath());
    // Opening a FIFO for reading would block while it has no writer, so protect has to refuse it
    // without waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(secretbox::keyFilePath()).constData(), 0600), 0);
    EXPECT_FALSE(secretbox::protect("x").has_value()) << "must neither block nor replace the FIFO";

    switchUser();
    QDir().mkpath(QFileInfo(secretbox::keyFilePath()).absolutePath());
    // A dangling symlink in the key's place must make protect fail.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(secretbox::keyFilePath()).constData()), 0);
    EXPECT_FALSE(secretbox::protect("x").has_value());
}

TEST_F(SecretBox, OpenKeyFileIsMadePrivate)
{
    // A key of the right length with open permissions is kept and narrowed to 0600 rather than
    // rejected, and it still opens what it seals.
    putKeyFile(QByteArray(32, '\x5A'));
    ASSERT_EQ(::chmod(QFile::encodeName(secretbox::keyFilePath()).constData(), 0644), 0);
    const std::optional<QString> sealed = secretbox::protect("x");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(keyMode(), 0600u);
    EXPECT_EQ(secretbox::unprotect(*sealed), "x");
}

TEST_F(SecretBox, ConcurrentFirstUseAgreesOnOneKey)
{
    // Every creator that loses the race must take the winner's key, or some of
    // these texts would not open afterwards.
    constexpr int kThreads = 8;
    std::vector<std::optional<QString>> sealed(kThreads);
    // The atomic flag holds every thread at the start, so their first-use protect calls overlap as
    // far as possible.
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Each thread writes only its own slot, so the vector needs no lock; the join below
            // makes the results visible.
            sealed[i] = secretbox::protect(QString("secret %1").arg(i));
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(sealed[i].has_value());
        EXPECT_EQ(secretbox::unprotect(*sealed[i]), QString("secret %1").arg(i));
    }
    // Only the key remains: no file left behind by a creator that lost the race.
    EXPECT_EQ(QDir(QFileInfo(secretbox::keyFilePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList { "secret.key" });
}

// A run killed while it made the key leaves copies of the key's bytes beside
// it; any later run that reads or makes the key removes the stale ones, and
// only those: the program's own marker, a regular file, older than a minute.
TEST_F(SecretBox, LeftoversOfTheKeysCreationAreRemovedByLaterRuns)
{
    const std::string folder
        = QFile::encodeName(QFileInfo(secretbox::keyFilePath()).absolutePath()).toStdString();
    // This protect makes the key, so the folder exists for the planted leftovers.
    const std::optional<QString> sealed = secretbox::protect("secret");
    ASSERT_TRUE(sealed.has_value());
    const time_t now = ::time(nullptr);
    const struct {
        const char* name;
        time_t age;
        bool removed;
    } leftovers[] = {
        { ".secret.key.zorvane-tmp-AbC123", 120, true },
        { ".secret.key.zorvane-tmp-XyZ789", 0, false }, // its writer may still run
        { ".secret.key.backup", 120, false },
        { ".other.key.zorvane-tmp-AbC123", 120, false },
    };
    const std::pair<const char*, std::function<void()>> runs[] = {
        { "reading the key", [&] { EXPECT_EQ(secretbox::unprotect(*sealed), "secret"); } },
        { "protecting with the key", [] { EXPECT_TRUE(secretbox::protect("again").has_value()); } },
    };
    // The leftovers are planted again before each run, so reading and protecting are each shown to
    // clean up on their own.
    for (const auto& [what, run] : runs) {
        SCOPED_TRACE(what);
        for (const auto& leftover : leftovers) {
            const std::string path = folder + "/" + leftover.name;
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(32, 'k'));
            file.close();
            // Sets both the access and modification times to now minus the age; 120 seconds is
            // past the one-minute limit, while 0 is not.
            const struct timespec times[2] = { { now - leftover.age, 0 }, { now - leftover.age, 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        run();
        for (const auto& leftover : leftovers)
            EXPECT_EQ(
                QFileInfo::exists(QString::fromStdString(folder + "/" + leftover.name)), !leftover.removed)
                << leftover.name;
    }
}
