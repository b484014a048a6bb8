// What a whole-file write costs where the file has a second hard link, so it
// goes into the file itself, against the same write replaced by a rename. One
// case per run; it prints the seconds on stdout, details on stderr:
//   settings          a settings save: 8 profile writes, each changing one
//                     value of a 20 KB file that has a second link; the
//                     median of --saves saves (default 21)
//   settings-rename   the same without the second link
//   copy200           a copy of a 200 MiB file onto a 200 MiB file that has a
//                     second link
//   copy200-rename    the same onto a file without one
// The files go in a fresh folder made inside the folder given (default /tmp,
// or /var/tmp where /tmp is a tmpfs), removed at the end. Each run checks that
// its writes went the way the case says (the inode kept or not).
//   InPlaceWrite_bench CASE [FOLDER] [--saves N]
#include "FileReplace.h"
#include "ProfileFile.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long kTmpfsMagic = 0x01021994UL;
constexpr off_t kCopyBytes = 200LL << 20;
constexpr int kWritesPerSave = 8;
constexpr int kMaxSaves = 100;

// Thrown, so that the scratch folder goes too.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

bool isTmpfs(const char* path)
{
    struct statfs info;
    return ::statfs(path, &info) == 0 && static_cast<unsigned long>(info.f_type) == kTmpfsMagic;
}

// A folder of our own inside parent; removed with the object.
class Scratch {
public:
    explicit Scratch(std::string parent)
    {
        if (parent.empty())
            parent = isTmpfs("/tmp") ? "/var/tmp" : "/tmp";
        // A tmpfs would time memory copies, not the disk.
        if (isTmpfs(parent.c_str()))
            fail(parent + " is a tmpfs: give a folder on a disk");
        std::string pattern = parent + "/inplace_bench.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fail("mkdtemp in " + parent + ": " + std::strerror(errno));
        folder = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const char* name) const { return folder + "/" + name; }

    std::string folder;
};

// Flushes what the preparation left dirty, so the timed part pays only for its own writes.
void settleDisk(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0)
        fail("syncfs " + folder);
    ::close(fd);
}

// size bytes that no file system can share or compress away, different per seed.
void writeFile(const std::string& path, off_t size, uint64_t seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("create " + path);
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint64_t> chunk(kChunk / sizeof(uint64_t));
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (off_t done = 0; done < size;) {
        for (auto& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const size_t want = static_cast<size_t>(std::min<off_t>(size - done, kChunk));
        if (::write(fd, chunk.data(), want) != static_cast<ssize_t>(want))
            fail("write " + path);
        done += static_cast<off_t>(want);
    }
    if (::fsync(fd) != 0)
        fail("fsync " + path);
    ::close(fd);
}

// A settings file of about 20 KB, as the program's own: a few sections of
// short keys.
void writeProfile(const std::string& path)
{
    std::string text;
    for (int section = 0; text.size() < 20 * 1024; ++section) {
        text += "[Section" + std::to_string(section) + "]\r\n";
        for (int key = 0; key < 25; ++key)
            text += "Key" + std::to_string(key) + "=Some value of a setting number " + std::to_string(key)
                + "\r\n";
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())
        || ::fsync(fd) != 0)
        fail("write " + path);
    ::close(fd);
}

struct stat statOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        fail("stat " + path);
    return info;
}

// Fails the run unless the write went the way the case measures.
void checkPath(const std::string& path, ino_t before, bool inPlace)
{
    const struct stat after = statOf(path);
    if (inPlace && (after.st_ino != before || after.st_nlink != 2))
        fail(path + " was not written in place");
    if (!inPlace && after.st_ino == before)
        fail(path + " kept its inode: not replaced by a rename");
}

// Nothing but the files the case made may stay: no temporary, journal or old bytes.
void checkNoLeftovers(const Scratch& scratch, size_t expected)
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(scratch.folder)) {
        (void)entry;
        ++count;
    }
    if (count != expected)
        fail("the folder holds " + std::to_string(count) + " files, not " + std::to_string(expected));
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double settingsCase(const Scratch& scratch, bool inPlace, int saves)
{
    const std::string path = scratch.path("settings.ini");
    writeProfile(path);
    if (inPlace && ::link(path.c_str(), scratch.path("settings-link.ini").c_str()) != 0)
        fail("link");
    settleDisk(scratch.folder);
    const QString file = QString::fromStdString(path);
    std::vector<double> times;
    for (int save = 0; save < saves; ++save) {
        double seconds = 0;
        for (int i = 0; i < kWritesPerSave; ++i) {
            // Checked write by write: ext4 may give a later temporary the
            // inode number a rename freed.
            const ino_t inode = statOf(path).st_ino;
            const auto start = std::chrono::steady_clock::now();
            // A value new each time, so every call rewrites the file.
            if (!platform::profile::writeString(file, QString("Section%1").arg(i),
                    QString("Key%1").arg(i * 3), QString("value %1 of save %2").arg(i).arg(save)))
                fail("writeString failed");
            seconds += secondsSince(start);
            checkPath(path, inode, inPlace);
        }
        times.push_back(seconds);
    }
    checkNoLeftovers(scratch, inPlace ? 2 : 1);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double copyCase(const Scratch& scratch, bool inPlace)
{
    const std::string source = scratch.path("source.bin");
    const std::string target = scratch.path("target.bin");
    writeFile(source, kCopyBytes, 1);
    writeFile(target, kCopyBytes, 2);
    if (inPlace && ::link(target.c_str(), scratch.path("target-link.bin").c_str()) != 0)
        fail("link");
    settleDisk(scratch.folder);
    const ino_t inode = statOf(target).st_ino;
    const auto start = std::chrono::steady_clock::now();
    if (!fileio::copyFileReplacing(source, target))
        fail(std::string("copyFileReplacing failed: ") + std::strerror(errno));
    const double seconds = secondsSince(start);
    checkPath(target, inode, inPlace);
    checkNoLeftovers(scratch, inPlace ? 3 : 2);
    return seconds;
}

void usage()
{
    std::fprintf(stderr,
        "usage: InPlaceWrite_bench settings|settings-rename|copy200|copy200-rename [FOLDER] [--saves N]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::string kase;
    std::string parent;
    int saves = 21;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--saves" && i + 1 < argc) {
            saves = std::atoi(argv[++i]);
            if (saves < 1 || saves > kMaxSaves)
                usage();
        } else if (kase.empty()) {
            kase = arg;
        } else if (parent.empty()) {
            parent = arg;
        } else {
            usage();
        }
    }
    const bool settings = kase == "settings" || kase == "settings-rename";
    if (!settings && kase != "copy200" && kase != "copy200-rename")
        usage();
    const bool inPlace = kase == "settings" || kase == "copy200";
    double seconds = 0;
    try {
        const Scratch scratch(parent);
        struct statfs info;
        if (::statfs(scratch.folder.c_str(), &info) == 0)
            std::fprintf(stderr, "%s in %s (file system magic 0x%lx)\n", kase.c_str(), scratch.folder.c_str(),
                static_cast<unsigned long>(info.f_type));
        seconds = settings ? settingsCase(scratch, inPlace, saves) : copyCase(scratch, inPlace);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "InPlaceWrite_bench: %s\n", error.what());
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}
