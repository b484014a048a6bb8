#include "Program.h"

#include "Application.h"
#include "MessageBoxes.h"
#include "U_about.h"
#include "U_compileoption.h"
#include "U_main.h"
#include "Vexlar_unicode.h"

#include <memory>

namespace {

// A create handler's failure is shown and the rest of it skipped; the window
// still comes up as far as it was set up.
template <class Handler> void runCreateHandler(Handler handler)
{
    try {
        handler();
    } catch (...) {
        platform::showCurrentException();
    }
}

} // namespace

int runProgram(int argc, char** argv)
{
    // The window is small and its progress is redrawn many times a second. On
    // X11 with shared memory each redraw of a place still being shown first
    // waits for the display server to let go of it, a round trip that would
    // hold the upload; sending the few changed pixels costs less.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    platform::Application application(argc, argv);
    std::unique_ptr<TfmMain> mainWindow;
    try {
        LanguageManager.Initialize(QStringLiteral("Mirelda"));
        platform::setApplicationTitle(QStringLiteral("Zorvane"));

        QStringList arguments = QCoreApplication::arguments();
        arguments.removeFirst();
        // The application has taken its own options out of argv, so the rest
        // are these arguments as bytes. Their text names another file where
        // they are not UTF-8.
        QByteArrayList nativeArguments;
        for (int i = 1; i < argc; ++i)
            nativeArguments.append(QByteArray(argv[i]));
        mainWindow = std::make_unique<TfmMain>(arguments, nativeArguments);
        TfmMain* main = mainWindow.get();
        runCreateHandler([main] { main->FormCreate(); });

        TfmAbout* about = main->createAboutDialog();
        runCreateHandler([about] { about->TntFormCreate(); });
        TfmCompileOption* compileOption = main->createCompileOptionDialog();
        runCreateHandler([compileOption] { compileOption->FormCreate(); });

        if (!platform::terminateRequested()) {
            main->show();
            QApplication::exec();
        }
    } catch (...) {
        platform::showCurrentException();
    }
    mainWindow.reset();
    return 0;
}
