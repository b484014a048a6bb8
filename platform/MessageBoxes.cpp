/*
 * Shows the program's modal message boxes through a replaceable MessageBoxes object.
 * messageBoxes() returns the one installed with setMessageBoxes or, while none is installed, a
 * single static RealMessageBoxes. Each real method chooses an owner window (the active window when
 * the caller gives none), a caption (the stored application title, an empty one or the caller's)
 * and an icon, then hands them to runBox. The title lives in a function-local static that
 * setApplicationTitle replaces.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

namespace {

QMessageBox::Icon qtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Warning:
        return QMessageBox::Warning;
    case BoxIcon::Error:
        return QMessageBox::Critical;
    case BoxIcon::None:
        break;
    }
    // BoxIcon::None leaves the switch by break, so it gets NoIcon here.
    return QMessageBox::NoIcon;
}

// Runs a modal box with one OK button; exec() keeps the event loop running, so
// datagrams and timers are served while the box is open.
void runBox(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon)
{
    QMessageBox box(qtIcon(icon), caption, text, QMessageBox::Ok, owner);
    // Texts come from files and devices: never interpret them as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

class RealMessageBoxes final : public MessageBoxes {
public:
    void showMessage(const QString& text) override
    {
        // The active window may be null when no window of the application is active; the box then
        // has no owner.
        runBox(QApplication::activeWindow(), applicationTitle(), text, BoxIcon::None);
    }
    void warningBox(QWidget* owner, const QString& text) override
    {
        runBox(owner, QString(), text, BoxIcon::Warning);
    }
    void titledBox(const QString& text, const QString& caption, BoxIcon icon) override
    {
        runBox(QApplication::activeWindow(), caption, text, icon);
    }
    void ownedBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override
    {
        runBox(owner, caption, text, icon);
    }
    void showException(const QString& message) override
    {
        runBox(QApplication::activeWindow(), applicationTitle(), exceptionBoxText(message), BoxIcon::Error);
    }
};

RealMessageBoxes& realBoxes()
{
    // Made on first use and used only while no other boxes are installed.
    static RealMessageBoxes boxes;
    return boxes;
}

MessageBoxes*& installedBoxes()
{
    // Holds only a pointer: the caller keeps the installed boxes alive until it installs others or
    // nullptr.
    static MessageBoxes* boxes = nullptr;
    return boxes;
}

QString& titleStorage()
{
    // Empty until setApplicationTitle runs, so plain and exception boxes shown before then have an
    // empty caption.
    static QString title;
    return title;
}

} // namespace

QString applicationTitle()
{
    return titleStorage();
}

void setApplicationTitle(const QString& title)
{
    titleStorage() = title;
}

MessageBoxes& messageBoxes()
{
    MessageBoxes* boxes = installedBoxes();
    return boxes ? *boxes : realBoxes();
}

void setMessageBoxes(MessageBoxes* boxes)
{
    installedBoxes() = boxes;
}

QString exceptionBoxText(const QString& message)
{
    // Examples: "Failed" ends in 'd', which sorts after '.', so it becomes "Failed."; "Done!" ends
    // in '!', which sorts before '.', so it stays as it is, and so does "...".
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

} // namespace platform
