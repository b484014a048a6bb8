/*
 * Tests platform::userstore, which keeps named integers per application key in a .conf file under
 * the configuration folder. openKey creates that file, writeInt and readInt store and fetch a
 * number, and a read never creates the file. A value that is not a whole int reads as absent. A
 * FIFO or folder in the file's place, or a key that is empty or path-like, makes the calls fail.
 * storeFile rebuilds the expected path so tests can plant or inspect files directly.
 */
#include "UserStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace userstore = platform::userstore;

namespace {

// Each test uses its own application key, so they never see each other's values.
QString storeFile(const QString& appKey)
{
    // The first test expects this path to begin with XDG_CONFIG_HOME, so the tests need that
    // variable set for them.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vexlar/AppLanguage/"
        + appKey + ".conf";
}

// Writes raw bytes without going through userstore, so that damaged contents can be planted.
void putStore(const QString& appKey, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(storeFile(appKey)).absolutePath());
    QFile file(storeFile(appKey));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(UserStore, OpenKeyCreatesTheKeyFileInTheConfigurationFolder)
{
    const QString path = storeFile("OpenKeyApp");
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/"));
    ASSERT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(userstore::readInt("OpenKeyApp", "LanguageNumber").has_value());
    EXPECT_FALSE(QFileInfo::exists(path)) << "a read must not create the key";

    EXPECT_TRUE(userstore::openKey("OpenKeyApp"));
    EXPECT_TRUE(QFileInfo(path).isFile());
    // Opening a key whose file already exists also succeeds, and it writes no value into it.
    EXPECT_TRUE(userstore::openKey("OpenKeyApp"));
    EXPECT_FALSE(userstore::readInt("OpenKeyApp", "LanguageNumber").has_value());
}

TEST(UserStore, WrittenNumberReadsBack)
{
    ASSERT_TRUE(userstore::openKey("RoundTripApp"));
    // Zero, a negative number and the int maximum cover the sign and the top of the range.
    for (int value : { 2, 0, -1, 2147483647 }) {
        ASSERT_TRUE(userstore::writeInt("RoundTripApp", "LanguageNumber", value));
        EXPECT_EQ(userstore::readInt("RoundTripApp", "LanguageNumber"), value);
    }
    // Stored per application key.
    EXPECT_FALSE(userstore::readInt("OtherApp", "LanguageNumber").has_value());
    QFile file(storeFile("RoundTripApp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the last value written remains, in key=value form.
    EXPECT_TRUE(file.readAll().contains("LanguageNumber=2147483647"));
}

TEST(UserStore, ValueThatIsNotAnIntegerCountsAsAbsent)
{
    struct Case {
        const char* stored;
        std::optional<int> expected;
    };
    // Parsing is strict: trailing text, 99999999999 (past 2147483647), a decimal, a list, an empty
    // value, a different name and binary garbage all read as absent.
    const Case cases[] = {
        { "LanguageNumber=3\n", 3 },
        { "LanguageNumber=abc\n", std::nullopt },
        { "LanguageNumber=3abc\n", std::nullopt },
        { "LanguageNumber=99999999999\n", std::nullopt },
        { "LanguageNumber=1.5\n", std::nullopt },
        { "LanguageNumber=1, 2\n", std::nullopt },
        { "LanguageNumber=\n", std::nullopt },
        { "Other=3\n", std::nullopt },
        { "\x01\x02\xFF\xFE garbage", std::nullopt },
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new application key for each case keeps one planted file from affecting the next.
        const QString key = QString("DamagedApp%1").arg(n++);
        putStore(key, c.stored);
        EXPECT_EQ(userstore::readInt(key, "LanguageNumber"), c.expected) << c.stored;
    }
}

TEST(UserStore, StoreThatCannotBeUsedFailsCleanly)
{
    const QString fifo = storeFile("FifoApp");
    QDir().mkpath(QFileInfo(fifo).absolutePath());
    // A read open on this FIFO would block without a writer; all three calls must return failure
    // instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(userstore::openKey("FifoApp"));
    EXPECT_FALSE(userstore::readInt("FifoApp", "LanguageNumber").has_value());
    EXPECT_FALSE(userstore::writeInt("FifoApp", "LanguageNumber", 1));

    // A folder where the key's file belongs.
    ASSERT_TRUE(QDir().mkpath(storeFile("FolderApp")));
    EXPECT_FALSE(userstore::openKey("FolderApp"));
    EXPECT_FALSE(userstore::writeInt("FolderApp", "LanguageNumber", 1));
    EXPECT_FALSE(userstore::readInt("FolderApp", "LanguageNumber").has_value());

    // The key is a name, never a path out of the store's folder.
    EXPECT_FALSE(userstore::openKey("../escape"));
    EXPECT_FALSE(userstore::writeInt("", "LanguageNumber", 1));
    // The store's folder ends in AppLanguage, so this looks one level up for a file that
    // "../escape" might have made.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(storeFile("x")).absolutePath() + "/../escape.conf"));
}
