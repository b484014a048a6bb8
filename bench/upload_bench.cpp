// The engine alone, uploading one file to a device at an address and port
// (the benchmark's C stand-in), with the program's timer interval. Prints the
// blocks sent, the seconds from Start to the end, and the memory allocations
// the process made per block while the transfer ran (every malloc, calloc and
// realloc of the process, Qt's included).
//
// Usage: upload_bench ADDRESS PORT FILE
#include "SilentView.h"
#include "TransferEngine.h"
#include "TransferView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

std::atomic<long> allocations { 0 };

} // namespace

// Every allocation of the process goes through here and is counted.
extern "C" void* malloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: upload_bench ADDRESS PORT FILE\n");
        return 2;
    }
    SilentView view;
    view.host = QString::fromLocal8Bit(argv[1]);
    TransferEngine engine(view, 0, quint16(std::atoi(argv[2])), TransferEngine::kTimeoutInterval,
        TransferEngine::AnswerWait::OnSocket);
    auto source = std::make_unique<QFile>(QString::fromLocal8Bit(argv[3]));
    if (!engine.isBound() || !source->open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "upload_bench: cannot bind or open %s\n", argv[3]);
        return 2;
    }
    const long blocks = long(source->size() / 512 + 1);
    QElapsedTimer clock;
    clock.start();
    const long before = allocations.load();
    engine.BeginTransfer(std::move(source));
    while (engine.isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const long made = allocations.load() - before;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("blocks %ld seconds %.6f allocations_per_block %.2f status %s\n", blocks, seconds,
        double(made) / double(blocks), qPrintable(view.status));
    return view.status == QLatin1String("Process Done !") ? 0 : 1;
}
