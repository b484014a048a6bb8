// Speed of the upload over loopback: a whole transfer of the largest source
// (65,535 blocks) to the device stand-in, against the round trip of one
// 516-byte DATA packet and its 4-byte ACK, which bounds any stop-and-wait
// transfer. The stand-in runs in a thread of its own, as a device would.
#include "DeviceStandIn.h"
#include "SilentView.h"
#include "TransferEngine.h"
#include "TransferView.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// kBlocks is used only for the reported item and block counts; the data sent is the kSourceSize
// bytes of the file.
constexpr qint64 kSourceSize = TransferEngine::kMaxSourceSize;
constexpr int kBlocks = 65535;

// The stand-in on 127.0.0.2, answering from a thread with its own event loop.
class StandInThread {
public:
    StandInThread()
    {
        std::promise<quint16> port;
        std::future<quint16> bound = port.get_future();
        m_thread = std::thread([this, &port] {
            QEventLoop loop; // first: it gives the thread the dispatcher the sockets need
            // This is set before set_value, so once the constructor returns the destructor can
            // reach the loop. It points at a stack object that lives only while exec runs.
            m_loop = &loop;
            DeviceStandIn device;
            device.keepPackets = false;
            port.set_value(device.isBound() ? device.port() : 0);
            loop.exec();
        });
        m_port = bound.get();
    }
    ~StandInThread()
    {
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    std::thread m_thread;
    QEventLoop* m_loop = nullptr;
    quint16 m_port = 0;
};

QTemporaryDir& workFolder()
{
    // A function-local static, so every benchmark shares one folder; it is created on first use
    // and removed at program exit.
    static QTemporaryDir dir;
    return dir;
}

QString largestSource()
{
    const QString path = workFolder().filePath(QStringLiteral("source.bin"));
    // The file is written only once and reused by later iterations and benchmarks; seed 1 gives
    // the same bytes on every run.
    if (!QFile::exists(path)) {
        QFile file(path);
        // An empty path tells the caller to skip the benchmark.
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        // The bytes are left uninitialized because the loop below overwrites each one.
        QByteArray bytes(kSourceSize, Qt::Uninitialized);
        QRandomGenerator generator(1);
        for (char& byte : bytes)
            byte = char(generator.generate());
        file.write(bytes);
    }
    return path;
}

void BM_TransferLargestSource(benchmark::State& state)
{
    StandInThread device;
    SilentView view;
    TransferEngine engine(view, 0, device.port(), TransferEngine::kTimeoutInterval);
    const QString path = largestSource();
    // The check comes after every part is built, so one failure message covers all three causes.
    if (!device.port() || !engine.isBound() || path.isEmpty()) {
        state.SkipWithError("cannot bind the loopback sockets or write the source");
        return;
    }
    for (auto _ : state) {
        // The file is handed over by move, so each iteration opens a new one from the start.
        auto source = std::make_unique<QFile>(path);
        source->open(QIODevice::ReadOnly);
        engine.BeginTransfer(std::move(source));
        // An iteration counts only if the engine stops within the waitUntil limit and the view
        // ends on the completion text.
        if (!waitUntil([&] { return !engine.isRunning(); }, 600000) || view.status != "Process Done !") {
            state.SkipWithError("the transfer did not complete");
            return;
        }
    }
    // Three iterations report 3 × 65535 = 196605 blocks.
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetBytesProcessed(state.iterations() * kSourceSize);
    state.counters["blocks"] = kBlocks;
}
// Each iteration is a whole transfer, so the count is fixed at three. Real time is measured
// because the work runs in another thread.
BENCHMARK(BM_TransferLargestSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One DATA packet and its ACK through the same stand-in the transfer talks to.
void BM_RoundTripStandIn(benchmark::State& state)
{
    StandInThread device;
    QUdpSocket client;
    if (!device.port() || !client.bind(QHostAddress::LocalHost, 0)) {
        state.SkipWithError("cannot bind the loopback sockets");
        return;
    }
    const QHostAddress address(QStringLiteral("127.0.0.2"));
    char answer[64];
    QHostAddress from;
    quint16 dataPort = 0;
    // The length is given explicitly because the literal holds zero bytes, and a bare char pointer
    // would end at the first of them.
    client.writeDatagram(QByteArray("\x00\x02"
                                    "d:\x00wb\x00",
                             8),
        address, device.port());
    // The reply's sender port, read into dataPort, is where every DATA packet below goes.
    if (!client.waitForReadyRead(5000) || client.readDatagram(answer, sizeof answer, &from, &dataPort) != 4) {
        state.SkipWithError("no ACK 0 from the stand-in");
        return;
    }
    // Block 1 is kept once, then acknowledged again at every repeat.
    const QByteArray block = DeviceStandIn::data(1, QByteArray(512, 'x'));
    for (auto _ : state) {
        client.writeDatagram(block, address, dataPort);
        if (!client.waitForReadyRead(5000) || client.readDatagram(answer, sizeof answer) != 4) {
            state.SkipWithError("no ACK");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// MinTime repeats the round trip until at least 2 s have passed.
BENCHMARK(BM_RoundTripStandIn)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// The same exchange between two plain blocking sockets: what the system itself costs.
void BM_RoundTripKernel(benchmark::State& state)
{
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot bind the loopback sockets");
        return;
    }
    const timeval answerWait { 5, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &answerWait, sizeof answerWait);
    std::atomic<bool> stop { false };
    std::thread answerer([&] {
        char buffer[600];
        // The ACK always names block 1, matching the only block sent.
        const unsigned char ack[4] = { 0, 4, 0, 1 };
        sockaddr_in peer {};
        // The 100 ms timeout lets the loop recheck stop, so join waits about that long at most.
        timeval wait { 0, 100000 };
        ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (!stop) {
            socklen_t peerLength = sizeof peer;
            // A timeout returns -1, and nothing is sent for it.
            if (::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength)
                > 0)
                ::sendto(server, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
    });
    const QByteArray block = DeviceStandIn::data(1, QByteArray(512, 'x'));
    char answer[64];
    for (auto _ : state) {
        ::send(client, block.constData(), size_t(block.size()), 0);
        if (::recv(client, answer, sizeof answer, 0) != 4) {
            state.SkipWithError("no ACK");
            // This uses break, not return, so the answerer is still stopped and joined; destroying
            // a joinable std::thread ends the program.
            break;
        }
    }
    stop = true;
    answerer.join();
    ::close(server);
    ::close(client);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripKernel)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Built before any benchmark runs, since the Qt event loops and sockets they create need an
    // application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
