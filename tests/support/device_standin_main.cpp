// A device for end-to-end tests: answers one write transfer on a loopback
// address, writes the request and the received bytes to files and exits.
// Exit codes: 0 the last block arrived, 1 timeout, 2 bad usage or files that
// cannot be written, 3 the address cannot be bound.
#include "DeviceStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

namespace {

// An empty path means the option was not given, which counts as success. QSaveFile only replaces
// the file on commit, so a failed or short write leaves no partial file behind; the caller then
// exits with 2.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return true;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "device_standin: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Answers one write transfer as the device does.");
    parser.addHelpOption();
    const QCommandLineOption addressOption(
        "address", "Address to bind (loopback only).", "address", "127.0.0.2");
    const QCommandLineOption portOption("port", "Request port.", "port", "69");
    const QCommandLineOption requestOption("request-out", "File for the write request's bytes.", "file");
    const QCommandLineOption dataOption("data-out", "File for the received data.", "file");
    const QCommandLineOption timeoutOption(
        "timeout", "Seconds to wait for the whole transfer.", "seconds", "60");
    parser.addOptions({ addressOption, portOption, requestOption, dataOption, timeoutOption });
    parser.process(app);

    QHostAddress address;
    bool portOk = false;
    bool timeoutOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const int timeout = parser.value(timeoutOption).toInt(&timeoutOk);
    // The address must parse and be a loopback address, the port must fit 0..65535, and the
    // timeout must be 1..86400 seconds; for example "--timeout 0" or "--port 70000" exits with 2.
    if (!address.setAddress(parser.value(addressOption)) || !address.isLoopback() || !portOk || port > 65535
        || !timeoutOk || timeout <= 0 || timeout > 86400) {
        std::fprintf(stderr, "device_standin: bad address, port or timeout\n");
        return 2;
    }

    DeviceStandIn device(address, quint16(port));
    if (!device.isBound()) {
        std::fprintf(stderr, "device_standin: cannot bind %s:%u\n", qPrintable(address.toString()), port);
        return 3;
    }
    device.keepPackets = false;

    // Writes the last request (empty when none was kept) and then the data. Because && stops
    // early, the data file is skipped if the request file failed.
    QObject::connect(&device, &DeviceStandIn::completed, &app, [&] {
        const bool written = writeFile(parser.value(requestOption),
                                 device.requests.isEmpty() ? QByteArray() : device.requests.last())
            && writeFile(parser.value(dataOption), device.received);
        app.exit(written ? 0 : 2);
    });
    // At most 86400 s, so timeout * 1000 is 86,400,000 ms, which fits an int.
    QTimer::singleShot(timeout * 1000, &app, [&] {
        std::fprintf(stderr, "device_standin: no complete transfer within %d s\n", timeout);
        app.exit(1);
    });
    // Flushed at once, because stdout is block-buffered when piped and a parent process waiting
    // for this line would otherwise not see it.
    std::printf("listening on %s:%u\n", qPrintable(address.toString()), unsigned(device.port()));
    std::fflush(stdout);
    return app.exec();
}
