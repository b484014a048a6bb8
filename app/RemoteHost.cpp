#include "RemoteHost.h"

#include "UdpSockError.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QTimer>

namespace {

// A resolver that gives no answer at all must not hold a transfer for ever.
constexpr int kLookupTimeoutMs = 30000;

QHostAddress lookUp(const QString& name)
{
    QEventLoop loop;
    QHostInfo answer;
    bool answered = false;
    // The loop is the lookup's context: a late answer after a timeout is dropped.
    const int id = QHostInfo::lookupHost(name, &loop, [&](const QHostInfo& info) {
        answer = info;
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(kLookupTimeoutMs, &loop, &QEventLoop::quit);
    if (!answered)
        loop.exec();
    if (!answered) {
        QHostInfo::abortHostLookup(id);
        return QHostAddress();
    }
    if (answer.error() != QHostInfo::NoError)
        return QHostAddress();
    for (const QHostAddress& address : answer.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return QHostAddress();
}

} // namespace

QHostAddress resolveRemoteHost(const QString& host)
{
    QHostAddress address;
    if (address.setAddress(host)) {
        // The socket speaks IPv4 only.
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            throw UdpSockError("Host Lookup Canceled");
    } else {
        address = lookUp(host);
        if (address.isNull())
            throw UdpSockError("Host Lookup Canceled");
    }
    if (address.toIPv4Address() == 0)
        throw UdpSockError("Null Remote Address");
    return address;
}
