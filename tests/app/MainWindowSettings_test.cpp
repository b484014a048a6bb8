/*
 * Tests how the main window reads its settings file in the program folder when created and writes
 * it when destroyed. Each test builds a window through create, which sets up the language manager
 * first, and destroying the window is what writes the file, so the file is read only after a
 * reset. Passwords are written only in protected form and shown again when read back with the key
 * file present. Email mode leaves the source keys and other sections of the file as they were.
 */
#include "MainWindowControls.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "SecretBox.h"
#include "StoredSetting.h"
#include "TestFolder.h"
#include "U_main.h"
#include "Vexlar_unicode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The window reads the settings while it is created and writes them when it goes.
class MainWindowSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setProgramFolderForTesting(folder.path()); }
    void TearDown() override { platform::setProgramFolderForTesting(QString()); }

    std::unique_ptr<TfmMain> create(const QStringList& arguments)
    {
        LanguageManager.Initialize(QStringLiteral("MainWindowSettingsTest"));
        auto window = std::make_unique<TfmMain>(arguments, EngineSettings { 0, 69, 1000 });
        window->FormCreate();
        return window;
    }

    // The settings file as written into the test's program folder.
    QByteArray settingsText() const { return folder.read("RedaVire.ini"); }

    TestFolder folder;
    RecordingBoxes boxes;
};

TEST_F(MainWindowSettingsTest, FirstRunShowsDefaultsAndWritesTheFileAtExit)
{
    auto window = create({ "/sys" });
    EXPECT_EQ(controls(*window).edHost->text(), "192.168.2.33");
    EXPECT_EQ(controls(*window).edPassword->text(), "");
    EXPECT_EQ(controls(*window).cbDrive->currentIndex(), 0);
    EXPECT_TRUE(controls(*window).cbImageFile->isChecked());
    EXPECT_EQ(window->imagePath(), "/");
    EXPECT_EQ(window->fileSystemRoot(), "/");
    // The image box is checked, so the edit box shows the image path.
    EXPECT_EQ(controls(*window).edRootDirectory->text(), "/");

    controls(*window).edHost->setText("127.0.0.2");
    controls(*window).edPassword->setText("s3cret");
    // Destroying the window writes the settings file.
    window.reset();

    const QByteArray text = settingsText();
    EXPECT_TRUE(text.contains("[Init Data]"));
    EXPECT_EQ(storedValue(text, "HostIp"), "127.0.0.2");
    EXPECT_EQ(storedValue(text, "ImageGeneration"), "0");
    // The password is not written in clear, and no Drive line is written on this run.
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(text.contains("Drive="));

    window = create({});
    // A second window reads the saved host and recovers the password from its protected form.
    EXPECT_EQ(controls(*window).edHost->text(), "127.0.0.2");
    EXPECT_EQ(controls(*window).edPassword->text(), "s3cret");
}

TEST_F(MainWindowSettingsTest, ModeOneTakesDriveAndImageChoiceAndClearPasswordIsProtectedOnExit)
{
    folder.write("RedaVire.ini",
        "[Init Data]\nHostIp=10.0.0.9\nPassword=clear\nDrive=1\nImageGeneration=1\n"
        "FileSystemRootDir=/srv/pages\nImageFileName=/srv/image.bin\n");
    auto window = create({ "/sys" });
    EXPECT_EQ(controls(*window).edPassword->text(), "clear");
    EXPECT_EQ(controls(*window).cbDrive->currentIndex(), 1);
    EXPECT_FALSE(controls(*window).cbImageFile->isChecked());
    EXPECT_EQ(controls(*window).edRootDirectory->text(), "/srv/pages");

    // A folder typed by hand is used but not remembered.
    controls(*window).edRootDirectory->setText("/typed");
    window.reset();
    const QByteArray text = settingsText();
    // On exit the clear password is replaced by its protected form.
    EXPECT_FALSE(text.contains("clear"));
    EXPECT_EQ(storedValue(text, "FileSystemRootDir"), "/srv/pages");
    EXPECT_EQ(storedValue(text, "ImageGeneration"), "1");
    EXPECT_EQ(storedValue(text, "Drive"), "1");
}

TEST_F(MainWindowSettingsTest, LostKeyKeepsTheStoredPasswordForWhenItComesBack)
{
    folder.write("RedaVire.ini",
        "[Init Data]\nPassword=" + platform::secretbox::protect("kept").value().toUtf8() + "\n");
    const QString keyPath = platform::secretbox::keyFilePath();
    QFile keyFile(keyPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    keyFile.close();
    ASSERT_TRUE(QFile::remove(keyPath));

    // Without its key the password cannot be shown; the window goes unchanged.
    auto window = create({});
    EXPECT_EQ(controls(*window).edPassword->text(), "");
    // Destroying this window must not overwrite the stored password it could not read.
    window.reset();

    // Once the key is back, so is the password.
    QFile::remove(keyPath); // any key made since then
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(key);
    keyFile.close();
    keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    window = create({});
    EXPECT_EQ(controls(*window).edPassword->text(), "kept");
}

TEST_F(MainWindowSettingsTest, EmailModeLeavesTheSourceKeysAlone)
{
    folder.write("RedaVire.ini",
        "[Init Data]\nFileSystemRootDir=/srv/pages\nImageGeneration=1\nImageFileName=/srv/image.bin\n"
        "[Other]\nkeep=me\n");
    auto window = create({ "/email" });
    // In email mode no source root is taken from the file.
    EXPECT_EQ(window->fileSystemRoot(), "");
    controls(*window).edHost->setText("127.0.0.3");
    window.reset();
    const QByteArray text = settingsText();
    EXPECT_EQ(storedValue(text, "HostIp"), "127.0.0.3");
    EXPECT_TRUE(
        text.contains("FileSystemRootDir=/srv/pages\nImageGeneration=1\nImageFileName=/srv/image.bin\n"));
    EXPECT_TRUE(text.contains("[Other]\nkeep=me"));
}

} // namespace
