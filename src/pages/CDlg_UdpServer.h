// The UDP server page: one datagram socket on a local address, every sender listed once, what
// arrives shown and counted, answered automatically when asked, and the send rows to the peer
// selected in the list.
#pragma once

#include <QStringList>
#include <memory>
#include <netinet/in.h>

#include "pages/ServerControls.h"
#include "pages/UdpServerEngine.h"
#include "traffic/TrafficPage.h"
#include "ui/SocketWatch.h"

class QListWidget;

class CDlg_UdpServer : public TrafficPage {
    Q_OBJECT
public:
    // One notification reads until the socket is empty, or this many datagrams, or this long, so
    // that painting and the other sockets get their turn. Each datagram is still its own peer
    // check, line, log line and reply; new peers reach the list once per notification.
    static constexpr int kReadsPerNotification = 64;
    static constexpr int kReadMicrosPerNotification = 1000;

    explicit CDlg_UdpServer(QWidget *parent = nullptr);
    ~CDlg_UdpServer() override;

    void StartListening();
    void StopListening();
    void DeleteSelectedPeer();
    void SendSlotData(int row) override;

    UdpServerEngine &engine() { return engine_; }

protected:
    void OnInitDialog() override;

private:
    WatchTurn onReadable();  // one datagram
    // One datagram; false when it raised a box (the rest waits for the next notification).
    bool handleDatagram(size_t length, const NetAddress &source);
    const QString &peerTextOf(const NetAddress &source);
    void AddPeer(const QString &peer);
    void flushNewPeers();

    ServerControls controls_;
    UdpServerEngine engine_;
    std::unique_ptr<SocketWatch> reader_;
    std::unique_ptr<UdpServerEngine::Buffer> buffer_ = std::make_unique<UdpServerEngine::Buffer>();
    QStringList newPeers_;  // in the peer table, not yet in the list
    // The last sender, so a stream of datagrams from one peer shares one text and one check.
    NetAddress lastSource_;
    QString lastPeer_;
    bool lastPeerListed_ = false;
    QListWidget *peerList_ = nullptr;
};
