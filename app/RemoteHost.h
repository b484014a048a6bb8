#pragma once

#include <QHostAddress>
#include <QString>

// The address a send goes to. A dotted IPv4 text is taken as it is; any other
// text is looked up by name, and the event loop runs until the answer comes.
// Throws UdpSockError "Host Lookup Canceled" when no IPv4 address is found and
// "Null Remote Address" for the address 0.
QHostAddress resolveRemoteHost(const QString& host);
