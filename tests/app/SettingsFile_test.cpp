/*
 * Tests how settings are read from and written to an INI-style file, through readConnection,
 * readModeSettings and writeSettings. Each test gets its own fresh temporary folder. A test seeds
 * the file with put, calls the settings functions, and then checks both the values handed back and
 * the raw text on disk, using contents for the whole file and stored for single keys. Passwords
 * pass through platform::secretbox, whose key file some tests inspect; protectedByAnotherUser
 * makes text sealed under a different key, which is how unreadable passwords are tested. The mode
 * number, 0 to 3, decides which keys a read fills and which keys a write touches.
 */
#include "SettingsFile.h"

#include "SecretBox.h"
#include "StoredSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Each test gets its own empty QTemporaryDir, so no settings file exists until the test writes
// one.
class SettingsFile : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(settings::kFileName); }

    // Replaces the whole file with the given bytes. A failed open records a fatal failure and
    // returns from this helper, not from the test.
    void put(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Returns the whole file text, or an empty array when the file cannot be opened, as before the
    // first write.
    QByteArray contents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The value of a key in the file as written, or "<none>".
    QByteArray stored(const QByteArray& key) const { return storedValue(contents(), key); }

    // Holds the settings file; path() places settings::kFileName inside it.
    QTemporaryDir m_dir;
};

// These are the values a window would pass on exit. They include a password with a space in it,
// and imageFileChecked set to false, which the tests expect to be written as ImageGeneration=1.
settings::SettingsValues exitValues()
{
    settings::SettingsValues values;
    values.hostIp = "10.1.2.3";
    values.password = "s3cret pass";
    values.imageFileChecked = false;
    values.imagePath = "/images/web.bin";
    values.fileSystemRoot = "/srv/pages";
    return values;
}

// A text protected under another user's key.
QString protectedByAnotherUser(const QString& secret)
{
    // The current value is saved so the caller's environment is put back after sealing.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir other;
    // Sealing runs while XDG_CONFIG_HOME names a fresh folder. The tests rely on this to produce a
    // key different from the one their own reads use.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    const std::optional<QString> sealed = platform::secretbox::protect(secret);
    qputenv("XDG_CONFIG_HOME", saved);
    // An empty result means protection failed; every caller asserts that the result is non-empty.
    return sealed.value_or(QString());
}

} // namespace

// With no file present, each mode gets its own defaults. Mode 0 gets only a root of "/". Mode 1
// gets Drive 0, the image box checked and both paths "/". Modes 2 and 3 get none of the mode
// fields.
TEST_F(SettingsFile, FirstRunGivesTheDefaultsOfEachMode)
{
    const settings::Connection connection = settings::readConnection(path());
    EXPECT_EQ(connection.hostIp, "192.168.2.33");
    EXPECT_EQ(connection.password, "");

    const settings::ModeSettings mode0 = settings::readModeSettings(path(), 0);
    EXPECT_EQ(mode0.fileSystemRoot, "/");
    // Fields that a mode does not fill test false here; this is how unset values show.
    EXPECT_FALSE(mode0.drive || mode0.imageFileChecked || mode0.imagePath);

    const settings::ModeSettings mode1 = settings::readModeSettings(path(), 1);
    EXPECT_EQ(mode1.drive, 0);
    EXPECT_EQ(mode1.imageFileChecked, true);
    EXPECT_EQ(mode1.fileSystemRoot, "/");
    EXPECT_EQ(mode1.imagePath, "/");

    for (int mode : { 2, 3 }) {
        const settings::ModeSettings m = settings::readModeSettings(path(), mode);
        EXPECT_FALSE(m.drive || m.imageFileChecked || m.fileSystemRoot || m.imagePath) << mode;
    }
    EXPECT_FALSE(QFileInfo::exists(path())) << "reading never creates the file";
}

