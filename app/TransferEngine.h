#pragma once

#include "DriveTable.h"
#include "TftpPacket.h"

#include "UdpPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TransferView;

// Where the upload stands. The phase alone says what the next datagram or
// timer expiry means.
enum class UploadPhase : uint8_t {
    Idle, // no transfer runs
    Priming, // the loopback echo is awaited; nothing has gone to the device
    Request, // the write request is outstanding
    Data, // a DATA block is outstanding (block 0: the device's ACK 0 is still awaited)
    LastBlockSent, // the block of fewer than 512 bytes is outstanding
    Done, // the last block was acknowledged; the transfer ends once its message closes
};

// The transfer as the main window's code has always named it, read from the
// engine for tests and for the window. TransferPhase, LastBlockSent and
// LoopbackPrimed follow from the phase; after a stop they keep what the
// transfer reached.
struct TransferState {
    const std::unique_ptr<QFile>& SourceStream; // open from Start to the stop; its position is what was read
    int32_t TransferPhase; // 0: the write request is outstanding; 1: data phase
    int32_t PeerPort; // the device's data port, from its first reply
    int32_t BlockNumber; // the block being sent and awaited; its low 16 bits go on the wire
    const std::array<unsigned char, tftp::kDataPacketSize>& DataPacket; // resent unchanged
    int32_t BlockBytes; // source bytes in DataPacket
    int32_t LastBlockSent; // 1 once a block of fewer than 512 bytes was read for sending
    const std::array<unsigned char, tftp::kReplySize>& ReplyBuffer; // the last datagram read
    int32_t TimeoutCount; // timer expiries in this transfer
    int32_t LoopbackPrimed; // 0 while the loopback echo is awaited
    const std::array<unsigned char, tftp::kWriteRequestSize>& WriteRequest;
};

// The upload: a TFTP-style write of one open file to the device, driven by the
// datagrams that arrive and by the retransmission timer. Nothing blocks; every
// transfer ends through StopTransfer.
class TransferEngine : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kLocalPort = 41234;
    static constexpr quint16 kDevicePort = 69;
    static constexpr int kTimeoutInterval = 1000;
    static constexpr qint64 kMaxSourceSize = tftp::kMaxSourceSize;
    static constexpr int kMaxPasswordBytes = tftp::kMaxPasswordBytes;
    static constexpr const char (&DriveLetters)[3] = drives::kDriveLetters;

    // How the device's next answer is awaited while blocks flow.
    enum class AnswerWait {
        // Each datagram comes through the event loop, so a device stand-in
        // that answers from this thread's loop can answer (the tests').
        EventLoop,
        // The socket handler awaits the next answer itself, asleep on the
        // socket, for a short slice before the loop has its turn: a turn of
        // the loop per block costs more than the wait (the program's).
        OnSocket,
    };

    // Binds UdpClient to localPort on all IPv4 addresses for the engine's life
    // (0 lets the system pick, for tests). Requests go to devicePort.
    TransferEngine(TransferView& view, quint16 localPort = kLocalPort, quint16 devicePort = kDevicePort,
        int timeoutInterval = kTimeoutInterval, AnswerWait answerWait = AnswerWait::EventLoop,
        QObject* parent = nullptr);
    ~TransferEngine() override;

    // Whether the receiving port could be bound; a transfer cannot work without it.
    bool isBound() const;
    // Binds the receiving port again if another program held it so far; true
    // when it is bound. Start calls it, so a port that was freed is taken.
    bool bindReceivingPort();
    quint16 localPort() const;
    // The plain message Start shows when the port is held by another program;
    // empty when it is bound.
    QString bindRefusal() const;
    // The plain message Start shows instead of starting a source or password the
    // wire cannot carry; empty when both fit.
    static QString refusalFor(qint64 sourceSize, const QByteArray& password);

    UploadPhase phase() const { return m_phase; }
    // The running flag: from BeginTransfer until StopTransfer.
    bool isRunning() const { return m_phase != UploadPhase::Idle; }
    TransferState state() const;
    // Whether the retransmission timer runs (a packet is awaiting its answer).
    bool timerActive() const { return m_timerArmed; }

    // Starts sending source, which is open for reading; call only while idle.
    void BeginTransfer(std::unique_ptr<QFile> source);
    // Ends the running transfer at once; nothing is sent to the device.
    void StopTransfer();
    // Sends what the phase needs next: the priming datagram, the write request
    // or the current DATA packet.
    void SendTftpPacket();
    // One received datagram: NumberBytes its length or -1 when it failed, FromIP
    // the sender's IPv4 address in host order, Port the sender's port. The
    // bytes are those of the datagram being delivered.
    void UdpClientDataReceived(int NumberBytes, quint32 FromIP, int Port);
    // The same with the sender's address as dotted text.
    void UdpClientDataReceived(int NumberBytes, const QString& FromIP, int Port);
    // One expiry of the retransmission timer.
    void tmTimeOutTimer();

    // Hands bytes to the receive handler as a datagram UdpClient has just read
    // from fromIP:port, without a socket, for the fuzzer. Bytes beyond what the
    // socket reads arrive as a failed receive, as from the socket.
    void deliverForTesting(const QByteArray& bytes, const QString& fromIP, int port);

