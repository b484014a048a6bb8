#pragma once

#include <QByteArray>
#include <QString>

// What the upload engine needs of the main window: the values it reads from the
// controls and the displays it writes. The window forwards each call to its
// widget; tests record them.
class TransferView {
public:
    virtual ~TransferView() = default;

    // The device's address as typed (edHost), read afresh at each use.
    virtual QString hostText() const = 0;
    // The password (edPassword) in the narrow code page, read afresh at each use.
    virtual QByteArray passwordBytes() const = 0;
    // The drive the upload targets: 2 in the e-mail configuration mode, else the
    // drive box's selected index.
    virtual int driveIndex() const = 0;
    // The language manager's lookup: the current language's text, else the default.
    virtual QString GetText(const char* defaultText, const char* section, const char* key) const = 0;

    virtual void setProgressCaption(const QString& text) = 0; // lbProgress
    virtual void setTimeoutCaption(const QString& text) = 0; // lbTmoCnt
    virtual void setProgressPosition(int percent) = 0; // pbProgress, 0 to 100
    // The progress at an acknowledged block: the bar, then the label. It comes
    // at every block, so a window may draw it a little later, but always
    // before any other display of the transfer. caption is rewritten in place
    // for the next block: keep a copy, not the string.
    virtual void setBlockProgress(int percent, const QString& caption)
    {
        setProgressPosition(percent);
        setProgressCaption(caption);
    }
    virtual void setStatusText(const QString& text) = 0; // panel 1 of sbStatus
    // The status a received datagram sets. It may come many times a second, so
    // a window may draw it with the progress, after the latest progress and
    // before any other display.
    virtual void setReceiveStatus(const QString& text) { setStatusText(text); }
    virtual void setStartCaption(const QString& text) = 0; // btStart
    virtual void setExitEnabled(bool enabled) = 0; // miExit

    // Modal boxes: both run a nested event loop until closed, so datagrams and
    // timer expiries reach the engine while they are open.
    virtual void showMessage(const QString& text) = 0; // plain message
    virtual void warningBox(const QString& text) = 0; // warning box owned by the window
};
