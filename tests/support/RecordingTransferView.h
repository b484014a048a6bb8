#pragma once

#include "TransferView.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

// Plays the main window for the upload engine: answers with the values a test
// set and records every display. A test may hook the boxes to act while one
// would be open (the real boxes run a nested event loop there).
class RecordingTransferView final : public TransferView {
public:
    struct Box {
        enum Kind { Plain, Warning } kind;
        QString text;
        bool operator==(const Box&) const = default;
    };

    QString host = QStringLiteral("127.0.0.2");
    QByteArray password;
    int drive = 0;
    QMap<QString, QString> translations; // by key; missing keys give the default

    QStringList progressCaptions;
    QStringList timeoutCaptions;
    QList<int> progressPositions;
    QStringList statusTexts;
    QStringList startCaptions;
    QList<bool> exitEnabled;
    QList<Box> boxes;
    mutable QStringList lookedUpSections;
    std::function<void(const Box&)> whileOpen;

    QString progressCaption() const { return progressCaptions.value(progressCaptions.size() - 1); }
    QString status() const { return statusTexts.value(statusTexts.size() - 1); }
    int progressPosition() const { return progressPositions.value(progressPositions.size() - 1, -1); }

    QString hostText() const override { return host; }
    QByteArray passwordBytes() const override { return password; }
    int driveIndex() const override { return drive; }
    QString GetText(const char* defaultText, const char* section, const char* key) const override
    {
        lookedUpSections << QString::fromUtf8(section);
        return translations.value(QString::fromUtf8(key), QString::fromUtf8(defaultText));
    }

    void setProgressCaption(const QString& text) override { progressCaptions << text; }
    void setTimeoutCaption(const QString& text) override { timeoutCaptions << text; }
    void setProgressPosition(int percent) override { progressPositions << percent; }
    void setStatusText(const QString& text) override { statusTexts << text; }
    void setStartCaption(const QString& text) override { startCaptions << text; }
    void setExitEnabled(bool enabled) override { exitEnabled << enabled; }
    void showMessage(const QString& text) override { open({ Box::Plain, text }); }
    void warningBox(const QString& text) override { open({ Box::Warning, text }); }

private:
    void open(const Box& box)
    {
        boxes << box;
        if (whileOpen)
            whileOpen(box);
    }
};
