#pragma once

#include <QString>
#include <optional>

// The program's settings file "RedaVire.ini" in the program's folder, section
// "Init Data": read while the main window is created, written when it is
// destroyed. Other sections and keys of the file are left as they are.
namespace settings {

inline constexpr char kFileName[] = "RedaVire.ini";

// Read first, in every mode: "HostIp" and "Password".
struct Connection {
    QString hostIp; // default "192.168.2.33"
    QString password; // turned back from its protected form; empty when that fails
    // A protected password is stored that could not be turned back (its key is
    // lost or replaced): the write keeps it while no new password is given.
    bool passwordUnreadable = false;
};
Connection readConnection(const QString& settingsPath);

// Read once the operating mode is known: the keys it reads; the others stay none.
// Mode 1 applies them in the order drive, imageFileChecked, fileSystemRoot, imagePath.
struct ModeSettings {
    std::optional<int> drive; // mode 1: "Drive", always 0 or 1
    std::optional<bool> imageFileChecked; // mode 1: "ImageGeneration" is 0
    std::optional<QString> fileSystemRoot; // modes 0 and 1: "FileSystemRootDir", default "/"
    std::optional<QString> imagePath; // mode 1: "ImageFileName", default "/"
};
ModeSettings readModeSettings(const QString& settingsPath, int operatingMode);

// What FormDestroy writes: the texts of edHost and edPassword, the state of
// cbImageFile, ImagePath and FileSystemRoot.
struct SettingsValues {
    QString hostIp;
    QString password;
    bool imageFileChecked = false;
    QString imagePath;
    QString fileSystemRoot;
    // From Connection: with an empty password the stored one stays as it is,
    // so restoring the key brings it back.
    bool passwordUnreadable = false;
};

// Writes "HostIp" and "Password" (only ever in protected form; an unreadable one
// is kept while the password is empty) in every mode, and
// in modes 0 and 1, where cbImageFile is shown, "ImageGeneration", "ImageFileName"
// and "FileSystemRootDir". "Drive" is never written. False when a write failed;
// the program does not report that.
bool writeSettings(const QString& settingsPath, const SettingsValues& values, int operatingMode);

} // namespace settings
