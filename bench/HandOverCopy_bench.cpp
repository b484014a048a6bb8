// The hand-over's copy of the image and its unscrambling, on a sparse image of
// the given size. The copy and the key stream go in fixed-size chunks, so the
// peak memory stays the same for any image size; "--once <MiB>" runs it once in
// this process and prints the peak, for /usr/bin/time -v or a look by hand:
//   HandOverCopy_bench --once 2048
#include "FileReplace.h"
#include "FileScrambler.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder with a sparse handed-over image of the given size; gone with the object.
class Scratch {
public:
    explicit Scratch(long long mebibytes)
    {
        char pattern[] = "/tmp/handover_bench.XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        folder = pattern;
        image = folder + "/image.bin";
        copy = folder + "/tmpRom.bin";
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(mebibytes) << 20) != 0) {
            std::perror("image");
            std::exit(1);
        }
        ::close(fd);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool handOverCopy() const { return fileio::copyFileReplacing(image, copy) && ScrambleFile(copy); }

    std::string folder;
    std::string image;
    std::string copy;
};

// The peak resident set of this process so far, in KB.
long peakResidentKb()
{
    struct rusage usage { };
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

void BM_HandOverCopy(benchmark::State& state)
{
    const Scratch scratch(state.range(0));
    for (auto _ : state) {
        if (!scratch.handOverCopy())
            state.SkipWithError("the copy failed");
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_HandOverCopy)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        const long long mebibytes = std::atoll(argv[2]);
        const Scratch scratch(mebibytes);
        const long before = peakResidentKb();
        const bool done = scratch.handOverCopy();
        std::printf("copy and unscramble of a %lld MiB image: %s, peak memory %ld KB (%ld KB before)\n",
            mebibytes, done ? "done" : "failed", peakResidentKb(), before);
        return done ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
