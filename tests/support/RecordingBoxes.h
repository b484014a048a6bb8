#pragma once

#include "MessageBoxes.h"

#include <QString>
#include <QStringList>
#include <functional>

// Records every box instead of showing it. A test may hook a box to act while it
// would be open (the real boxes run a nested event loop there).
class RecordingBoxes final : public platform::MessageBoxes {
public:
    struct Box {
        enum Kind { Plain, Warning, Titled, Exception } kind;
        QString text;
        QString caption;
        platform::BoxIcon icon;
    };

    RecordingBoxes() { platform::setMessageBoxes(this); }
    ~RecordingBoxes() override { platform::setMessageBoxes(nullptr); }

    void showMessage(const QString& text) override
    {
        record({ Box::Plain, text, QString(), platform::BoxIcon::None });
    }
    void warningBox(QWidget*, const QString& text) override
    {
        record({ Box::Warning, text, QString(), platform::BoxIcon::Warning });
    }
    void titledBox(const QString& text, const QString& caption, platform::BoxIcon icon) override
    {
        record({ Box::Titled, text, caption, icon });
    }
    void showException(const QString& message) override
    {
        record({ Box::Exception, message, QString(), platform::BoxIcon::Error });
    }

    QStringList texts() const
    {
        QStringList result;
        for (const Box& box : boxes)
            result << box.text;
        return result;
    }

    QList<Box> boxes;
    std::function<void(const Box&)> whileOpen;

private:
    void record(const Box& box)
    {
        boxes.append(box);
        if (whileOpen)
            whileOpen(box);
    }
};
