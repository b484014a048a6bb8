/*
 * Delivers every Qt event through a handler that turns any escaping exception into the exception
 * box. It also keeps the program-wide termination request in a function-local static flag shared
 * by the three request functions.
 */
#include "Application.h"

#include "MessageBoxes.h"

#include <exception>

namespace platform {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{ }

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        return false;
    }
}

namespace {
bool& terminateFlag()
{
    static bool requested = false;
    return requested;
}
}

void requestTerminate()
{
    terminateFlag() = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool terminateRequested()
{
    return terminateFlag();
}

void clearTerminateRequestForTesting()
{
    terminateFlag() = false;
}

void showCurrentException()
{
    try {
        // Rethrowing the active exception lets the handlers sort it by type; called with no
        // exception in flight, throw; ends the program through std::terminate.
        throw;
    } catch (const std::exception& error) {
        messageBoxes().showException(QString::fromUtf8(error.what()));
    } catch (...) {
        messageBoxes().showException(QString());
    }
}

} // namespace platform
