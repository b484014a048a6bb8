// Building an image of a web tree against writing the same tree with tar (no
// compression), both reading from the page cache, and the appender's walk of a
// long chain. Prints the time ratio and the peak memory of one build in a fresh
// process. "--build-once" and "--append-once" run one call for
// bench/fsimage_memory.sh, which measures them with /usr/bin/time -v.
#include "ImageAppender.h"
#include "ImageBuilder.h"
#include "ImageFormat.h"

#include <benchmark/benchmark.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The User drive's capacity, as the program checks it.
constexpr uint32_t kUserDriveCapacity = 1792 * 1024;

class SilentReporter final : public fsimage::ImageReporter {
public:
    void showMessage(const std::string&) override { }
    void showBox(const std::string&, const std::string&, bool) override { }
};

struct Tree {
    std::string base; // holds root/, the image and the tar file
    std::string root;
    size_t files = 0;
    uint64_t bytes = 0;
};

Tree& tree()
{
    static Tree t;
    return t;
}

std::string imagePath(const std::string& root)
{
    return root + "/../fsdata.bin";
}

// About 2,000 files of 1-4 KB in nested folders, and a few of 200 KB.
void makeTree(Tree& t)
{
    char pattern[] = "/tmp/fsimage_bench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    t.base = made;
    t.root = t.base + "/web";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> smallSize(1024, 4096);
    std::uniform_int_distribution<int> byte(0, 255);
    auto writeFile = [&](const fs::path& path, size_t size) {
        fs::create_directories(path.parent_path());
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(byte(random));
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        ++t.files;
        t.bytes += size;
    };
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int f = 0; f < 20; ++f) {
                const fs::path folder
                    = fs::path(t.root) / ("dir" + std::to_string(a)) / ("sub" + std::to_string(b));
                writeFile(
                    folder / ("page" + std::to_string(f) + ".htm"), static_cast<size_t>(smallSize(random)));
            }
        }
    }
    for (int i = 0; i < 5; ++i)
        writeFile(fs::path(t.root) / "images" / ("photo" + std::to_string(i) + ".jpg"), 200 * 1024);
}

// Reads every file once so both contenders start from the page cache.
void warmCache(const Tree& t)
{
    std::vector<char> buffer(1 << 16);
    for (const auto& entry : fs::recursive_directory_iterator(t.root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }
}

// Runs a program and waits for it; returns its exit status, or -1.
int runProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_MakeFileSystemImage(benchmark::State& state)
{
    const Tree& t = tree();
    SilentReporter reporter;
    for (auto _ : state) {
        if (fsimage::MakeFileSystemImage(t.root, imagePath(t.root), 0, UINT32_MAX, reporter) != 0) {
            state.SkipWithError("the build failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(BM_MakeFileSystemImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarCreate(benchmark::State& state)
{
    const Tree& t = tree();
    const std::vector<std::string> command = { "tar", "-cf", t.base + "/tree.tar", "-C", t.root, "." };
    for (auto _ : state) {
        if (runProgram(command) != 0) {
            state.SkipWithError("tar failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(BM_TarCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

// An image whose chain is all 4-byte steps, as long as a chain in a 64 MB
// file can be: every step is one NextOffset field.
std::string makeStepChain(const std::string& path, uint32_t size)
{
    std::string bytes(size, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    std::memcpy(p, fsimage::kMagic, 4);
    fsimage::putUInt32(p + 4, size);
    uint32_t offset = fsimage::kHeaderSize;
    for (; offset + 8 <= size; offset += 4)
        fsimage::putUInt32(p + offset, offset + 4);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The list holds no pair, so each call walks the whole chain and rewrites only
// TotalLength: the image stays the same from one call to the next.
void BM_AppendAfterChainOf4ByteSteps(benchmark::State& state)
{
    const Tree& t = tree();
    const std::string image = makeStepChain(t.base + "/chain.bin", 64u << 20);
    const std::string list = t.base + "/empty.txt";
    std::ofstream(list).close();
    SilentReporter reporter;
    for (auto _ : state) {
        if (fsimage::AppendFilesToImage(image, list, kUserDriveCapacity, reporter) != (64 << 20)) {
            state.SkipWithError("the append failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
    std::remove(image.c_str());
}
BENCHMARK(BM_AppendAfterChainOf4ByteSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the console output and remembers each benchmark's time per iteration.
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool mean = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
            if (mean && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// The peak resident set of this process so far, in KB (VmHWM), or -1.
long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// One build in a fresh process, so the tree's making and the benchmark runs do
// not count; it prints its own figures.
int buildOnce(const char* root, uint32_t capacity)
{
    const long before = peakResidentKb();
    SilentReporter reporter;
    const int result = fsimage::MakeFileSystemImage(root, imagePath(root), 0, capacity, reporter);
    std::printf("peak memory of one build: %ld KB, %ld KB above the process's peak before it\n",
        peakResidentKb(), peakResidentKb() - before);
    return result;
}

// One append in a fresh process; prints the result and its own figures.
int appendOnce(const char* image, const char* list)
{
    const long before = peakResidentKb();
    SilentReporter reporter;
    const int64_t total = fsimage::AppendFilesToImage(image, list, kUserDriveCapacity, reporter);
    std::printf("append result %" PRId64 "; peak memory: %ld KB, %ld KB above the process's peak before it\n",
        total, peakResidentKb(), peakResidentKb() - before);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--build-once") == 0)
        return buildOnce(
            argv[2], argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : UINT32_MAX);
    if (argc == 4 && std::strcmp(argv[1], "--append-once") == 0)
        return appendOnce(argv[2], argv[3]);

    Tree& t = tree();
    makeTree(t);
    warmCache(t);
    std::printf("tree: %zu files, %" PRIu64 " KB\n", t.files, t.bytes / 1024);

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto build = reporter.times.find("BM_MakeFileSystemImage");
    const auto tar = reporter.times.find("BM_TarCreate");
    if (build != reporter.times.end() && tar != reporter.times.end() && tar->second > 0)
        std::printf("image build / tar -cf time ratio: %.2f\n", build->second / tar->second);
    std::fflush(stdout);
    if (runProgram({ argv[0], "--build-once", t.root }) != 0)
        std::printf("the build in a fresh process failed\n");
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(t.base, ignored);
    return 0;
}
