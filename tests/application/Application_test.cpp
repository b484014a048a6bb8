// The application object and the program's entry, each with an application of
// its own: this test program makes none of its own in main.
#include "Application.h"
#include "Program.h"
#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "StoredSetting.h"
#include "TestEnvironment.h"
#include "TestFolder.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

constexpr int kWaitMs = 20000;

TEST(Application, ExceptionFromAHandlerIsShownAndTheLoopGoesOn)
{
    int argc = 1;
    char name[] = "application_tests";
    char* argv[] = { name, nullptr };
    platform::Application application(argc, argv);
    RecordingBoxes boxes;

    QEventLoop loop;
    bool handledAfter = false;
    bool timedOut = false;
    QTimer::singleShot(0, &loop, [] { throw std::runtime_error("Disk full"); });
    // Queued behind the throwing handler: it runs only when the loop went on.
    QTimer::singleShot(0, &loop, [&] {
        handledAfter = true;
        loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();

    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(handledAfter);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].kind, RecordingBoxes::Box::Exception);
    EXPECT_EQ(boxes.boxes[0].text, "Disk full");
}

QString exitHost;

// Runs once the program's application exists: types a host and chooses File > Exit.
void exitThroughTheMenu()
{
    if (exitHost.isEmpty())
        return; // an application of another test
    QTimer::singleShot(0, qApp, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() != "fmMain" || !window->isVisible())
                continue;
            window->findChild<QLineEdit*>("edHost")->setText(exitHost);
            window->findChild<QAction*>("miExit")->trigger();
            return;
        }
        QCoreApplication::exit(1); // no main window: the test fails on the missing settings
    });
}

TEST(Program, FileExitEndsTheProgramAndWritesTheSettings)
{
    TestFolder program;
    platform::setProgramFolderForTesting(program.path());
    RecordingBoxes boxes; // the missing language files' box
    exitHost = "127.0.0.7";
    qAddPreRoutine(exitThroughTheMenu);
    int argc = 1;
    char name[] = "zorvane";
    char* argv[] = { name, nullptr };
    EXPECT_EQ(runProgram(argc, argv), 0);
    exitHost.clear();
    platform::setProgramFolderForTesting(QString());
    EXPECT_EQ(storedValue(program.read("RedaVire.ini"), "HostIp"), "127.0.0.7");
}

// Qt's text of an argument that is not UTF-8 names another file; the hand-over
// takes the bytes it was given, so a look-alike of a missing image is not taken.
TEST(Program, HandOverTakesItsArgumentsAsTheirBytes)
{
    TestFolder program;
    platform::setProgramFolderForTesting(program.path());
    program.write("Language.mnu", "[1]\nLocaleID=1033\n1=English\n");
    program.write("language.1", "[StringTable]\n");
    TestFolder work;
    work.write("web\uFFFD.img", "the look-alike");
    QByteArray list = QFile::encodeName(work.write("list.txt", ""));
    QByteArray image = QFile::encodeName(work.path()) + "web\xFF.img";
    RecordingBoxes boxes;

    int argc = 4;
    char name[] = "zorvane";
    char sys[] = "/sys";
    char* argv[] = { name, sys, image.data(), list.data(), nullptr };
    EXPECT_EQ(runProgram(argc, argv), 0);
    platform::clearTerminateRequestForTesting();
    platform::setProgramFolderForTesting(QString());

    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "File <<" + work.path() + "web\\xFF.img>> not found !");
    EXPECT_FALSE(QFileInfo::exists(work.file("tmpRom.bin")));
}

} // namespace

int main(int argc, char** argv)
{
    setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
