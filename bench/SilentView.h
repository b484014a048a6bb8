#pragma once

#include "TransferView.h"

// The main window for a benchmark of the upload: it shows nothing and keeps
// only the status, to tell a completed transfer.
class SilentView final : public TransferView {
public:
    QString hostText() const override { return host; }
    QByteArray passwordBytes() const override { return QByteArrayLiteral("bench"); }
    int driveIndex() const override { return 0; }
    QString GetText(const char* defaultText, const char*, const char*) const override
    {
        return QString::fromUtf8(defaultText);
    }
    void setProgressCaption(const QString&) override { }
    void setTimeoutCaption(const QString&) override { }
    void setProgressPosition(int) override { }
    void setStatusText(const QString& text) override { status = text; }
    void setStartCaption(const QString&) override { }
    void setExitEnabled(bool) override { }
    void showMessage(const QString&) override { }
    void warningBox(const QString&) override { }

    QString host = QStringLiteral("127.0.0.2");
    QString status;
};
