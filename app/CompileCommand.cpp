// The Compile Image command: builds the image of the source folder without
// sending it, and in the second compile mode a scrambled copy next to the
// program.
#include "U_main.h"

#include "ImageBuilder.h"
#include "MessageBoxes.h"
#include "ProgramFolder.h"
#include "ScrambledCopy.h"
#include "TransferEngine.h"
#include "U_compileoption.h"

#include <QFile>
#include <QLineEdit>
#include <sys/stat.h>

namespace {

// Compile mode 1: the image without config.xml and login.xml, plus "Web.img".
constexpr int kQuilboImage = 1;

// True while the upload sends the file at path. Rebuilding that file in place
// would change the bytes under the running transfer.
bool uploadSends(const TransferEngine& engine, const std::string& path)
{
    const QFile* sent = engine.state().SourceStream.get();
    if (!engine.isRunning() || !sent)
        return false;
    struct stat sentInfo;
    struct stat builtInfo;
    return ::fstat(sent->handle(), &sentInfo) == 0 && ::stat(path.c_str(), &builtInfo) == 0
        && sentInfo.st_dev == builtInfo.st_dev && sentInfo.st_ino == builtInfo.st_ino;
}

} // namespace

void TfmMain::btCompileClick()
{
    int compileMode = 0;
    if (OperatingMode != kModeNormal)
        compileMode = m_compileOption ? SelectCompileMode(m_compileOption) : -1;
    if (compileMode < 0)
        return;

    setStatusText(fmMainText("File System Process ...", "FileProcess"));
    const std::string output = QFile::encodeName(builtImagePath()).toStdString();
    bool done = false;
    if (!uploadSends(*m_engine, output))
        done = buildImage(compileMode == kQuilboImage ? 1 : 0) == fsimage::BuildSucceeded;
    // A copy that cannot be made fails the command like the build, and an
    // older "Web.img" stays as it was.
    if (done && compileMode == kQuilboImage) {
        const QString copy = platform::programFolder() + QStringLiteral("Web.img");
        done = WriteScrambledCopy(output, QFile::encodeName(copy).toStdString());
    }
    if (!done) {
        platform::messageBoxes().warningBox(
            this, fmMainText("Error occured while process file system!!", "ErrProcess"));
        setStatusText(fmMainText("Error occured ", "Error"));
        return;
    }
    setStatusText(fmMainText("Process OK", "Ok"));
}
