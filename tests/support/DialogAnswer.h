#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// Stands in for the user at a modal dialog: once the dialog's exec() shows it,
// the action runs inside exec()'s event loop. A dialog the action leaves open
// is closed after a few seconds, so a test fails instead of hanging.
class DialogAnswer {
public:
    DialogAnswer(QDialog* dialog, std::function<void()> action)
        : m_dialog(dialog)
        , m_action(std::move(action))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(5);
    }

    // How often the dialog was seen open and answered.
    int timesShown() const { return m_timesShown; }
    bool forcedClose = false;

private:
    void tick()
    {
        if (!m_dialog->isVisible()) {
            m_answered = false;
            return;
        }
        if (!m_answered) {
            m_answered = true;
            ++m_timesShown;
            m_open.start();
            m_action();
        } else if (m_open.elapsed() > 5000) {
            forcedClose = true;
            m_dialog->done(-99);
        }
    }

    QDialog* m_dialog;
    std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_open;
    bool m_answered = false;
    int m_timesShown = 0;
};
