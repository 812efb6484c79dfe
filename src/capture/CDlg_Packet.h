// The packet capture page (协议数据包): the 侦听/停止 toggle that starts and stops the capture
// thread, the filter rules, the packet list with its counters, 清除, the detail view of a clicked
// packet in the hex view, and the recording in ippacket.txt.
//
// The capture thread does every per-packet task itself (decoding, filtering, row texts, the
// recording) and hands the listed packets over in batches (PendingPackets under a short lock, one
// wake-up per batch); this page only applies them, on the user-interface thread, which alone owns
// the PacketStore.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "capture/CaptureEngine.h"
#include "capture/CaptureSource.h"
#include "capture/PacketStore.h"
#include "net/Socket.h"
#include "ui/CDialogPage.h"
#include "ui/WorkerQueue.h"

class CHexView;
class PacketListModel;
class QPushButton;
class QTableView;

class CDlg_Packet : public CDialogPage {
    Q_OBJECT
public:
    // How a start obtains its capture: the live set-up unless a test plays a file instead.
    using SetUpFunction = std::function<CaptureSetUp()>;

    explicit CDlg_Packet(QWidget *parent = nullptr);
    ~CDlg_Packet() override;

    // The adapter to capture on instead of the one holding the host's address ("" looks it up).
    void SetCaptureInterface(std::string name) { interface_ = std::move(name); }
    void SetSetUpFunction(SetUpFunction setUp) { setUp_ = std::move(setUp); }

    void OnCaptureToggle();
    void ClearPackets();
    void OnRowClicked();
    void ShowPacketDetail(int mode);

    // What the page holds, for its tests.
    const PacketStore &store() const { return store_; }
    bool capturing() const { return engine_.Running(); }
    int selectedRow() const { return selectedRow_; }
    // Takes the batches that have arrived without waiting for the wake-up.
    void applyPendingBatches();
    const CaptureEngine &engine() const { return engine_; }

signals:
    void packetsApplied();

protected:
    void OnInitDialog() override;
    QWidget *createCustomControl(const ControlTemplate &c, QWidget *host) override;
    void setEventSourcesEnabled(bool enabled) override;

private:
    void connectRules();
    void publishFilter();
    void pushBatch(std::vector<PacketRow> &&batch);  // capture thread
    void showCounters();
    void forgetSelection() { selectedRow_ = -1; }
    bool startCapture();
    void stopCapture();
    std::unique_ptr<PacketRecorder> prepareRecording();
    int checkedDetailMode() const;

    PacketStore store_;
    // The hand-off, declared before the engine so that it outlives the capture thread.
    std::mutex pendingLock_;
    PendingPackets pending_;  // guarded by pendingLock_
    WorkerWake wake_;
    CaptureEngine engine_;
    Socket captureSocket_;  // the set-up's packet socket, open from a start until the next stop
    std::string interface_;
    SetUpFunction setUp_;

    QTableView *list_ = nullptr;
    PacketListModel *model_ = nullptr;
    CHexView *hex_ = nullptr;
    QPushButton *toggle_ = nullptr;
    FilterSnapshot rules_;
    int selectedRow_ = -1;       // SelectedPacket, by its row id; -1 for none
    int selectedHeader_ = 0;     // its header length as listed
};
