#include "Application.h"

#include "MessageBoxes.h"

#include <exception>

namespace platform {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        return false;
    }
}

void showCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        messageBoxes().showException(QString::fromUtf8(error.what()));
    } catch (...) {
        messageBoxes().showException(QString());
    }
}

} // namespace platform
