#pragma once

// Runs the current test again in a child process of this test program, under a
// wrapper command (a private mount namespace, another user), for what a test
// cannot do to its own process. The child sees childFolder() and takes its own
// branch of the test; its failures show in its output, which is this test's
// output, and fail this test.
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace childrun {

inline constexpr char kFolder[] = "ZORVANE_CHILD_FOLDER";

// The folder the parent handed over, in the child; empty in the parent.
inline std::string childFolder()
{
    const char* folder = std::getenv(kFolder);
    return folder ? folder : "";
}

// Another user than root, for a child: the files it is to own are given to it.
inline constexpr uid_t kNobody = 65534;
// A third user, who owns what the tests plant for the one who writes.
inline constexpr uid_t kOtherUser = 1000;

// The wrapper that runs a child as kNobody.
inline QStringList asNobody()
{
    return { QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
        QStringLiteral("--clear-groups") };
}

// Runs wrapper (followed by this test alone when thisTest) with childFolder()
// set to folder; its exit status, or -1 when it did not end by itself in time.
inline int runChild(QStringList wrapper, const QString& folder, bool thisTest = true)
{
    const QString program = wrapper.takeFirst();
    if (thisTest) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        wrapper << QCoreApplication::applicationFilePath()
                << QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kFolder, folder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(program, wrapper);
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// Runs check on a folder of its own as the user who runs the tests and, when
// that is root, again in a child that runs as kNobody. Before each, prepare
// readies the folder for that user (as root when the child follows). In the
// child only check runs, on the folder its parent readied.
inline void checkAsEachUser(const std::function<void(const std::string& folder, uid_t user)>& prepare,
    const std::function<void(const std::string& folder)>& check)
{
    const std::string child = childFolder();
    if (!child.empty()) {
        check(child);
        return;
    }
    const uid_t self = ::geteuid();
    for (const uid_t user : { self, kNobody }) {
        if (user == kNobody && self != 0)
            break;
        SCOPED_TRACE("as user " + std::to_string(user));
        QTemporaryDir folder;
        const std::string path = folder.path().toStdString();
        prepare(path, user);
        if (::testing::Test::HasFatalFailure())
            return;
        if (user == self)
            check(path);
        else
            EXPECT_EQ(runChild(asNobody(), folder.path()), 0) << "the child failed; see its output";
    }
}

// What runs the test program with the file-system stand-in (FileSystemQuirks.c)
// and the given quirks; nothing for none. AddressSanitizer would refuse to run
// with a library loaded before its own.
inline QStringList withQuirks(const QString& quirks)
{
    if (quirks.isEmpty())
        return {};
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    return { QStringLiteral("env"), QStringLiteral("LD_PRELOAD=" ZORVANE_QUIRKS_LIBRARY),
        QStringLiteral("ZORVANE_FS_QUIRKS=") + quirks,
        QStringLiteral("ASAN_OPTIONS=") + asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0" };
}

// Whether this process runs with the file-system stand-in.
inline bool quirksLoaded()
{
    return ::dlsym(RTLD_DEFAULT, "zorvane_fs_quirks_loaded") != nullptr;
}

// Runs this test again in a child with the file-system stand-in and the given
// quirks, on a new folder; its failures fail this test.
inline void runWithQuirks(const QString& quirks)
{
    QTemporaryDir folder;
    EXPECT_EQ(runChild(withQuirks(quirks), folder.path()), 0)
        << "the test failed with " << quirks.toStdString() << "; see its output";
}

// Runs this test again inside a private mount namespace with a tmpfs of sizeKb
// KB mounted on a new folder (unprivileged runners get the namespace through a
// user namespace where they are root), with the file-system stand-in where
// quirks are given. Empty once the child has run, its failures failing this
// test; otherwise why it could not run.
inline std::string runOnSmallDisk(int sizeKb, const QString& quirks = QString())
{
    QTemporaryDir folder;
    QStringList wrapper { QStringLiteral("unshare"), QStringLiteral("--mount"),
        QStringLiteral("--propagation"), QStringLiteral("private") };
    if (::geteuid() != 0)
        wrapper << QStringLiteral("--map-root-user");
    // A private folder, not the sticky one writable by all that a tmpfs is made as.
    const QString mount = QStringLiteral("mount -t tmpfs -o size=%1k,mode=0755 tmpfs \"$0\"").arg(sizeKb);
    if (runChild(wrapper + QStringList { "sh", "-c", mount, folder.path() }, folder.path(), false) != 0)
        return "this runner may not mount a tmpfs in a private mount namespace (unshare -m)";
    wrapper << "sh"
            << "-c" << mount + " && exec \"$@\"" << folder.path() << withQuirks(quirks);
    EXPECT_EQ(runChild(wrapper, folder.path()), 0) << "the test failed on the small disk; see its output";
    return std::string();
}

// Fills the file system that holds folder with the file "filler" until a write
// fails, as it does on a full disk.
inline void fillDisk(const std::string& folder)
{
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // Bounded: the test disks hold a few MB.
    int errorNumber = 0;
    for (int i = 0; i < 1 << 20 && errorNumber == 0; ++i) {
        if (::write(fd, block.data(), block.size()) < 0)
            errorNumber = errno;
    }
    ::close(fd);
    ASSERT_EQ(errorNumber, ENOSPC);
}

} // namespace childrun

// Runs the rest of the test on a tmpfs of sizeKb KB in a child process, with
// the file-system stand-in where quirks are given: in the parent the test ends
// here; in the child the string folder names the tmpfs.
#define RUN_ON_SMALL_DISK_WITH(sizeKb, quirks, folder)                                                       \
    const std::string folder = childrun::childFolder();                                                      \
    if (folder.empty()) {                                                                                    \
        const std::string skipReason = childrun::runOnSmallDisk(sizeKb, quirks);                             \
        if (!skipReason.empty())                                                                             \
            GTEST_SKIP() << skipReason;                                                                      \
        return;                                                                                              \
    }                                                                                                        \
    ASSERT_TRUE(QString(quirks).isEmpty() || childrun::quirksLoaded()) << "the stand-in did not load"

#define RUN_ON_SMALL_DISK(sizeKb, folder) RUN_ON_SMALL_DISK_WITH(sizeKb, QString(), folder)

// Runs the rest of the test in a child process with the file-system stand-in
// and the given quirks: in the parent the test ends here; in the child the
// string folder names a new folder.
#define RUN_WITH_QUIRKS(quirks, folder)                                                                      \
    const std::string folder = childrun::childFolder();                                                      \
    if (folder.empty()) {                                                                                    \
        childrun::runWithQuirks(quirks);                                                                     \
        return;                                                                                              \
    }                                                                                                        \
    ASSERT_TRUE(childrun::quirksLoaded()) << "the stand-in did not load"
