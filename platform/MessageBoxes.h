#pragma once

#include <QString>

class QWidget;

namespace platform {

enum class BoxIcon { None, Information, Warning, Error };

// Every message box of the program goes through this interface, so tests can
// put a recorder in place of the real boxes.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    // A plain message: the application's title as caption, no icon, one OK button.
    virtual void showMessage(const QString& text) = 0;
    // A warning box owned by a window: empty caption, warning icon, one OK button.
    virtual void warningBox(QWidget* owner, const QString& text) = 0;
    // The application's own box with a caption of the caller's and an optional icon.
    virtual void titledBox(const QString& text, const QString& caption, BoxIcon icon) = 0;
    // A box with a caption of the caller's, owned by a window. Without a
    // window of its own it is the application's titled box.
    virtual void ownedBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon)
    {
        (void)owner;
        titledBox(text, caption, icon);
    }
    // An error that reached the application: its message, the title, the error icon.
    virtual void showException(const QString& message) = 0;
};

// The boxes in use; real message boxes unless a test installed its own.
MessageBoxes& messageBoxes();
// Installs boxes (not owned); nullptr restores the real ones.
void setMessageBoxes(MessageBoxes* boxes);

// The application's title: the caption of plain messages and exception boxes.
// Kept apart from Qt's display name, which the window system would add to every
// window caption.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// The text an exception box shows: the message with a '.' added when its last
// character sorts after '.'.
QString exceptionBoxText(const QString& message);

} // namespace platform
