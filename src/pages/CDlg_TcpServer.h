// The TCP server page: listens on a local address, lists its clients, shows what they send,
// answers automatically and sends the rows to one client or to all.
#pragma once

#include <map>
#include <vector>
#include <memory>

#include "pages/ServerControls.h"
#include "pages/TcpReceiver.h"
#include "pages/TcpServerEngine.h"
#include "traffic/TrafficPage.h"
#include "ui/SocketWatch.h"
#include "ui/WorkerQueue.h"

class CDlg_TcpServer : public TrafficPage {
    Q_OBJECT
public:
    // Each read is one line, one log line and one reply; the reader thread reads larger blocks
    // and cuts them into lines of this size.
    static constexpr size_t kReadSize = TcpReceiver::kReadSize;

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
    // The connections its reader thread still reads; the closes of the others are on their way here.
    int readerConnectionCount() { return receiver_ ? int(receiver_->connectionCount()) : 0; }

signals:
    void clientListChanged();

protected:
    void OnInitDialog() override;
    void onEventsSuspended(bool suspended) override;
    void displayFormChanged() override;
    int64_t unpublishedTx() const override;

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
        QString peer;
        bool queueFull = false;  // a refusal of its out-queue has been logged, not yet its drain
    };

    bool onAccepted(unsigned period, int id, int fd, const QString &peer);
    ListenResult listen(const std::string &host, int port);
    bool setUpTls(std::string &error);
    void closeConnection(int id);
    void scheduleClientListRefresh();
    bool removeConnection(int id);  // false when neither the page nor the engine knew it
    void removeAllConnections();    // and stops the engine
    // Sends to a client through its out-queue; counts what the socket took.
    void sendTo(int id, std::string_view bytes);
    void publishRule();
    void takeEvents(std::vector<TcpReceiver::Event> &events);
    void publishReceived();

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
    WorkerQueue<TcpReceiver::Event> events_;           // from the reader thread, in order
    std::unique_ptr<TcpReceiver> receiver_;            // while listening; goes before events_
    bool stopping_ = false;
};
