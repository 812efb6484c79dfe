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
#include "pages/UdpReceiver.h"
#include "ui/WorkerQueue.h"

class QListWidget;

class CDlg_UdpServer : public TrafficPage {
    Q_OBJECT
public:
    // The reader thread reads this many datagrams at a time (recvmmsg); each is still its own
    // peer check, line, log line and reply; new peers reach the list once per batch at most.
    static constexpr int kReadsPerNotification = int(DatagramBatch::kCount);

    explicit CDlg_UdpServer(QWidget *parent = nullptr);
    ~CDlg_UdpServer() override;

    void StartListening();
    void StopListening();
    void DeleteSelectedPeer();
    void SendSlotData(int row) override;

    UdpServerEngine &engine() { return engine_; }

protected:
    void OnInitDialog() override;
    void onEventsSuspended(bool suspended) override;
    void displayFormChanged() override;
    int64_t unpublishedTx() const override;

private:
    void publishRule();
    void takeEvents(std::vector<UdpReceiver::Event> &events);
    void sendDelayed(const UdpReceiver::DelayedReply &reply);
    void publishReceived();
    void flushNewPeers();

    ServerControls controls_;
    UdpServerEngine engine_;
    WorkerQueue<UdpReceiver::Event> events_;  // from the reader thread, in order
    std::unique_ptr<UdpReceiver> receiver_;   // while listening; goes before events_
    QStringList newPeers_;                    // in the peer table, not yet in the list
    QListWidget *peerList_ = nullptr;
};
