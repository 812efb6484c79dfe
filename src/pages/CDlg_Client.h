// The client page: one connection to a server over TCP or UDP, what comes back shown and
// counted, the server's close, the send rows to that server, and the recording of a UDP
// connection in logclient.txt.
#pragma once

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "pages/ClientEngine.h"
#include "pages/PageRecording.h"
#include "traffic/TrafficPage.h"
#include "ui/SocketWatch.h"
#include "ui/WorkerQueue.h"

class QComboBox;

class CDlg_Client : public TrafficPage {
    Q_OBJECT
public:
    static constexpr int kReadsPerNotification = 8;       // each read is still its own line
    static constexpr int kDatagramsPerNotification = 64;  // each datagram too

    explicit CDlg_Client(QWidget *parent = nullptr);
    ~CDlg_Client() override;

    void ConnectToServer();
    void DisconnectFromServer();
    void SendSlotData(int row) override;

    static constexpr int kResolveTimeoutMs = 5000;  // the bound on a host name's lookup
    static constexpr int kHostHistory = 10;         // addresses kept in the host field's drop-down

    // The bound on a TCP connect, 20 s unless a test sets another.
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
    // The TTL (hop limit) of datagrams to a multicast server, 1 unless the settings say otherwise.
    void setMulticastTtl(int ttl) { engine_.setMulticastHops(ttl); }
    bool resolving() const { return resolving_; }
    bool connecting() const { return engine_.Connecting(); }
    bool recordingOn() const { return recording_.on(); }
    ClientEngine &engine() { return engine_; }

    // TLS, the protocol box's third item: the [tls] settings, and what the page's TLS dialog
    // (from its context menu) changes of them for the next connection.
    void setTlsSettings(const TlsSettings &settings) { tlsSettings_ = settings; }
    void setTlsOptions(bool verify, std::vector<std::string> alpn);
    const TlsSettings &tlsSettings() const { return tlsSettings_; }
    void OpenTlsDialog();
    bool handshaking() const { return handshaking_; }

signals:
    void connectFinished();    // a TCP connect that had to wait has succeeded or failed
    void resolveFinished();    // a host name's lookup has given addresses, none, or timed out
    void handshakeFinished();  // a TLS handshake has completed or failed

protected:
    void OnInitDialog() override;

private:
    // The data display's line, and the same line in the recording while it is on.
    void showReceived(const uint8_t *bytes, size_t count, const QString &peerText);
    // Each shown line of what the server sent is recorded too, a framed message as its line.
    void ShowReceivedLine(const uint8_t *bytes, size_t count, const QString &peerText) override;
    void sendReply(std::string_view bytes);
    static constexpr int kStreamId = 0;  // the page's one connection, to its messages
    // `servers` empty: the host is numeric and the engine reads it.
    void openConnection(bool tcp, const QString &host, int port, std::vector<NetAddress> servers);
    void startLookup(bool tcp, const QString &host, int port);
    void onResolved(unsigned lookup, std::vector<NetAddress> servers);
    void onResolveTimeout();
    void endLookup();
    void rememberHost(const QString &host);
    void watchConnect();
    void waitForConnect();
    void onConnectWritable();
    void onConnectTimeout();
    void endConnectWait();
    void connectFailed();
    void tcpConnected();
    void startHandshake();
    void stepHandshake();
    void onHandshakeTimeout();
    void endHandshakeWait();
    void handshakeFailed(const std::string &reason);
    WatchTurn onTlsReadable();  // one TLS record, a line per read of it
    void deliver(size_t count);
    void udpOpened();
    void logConnected(bool tcp);
    void startRecording();
    void watchReads(bool tcp);
    void dropWatches();
    WatchTurn onTcpReadable();  // one read
    WatchTurn onUdpReadable();  // one datagram
    void onWritable();
    void serverClosed();
    void setConnectControlsEnabled(bool enabled);
    QString protocolText() const;

    ClientEngine engine_;
    std::unique_ptr<SocketWatch> reader_;          // off while a box of the page is open
    std::unique_ptr<SocketWatch> writer_;          // a TCP connection's: armed while its out-queue holds bytes
    std::unique_ptr<SocketWatch> connectWatch_;    // the connecting descriptor
    std::unique_ptr<SocketWatch> handshakeWatch_;  // the handshake's next step: read or write
    bool handshakeWatchWrites_ = false;
    QTimer handshakeTimer_;
    TlsSettings tlsSettings_;
    bool handshaking_ = false;
    bool tlsWanted_ = false;  // the connection being made is TLS
    QTimer connectTimer_;
    int connectTimeoutMs_ = ClientEngine::kConnectTimeoutMs;
    QTimer resolveTimer_;
    unsigned lookup_ = 0;  // the lookup waited for; an answer to an earlier one is dropped
    struct Resolved {
        unsigned lookup;
        std::vector<NetAddress> servers;
    };
    // The lookup thread's answer, taken by the window thread; it waits while a box of the page is
    // open, as every event of the page does.
    WorkerQueue<Resolved> resolved_;
    bool resolving_ = false;
    bool lookupTcp_ = false;  // the connect that waits for the lookup
    QString lookupHost_;
    int lookupPort_ = 0;
    QString host_;  // of the connection being made, for its log line
    int port_ = 0;
    QString peer_;           // the TCP connection's remote end, read when it connected
    NetAddress lastSource_;  // the last datagram's sender and its text
    QString lastPeer_;
    bool queueFull_ = false;  // a refusal of the out-queue has been logged, not yet its drain
    PageRecording recording_;
    uint8_t buffer_[ClientEngine::kReadSize];
    std::unique_ptr<ClientEngine::DatagramBuffer> datagram_ = std::make_unique<ClientEngine::DatagramBuffer>();
    QComboBox *protocol_ = nullptr;
    QComboBox *hostBox_ = nullptr;
};
