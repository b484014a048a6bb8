#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>
#include <functional>
#include <memory>

// Stands in for the device on a loopback address: a write request gets ACK 0
// from a new data port, each DATA block its ACK, and the bytes are kept in block
// order. A test replaces or wraps the answers through onPacket to script
// silence, ERROR packets or misbehaviour.
class DeviceStandIn : public QObject {
    Q_OBJECT

public:
    struct Packet {
        QByteArray bytes;
        QHostAddress from;
        quint16 fromPort = 0;
        bool toDataPort = false; // false: arrived at the request port
    };

    // port 0 binds a free port.
    explicit DeviceStandIn(
        const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")), quint16 port = 0);
    ~DeviceStandIn() override;

    bool isBound() const { return m_bound; }
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_requestSocket.localPort(); }
    // The data port of the latest request; 0 before the first.
    quint16 dataPort() const;

    // Every packet arrives here first; unset, the device's own answer is given.
    std::function<void(const Packet&)> onPacket;
    // The device's answer: a write request opens a new data port and gets ACK 0
    // from it; a DATA block next in order is kept and acknowledged, a repeat of
    // the latest block is acknowledged again, anything else is ignored.
    void answer(const Packet& packet);
    // Takes a write request as the device does, without answering it: records
    // it and opens the new data port that answers come from.
    void openDataPort(const Packet& request);
    // Keeps a DATA block that is next in order, without acknowledging it; true
    // when the block was kept now or is a repeat of the latest one kept.
    bool keepBlock(const Packet& packet);

    // Sends to the program that made the latest request (or to peer).
    void sendFromDataPort(const QByteArray& bytes);
    void sendFromRequestPort(const QByteArray& bytes);
    void sendTo(const QByteArray& bytes, const QHostAddress& address, quint16 port);

    static QByteArray ack(quint16 block);
    static QByteArray error(quint16 code, const QByteArray& text, bool terminated = true);
    static QByteArray data(quint16 block, const QByteArray& bytes);

    // Whether every packet is kept in packets (a long transfer may turn it off).
    bool keepPackets = true;
    QList<Packet> packets;
    QList<QByteArray> requests;
    QByteArray received; // the source as received, each block once
    quint16 lastBlock = 0; // the latest block kept
    bool complete = false; // a block of fewer than 512 data bytes was kept
    QHostAddress peer; // the program that made the latest request
    quint16 peerPort = 0;

    // The DATA packets that arrived at the data port, in order.
    QList<QByteArray> dataPackets() const;

signals:
    void completed();

private:
    void readFrom(QUdpSocket* socket, bool dataPort);

    QHostAddress m_address;
    QUdpSocket m_requestSocket;
    std::unique_ptr<QUdpSocket> m_dataSocket;
    bool m_bound = false;
};