private:
    // The bits of the "Error (n)" status a datagram that is not handled sets.
    enum ReceiveError : int {
        kFailedReceive = 1, // the socket could not receive it, or it was too long for its buffer
        kNotRunning = 2, // no transfer runs
        kBadLength = 4, // longer than a reply, or shorter than opcode and block number
        kWrongHost = 16, // the first reply came from another address
    };

    // One handler per phase for a datagram that was read.
    void echoArrived();
    void requestAnswered(int numberBytes, quint32 fromIP, int port);
    void dataAnswered(int numberBytes, quint32 fromIP, int port);
    void ackArrived(uint16_t block);
    void deviceErrorArrived(int numberBytes);
    void transferComplete();
    // The current packet again for a datagram that is not the device's answer.
    void resendForStray();
    // Whether the current packet has waited long enough for a datagram to
    // draw it again.
    bool datagramResendDue() const;
    // The current block is acknowledged: how long the device took to answer.
    void measureAnswer();

    // UdpClient has a datagram: it is read and handed to UdpClientDataReceived,
    // and so are the answers that follow it within a short slice.
    void socketReadable();
    // Reads one waiting datagram and hands it on; false when none waited.
    bool receiveDatagram(bool wait = false);
    // Copies the datagram being handled into ReplyBuffer.
    void ReadDatagram();
    // After each send: the packet's answer is due within one interval.
    void startTimer();
    void stopTimer();
    qint64 intervalNs() const { return qint64(m_interval) * 1000000; }
    void timerTick();
    quint32 sendAddress();
    void sendPrimingDatagram();
    void sendWriteRequest();
    void sendDataPacket();
    void refuse(const QString& text);
    void showProgress();
    void setErrorStatus(int error);
    // How a box bears on the transfer: a complaint about a stray packet may be
    // held back by a flood of them; the box that tells how the transfer ended
    // never is.
    enum class BoxRole { Complaint, Outcome };
    enum class BoxKind { Plain, Warning };
    void showBox(BoxRole role, const QString& text, BoxKind kind = BoxKind::Plain);
    QString fmMainText(const char* defaultText, const char* key) const;

    TransferView& m_view;
    UploadPhase m_phase = UploadPhase::Idle;
    // The phase the last transfer reached when it stopped, for state().
    UploadPhase m_stoppedIn = UploadPhase::Idle;
    // Counts transfers, so a send that ran the event loop can tell whether its
    // transfer is still the current one.
    quint64 m_transferSerial = 0;
    std::vector<QString> m_openBoxTexts; // innermost last
    bool m_awaitingHere = false; // socketReadable awaits answers itself
    // Each complaint about a stray packet is shown once per transfer.
    bool m_complainedOfHost = false;
    bool m_complainedOfOpcode = false;
    // Set once the transfer's outcome is decided (the last ACK, the device's
    // ERROR, the last expiry): from then on nothing is sent.
    bool m_ending = false;

    std::unique_ptr<QFile> SourceStream;
    int32_t PeerPort = 0;
    int32_t BlockNumber = 0;
    std::array<unsigned char, tftp::kDataPacketSize> DataPacket {};
    int32_t BufferedBlock = 0; // the block DataPacket holds; 0 when it holds none of this transfer
    int32_t BlockBytes = 0;
    std::array<unsigned char, tftp::kReplySize> ReplyBuffer {};
    int32_t TimeoutCount = 0;
    // The request for the User drive with an empty password until the first send.
    std::array<unsigned char, tftp::kWriteRequestSize> WriteRequest { 0x00, 0x02, 'd', ':', 0x00, 'w', 'b',
        0x00 };

    UdpPort UdpClient;
    UdpPort udp_dummy;
    quint16 m_localPort;
    quint16 m_devicePort;
    QString RemoteHost;
    quint32 m_remoteIPv4 = 0; // RemoteHost as an address its replies can match; 0 when none can
    quint32 m_sendIPv4 = 0; // RemoteHost as a literal address to send to; 0: resolved at each send
    qint64 m_sourceSize = 0; // known at Start: no stat per block
    QString m_caption; // the progress caption, rewritten in place

    // The datagram being handled, as the socket received it.
    std::array<unsigned char, 2048> m_datagram {};
    int m_datagramLength = -1;

    // The retransmission timer runs from each send to its answer. Restarting a
    // QTimer per packet costs an allocation; instead the send moves a deadline,
    // and the timer, when it fires early, waits for the rest.
    QTimer tmTimeOut;
    int m_interval;
    // How long the current packet must go unanswered before a datagram draws
    // it again: from the device's measured answer time, never below the floor.
    qint64 m_resendWaitFloorNs;
    qint64 m_datagramResendWaitNs;
    qint64 m_answerNs = 0; // the device's smoothed answer time; 0 until measured
    int m_sendsOfBlock = 0; // copies of the buffered block sent so far
    int m_answersInBlock = 0; // ACKs from the device while it was current
    // Answers to copies of the block before the current one still to come.
    int m_echoesDue = 0;
    qint64 m_sentNs = 0; // the timer's last start: when the current packet last went out
    AnswerWait m_answerWait;
    bool m_timerArmed = false;
    QElapsedTimer m_clock;
    qint64 m_deadlineNs = 0;
};