TEST_F(SettingsFile, ExitCreatesTheFileWithItsSection)
{
    settings::SettingsValues values = exitValues();
    values.imagePath.clear(); // mode 0 without a chosen image writes an empty name
    ASSERT_TRUE(settings::writeSettings(path(), values, 0));

    const QByteArray text = contents();
    // At creation the keys come in this order: the section header, then HostIp, then Password,
    // whose stored text starts with the zvp1: prefix of protected values.
    EXPECT_TRUE(text.startsWith("[Init Data]\nHostIp=10.1.2.3\nPassword=zvp1:")) << text.constData();
    // ImageGeneration stores the inverse of imageFileChecked, so false is written as "1".
    EXPECT_EQ(stored("ImageGeneration"), "1");
    EXPECT_EQ(stored("ImageFileName"), "");
    EXPECT_EQ(stored("FileSystemRootDir"), "/srv/pages");
    // Drive is never written, so a new file has no such key.
    EXPECT_EQ(stored("Drive"), "<none>");
    EXPECT_FALSE(text.contains("s3cret")) << "the password is never on disk in the clear";

    const settings::Connection back = settings::readConnection(path());
    EXPECT_EQ(back.hostIp, "10.1.2.3");
    EXPECT_EQ(back.password, "s3cret pass");

    // The key file that protects the password must carry permission bits 0600, so only its owner
    // can read and write it.
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(platform::secretbox::keyFilePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, ImageGenerationInModeOne)
{
    struct Case {
        const char* stored;
        bool checked;
    };
    // On read, "0", non-numeric text and the empty string all mean checked, while "1", "2" and
    // "-1" all mean unchecked.
    const Case cases[]
        = { { "0", true }, { "1", false }, { "2", false }, { "-1", false }, { "abc", true }, { "", true } };
    for (const Case& c : cases) {
        put(QByteArray("[Init Data]\nImageGeneration=") + c.stored + "\n");
        EXPECT_EQ(settings::readModeSettings(path(), 1).imageFileChecked, c.checked) << c.stored;
    }

    // On write, checked is stored as "0" and unchecked as "1", replacing the seeded value, and
    // each reads back as it was written.
    put("[Init Data]\nImageGeneration=1\n");
    settings::SettingsValues values = exitValues();
    values.imageFileChecked = true;
    ASSERT_TRUE(settings::writeSettings(path(), values, 1));
    EXPECT_EQ(stored("ImageGeneration"), "0");
    EXPECT_EQ(settings::readModeSettings(path(), 1).imageFileChecked, true);

    values.imageFileChecked = false;
    ASSERT_TRUE(settings::writeSettings(path(), values, 1));
    EXPECT_EQ(stored("ImageGeneration"), "1");
    EXPECT_EQ(settings::readModeSettings(path(), 1).imageFileChecked, false);
}

TEST_F(SettingsFile, DriveIsReadAsUserOrSystemAndNeverWritten)
{
    struct Case {
        const char* stored;
        int drive;
    };
    // Only a leading 1 selects drive 1, so "1x" counts. Every other value, valid or not, gives 0.
    const Case cases[] = { { "0", 0 }, { "1", 1 }, { "2", 0 }, { "-1", 0 }, { "abc", 0 }, { "1x", 1 } };
    for (const Case& c : cases) {
        put(QByteArray("[Init Data]\nDrive=") + c.stored + "\n");
        EXPECT_EQ(settings::readModeSettings(path(), 1).drive, c.drive) << c.stored;
    }
    // A stored Drive value survives a write, even though writeSettings never writes that key.
    put("[Init Data]\nDrive=1\n");
    ASSERT_TRUE(settings::writeSettings(path(), exitValues(), 1));
    EXPECT_EQ(stored("Drive"), "1");
}

// A key that is present with an empty value comes back empty instead of being replaced by its
// default, in mode 1 and in mode 0 alike.
TEST_F(SettingsFile, PresentEmptyValuesStayEmpty)
{
    put("[Init Data]\nHostIp=\nFileSystemRootDir=\nImageFileName=\n");
    EXPECT_EQ(settings::readConnection(path()).hostIp, "");
    const settings::ModeSettings mode1 = settings::readModeSettings(path(), 1);
    EXPECT_EQ(mode1.fileSystemRoot, "");
    EXPECT_EQ(mode1.imagePath, "");
    EXPECT_EQ(settings::readModeSettings(path(), 0).fileSystemRoot, "");
}

TEST_F(SettingsFile, LongValuesAreReadAsTheirFirst99Characters)
{
    // Each of the four text values is 150 characters long, and each read keeps the first 99.
    const QByteArray long150(150, 'a');
    put("[Init Data]\nHostIp=" + long150 + "\nPassword=" + long150 + "\nFileSystemRootDir=" + long150
        + "\nImageFileName=" + long150 + "\n");
    const QString cut(99, u'a');
    const settings::Connection connection = settings::readConnection(path());
    EXPECT_EQ(connection.hostIp, cut);
    EXPECT_EQ(connection.password, cut);
    const settings::ModeSettings mode1 = settings::readModeSettings(path(), 1);
    EXPECT_EQ(mode1.fileSystemRoot, cut);
    EXPECT_EQ(mode1.imagePath, cut);

    // A protected password is read whole and then cut like any other text.
    settings::SettingsValues values = exitValues();
    // A 150-character password is protected and stored, then turned back and cut to 99 characters
    // on read.
    values.password = QString(150, u'p');
    ASSERT_TRUE(settings::writeSettings(path(), values, 0));
    EXPECT_EQ(settings::readConnection(path()).password, QString(99, u'p'));
}

TEST_F(SettingsFile, ClearPasswordIsUsedThenProtected)
{
    // A password stored without the protected prefix is returned exactly as written.
    put("[Init Data]\nHostIp=10.0.0.7\nPassword=plain-secret\n");
    const settings::Connection connection = settings::readConnection(path());
    EXPECT_EQ(connection.password, "plain-secret");

    settings::SettingsValues values = exitValues();
    values.hostIp = connection.hostIp;
    values.password = connection.password;
    // A write in mode 2 stores the password protected, and it still reads back as the original
    // text.
    ASSERT_TRUE(settings::writeSettings(path(), values, 2));
    EXPECT_FALSE(contents().contains("plain-secret"));
    EXPECT_TRUE(stored("Password").startsWith("zvp1:"));
    EXPECT_EQ(settings::readConnection(path()).password, "plain-secret");
}

TEST_F(SettingsFile, PasswordThatCannotBeTurnedBackIsEmpty)
{
    // Each value tried below carries the protected prefix but cannot be turned back: a sealed
    // value with one character changed, a value sealed under another key, the bare prefix, and the
    // prefix followed by "@@@".
    const QString sealed = *platform::secretbox::protect("good");
    QString damaged = sealed;
    // Flips the third character from the end between 'A' and 'B', so the value changes whatever
    // that character held.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == u'A' ? u'B' : u'A';
    const QString foreign = protectedByAnotherUser("someone else's");
    ASSERT_FALSE(foreign.isEmpty());

    for (const QString& value : { damaged, foreign, QString("zvp1:"), QString("zvp1:@@@") }) {
        put("[Init Data]\nPassword=" + value.toUtf8() + "\n");
        EXPECT_EQ(settings::readConnection(path()).password, "") << value.toStdString();
    }
    // The undamaged original still reads back, which shows that the failures above come from the
    // changes alone.
    put("[Init Data]\nPassword=" + sealed.toUtf8() + "\n");
    EXPECT_EQ(settings::readConnection(path()).password, "good");
}

TEST_F(SettingsFile, UnreadablePasswordIsKeptUntilANewOneIsGiven)
{
    const QString foreign = protectedByAnotherUser("someone else's");
    ASSERT_FALSE(foreign.isEmpty());
    // HostIp follows Password here, so the test can see a write update a later key while keeping
    // an earlier one.
    const QByteArray file = "[Init Data]\nPassword=" + foreign.toUtf8() + "\nHostIp=1.1.1.1\n";

    put(file);
    const settings::Connection connection = settings::readConnection(path());
    // The flag marks a stored password that exists but cannot be turned back; the password itself
    // comes back empty.
    EXPECT_TRUE(connection.passwordUnreadable);
    EXPECT_EQ(connection.password, "");

    // Every mode: with the box left empty the stored value stays byte for byte.
    for (int mode : { 0, 1, 2, 3 }) {
        put(file);
        settings::SettingsValues values = exitValues();
        values.password.clear();
        // The flag from the read is handed back, as a window would do on exit.
        values.passwordUnreadable = connection.passwordUnreadable;
        ASSERT_TRUE(settings::writeSettings(path(), values, mode));
        // The Password bytes are unchanged, while HostIp takes the new value.
        EXPECT_EQ(stored("Password"), foreign.toUtf8()) << mode;
        EXPECT_EQ(stored("HostIp"), "10.1.2.3") << mode;
    }

    // A password typed in replaces it.
    put(file);
    settings::SettingsValues values = exitValues();
    // A non-empty password overrides the flag: it is protected and stored in place of the
    // unreadable value.
    values.passwordUnreadable = true;
    ASSERT_TRUE(settings::writeSettings(path(), values, 0));
    EXPECT_EQ(settings::readConnection(path()).password, "s3cret pass");
}

TEST_F(SettingsFile, ReadablePasswordsAreNotUnreadable)
{
    // No file, an empty value, a clear value and a sealed empty string all count as readable
    // passwords.
    for (const QByteArray& file :
        { QByteArray(), QByteArray("[Init Data]\nPassword=\n"), QByteArray("[Init Data]\nPassword=clear\n"),
            "[Init Data]\nPassword=" + platform::secretbox::protect("").value().toUtf8() + "\n" }) {
        put(file);
        EXPECT_FALSE(settings::readConnection(path()).passwordUnreadable) << file.constData();
    }
}

// Modes 2 and 3 write HostIp and Password but leave FileSystemRootDir, Drive, ImageGeneration and
// ImageFileName exactly as they were stored.
TEST_F(SettingsFile, ModesTwoAndThreeLeaveFolderAndImageKeys)
{
    const QByteArray original = "[Init Data]\nHostIp=1.1.1.1\nPassword=old\nFileSystemRootDir=/keep/root\n"
                                "Drive=1\nImageGeneration=1\nImageFileName=/keep/image.bin\n";
    for (int mode : { 2, 3 }) {
        put(original);
        ASSERT_TRUE(settings::writeSettings(path(), exitValues(), mode));
        EXPECT_EQ(stored("HostIp"), "10.1.2.3");
        EXPECT_TRUE(stored("Password").startsWith("zvp1:"));
        EXPECT_EQ(stored("FileSystemRootDir"), "/keep/root");
        EXPECT_EQ(stored("Drive"), "1");
        EXPECT_EQ(stored("ImageGeneration"), "1");
        EXPECT_EQ(stored("ImageFileName"), "/keep/image.bin");
    }
}

// A write edits the file in place. Comments and other sections keep their order, and existing keys
// keep their lines with new values. Keys the section lacks are added at its end, Password first
// and FileSystemRootDir last.
TEST_F(SettingsFile, OtherSectionsAndCommentsSurviveTheWrite)
{
    put("; written by hand\n"
        "[Device]\n"
        "Serial=A-17\n"
        "\n"
        "[Init Data]\n"
        "; the device's address\n"
        "HostIp=1.1.1.1\n"
        "Extra=kept\n");
    ASSERT_TRUE(settings::writeSettings(path(), exitValues(), 1));
    const QByteArray text = contents();
    EXPECT_TRUE(text.startsWith("; written by hand\n[Device]\nSerial=A-17\n\n[Init Data]\n"
                                "; the device's address\nHostIp=10.1.2.3\nExtra=kept\nPassword=zvp1:"))
        << text.constData();
    EXPECT_TRUE(
        text.endsWith("ImageGeneration=1\nImageFileName=/images/web.bin\nFileSystemRootDir=/srv/pages\n"))
        << text.constData();
}

// When the folder does not exist, writeSettings returns false and creates neither the folder nor
// the file.
TEST_F(SettingsFile, UnwritableFolderIsNotAnError)
{
    const QString missing = m_dir.filePath("gone/RedaVire.ini");
    EXPECT_FALSE(settings::writeSettings(missing, exitValues(), 0));
    EXPECT_FALSE(QFileInfo::exists(missing));
}
