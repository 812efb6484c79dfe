// The TCP server page: listens on a local address, lists its clients, shows what they send,
// answers automatically and sends the rows to one client or to all.
#pragma once

#include <map>
#include <vector>
#include <memory>

#include "pages/ServerControls.h"
#include "pages/TcpServerEngine.h"
#include "traffic/TrafficPage.h"
#include "ui/SocketWatch.h"
#include "ui/WorkerQueue.h"

class CDlg_TcpServer : public TrafficPage {
    Q_OBJECT
public:
    static constexpr size_t kReadSize = 1536;
    static constexpr int kReadsPerNotification = 8;  // each read is still its own line and reply

    explicit CDlg_TcpServer(QWidget *parent = nullptr);
    ~CDlg_TcpServer() override;

    void StartListening();
    void StopListening();
    void DisconnectSelected();
    void RefreshClientList();
    void SendSlotData(int row) override;
    bool refusesClose() const override { return engine_.Listening(); }

    TcpServerEngine &engine() { return engine_; }

    // TLS: the [tls] settings (server=1 turns it on), and the switch of the page's context menu.
    // The switch holds from the next listen; it cannot move while the page listens.
    void setTlsSettings(const TlsSettings &settings);
    void setTlsEnabled(bool on);
    bool tlsEnabled() const { return tlsOn_; }
    int connectionCount() const { return int(connections_.size()); }

signals:
    void clientListChanged();

protected:
    void OnInitDialog() override;

private:
    struct Accepted {
        unsigned period;
        int id;
        int fd;
        std::string peer;
    };
    void drainAccepted(std::vector<Accepted> &batch);
    struct HandshakeFailure {
        std::string peer, reason;
    };
    struct Connection {
        Connection(CDlg_TcpServer &page, int id, int fd, QString peer);
        int fd;
        TlsStream *tls = nullptr;  // the engine's, for a TLS client
        QString peer;
        QString receiveEvent;    // the log event of each read from it, made at the first
        SocketWatch reader;      // off while a box of the page is open
        SocketWatch writer;      // armed while its out-queue holds bytes
        bool queueFull = false;  // a refusal of its out-queue has been logged, not yet its drain
    };

    bool onAccepted(unsigned period, int id, int fd, const QString &peer);
    WatchTurn onReadable(int id);                    // one read
    WatchTurn onTlsReadable(int id, Connection &c);  // one TLS record, a line per read of it
    void received(int id, Connection &c, size_t count);
    ListenResult listen(const std::string &host, int port);
    bool setUpTls(std::string &error);
    void onWritable(int id);
    void closeConnection(int id);
    void scheduleClientListRefresh();
    bool removeConnection(int id);  // false when neither the page nor the engine knew it
    void removeAllConnections();    // and stops the engine
    void autoReply(int id, const uint8_t *bytes, size_t count);
    // Sends to a client through its out-queue; counts what the socket took.
    void sendTo(int id, std::string_view bytes);

    ServerControls controls_;
    TcpServerEngine engine_;
    WorkerQueue<Accepted> accepted_;         // accept hand-offs from the accept thread
    std::map<int, Connection> connections_;  // the clients this page has been told of, by id
    bool clientListRefreshPending_ = false;
    TlsSettings tlsSettings_;
    bool tlsOn_ = false;
    class QAction *tlsAction_ = nullptr;
    class QLabel *tlsMark_ = nullptr;
    WorkerQueue<HandshakeFailure> handshakeFailures_;  // from the accept thread
    uint8_t buffer_[kReadSize];
};
