// The client page: one connection to a server over TCP or UDP, what comes back shown and
// counted, the server's close, the send rows to that server, and the recording of a UDP
// connection in logclient.txt. The connection is read on a reader thread (ClientReceiver); the
// window connects, sends, and takes what the reader hands over once per pass.
#pragma once

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "pages/ClientEngine.h"
#include "pages/ClientReceiver.h"
#include "pages/PageRecording.h"
#include "traffic/TrafficPage.h"
#include "ui/SocketWatch.h"
#include "ui/WorkerQueue.h"

class QComboBox;

class CDlg_Client : public TrafficPage {
    Q_OBJECT
public:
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
    void onEventsSuspended(bool suspended) override;
    void displayFormChanged() override;
    int64_t unpublishedTx() const override;

private:
    // A rule's reply that waited for its delay, on the connection open now (it may find none).
    void sendDelayed(const ClientReceiver::DelayedReply &reply);
    void sendReply(std::string_view bytes);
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
    void udpOpened();
    void logConnected(bool tcp);
    void startRecording();
    void watchReads(bool tcp);
    void dropWatches();
    ClientReceiver::Rule receiveRule() const;
    void publishRule();
    void takeEvents(std::vector<ClientReceiver::Event> &events);
    void publishReceived();
    // Ends the reader: what it read is shown and counted, what the framing holds shown as incomplete.
    void stopReceiver();
    void onWritable();
    void serverClosed(const ClientReceiver::Event &event);
    void setConnectControlsEnabled(bool enabled);
    QString protocolText() const;

    ClientEngine engine_;
    WorkerQueue<ClientReceiver::Event> events_;  // from the reader thread, in order
    std::unique_ptr<ClientReceiver> receiver_;   // while connected; paused while a box of the page is open
    bool stopping_ = false;                      // the window is ending the reader: a close it saw is not the server's
    std::unique_ptr<SocketWatch> writer_;        // a TCP connection's: armed while its out-queue holds bytes
    std::unique_ptr<SocketWatch> connectWatch_;  // the connecting descriptor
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
    QString peer_;            // the TCP connection's remote end, read when it connected
    bool queueFull_ = false;  // a refusal of the out-queue has been logged, not yet its drain
    PageRecording recording_;
    QComboBox *protocol_ = nullptr;
    QComboBox *hostBox_ = nullptr;
};
