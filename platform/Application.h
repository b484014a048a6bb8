#pragma once

#include <QApplication>

namespace platform {

// The application object. An exception that a handler lets escape is shown in
// the exception box and the event loop goes on: nothing is thrown across Qt.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Asks the event loop to end; when asked before the loop runs, the program ends
// without taking input.
void requestTerminate();
bool terminateRequested();
// Tests that end the program clear the request for the next one.
void clearTerminateRequestForTesting();

// Shows the exception in flight: a standard exception with its message, anything
// else with an empty one. Call only from inside a catch block.
void showCurrentException();

} // namespace platform
