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
    platform::Application application(argc, argv);
    std::unique_ptr<TfmMain> mainWindow;
    try {
        LanguageManager.Initialize(QStringLiteral("Mirelda"));
        platform::setApplicationTitle(QStringLiteral("Zorvane"));

        QStringList arguments = QCoreApplication::arguments();
        arguments.removeFirst();
        mainWindow = std::make_unique<TfmMain>(arguments);
        fmMain = mainWindow.get();
        runCreateHandler([] { fmMain->FormCreate(); });

        // The dialogs belong to the main window and go with it.
        fmAbout = new TfmAbout(fmMain);
        runCreateHandler([] { fmAbout->TntFormCreate(); });
        fmCompileOption = new TfmCompileOption(fmMain);
        runCreateHandler([] { fmCompileOption->FormCreate(); });

        if (!platform::terminateRequested()) {
            fmMain->show();
            QApplication::exec();
        }
    } catch (...) {
        platform::showCurrentException();
    }
    fmAbout = nullptr;
    fmCompileOption = nullptr;
    mainWindow.reset();
    fmMain = nullptr;
    return 0;
}
