// The packet capture page (协议数据包): the 侦听/停止 toggle that starts and stops the capture
// thread, the adapter and libpcap filter expression of the next capture, the filter rules, the
// packet list with its counters (following the newest row), 清除, the detail view of the packet
// clicked or chosen with the keys in the hex view, the recording in ippacket.txt and the capture
// files (.pcap) of the listed packets.
//
// The capture thread does every per-packet task itself (decoding, filtering, row texts, the
// recording) and hands the listed packets over in batches (gathered as PendingPackets by the
// UI hand-off, one wake-up per batch); this page only applies them, on the user-interface thread, which alone owns
// the PacketStore.
#pragma once

#include <functional>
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
class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

class CDlg_Packet : public CDialogPage {
    Q_OBJECT
public:
    // How a start obtains its capture: the live set-up unless a test plays a file instead.
    using SetUpFunction = std::function<CaptureSetUp()>;

    explicit CDlg_Packet(QWidget *parent = nullptr);
    ~CDlg_Packet() override;

    // The adapter to capture on instead of the one holding the host's address ("" looks it up);
    // the adapter list shows it chosen.
    void SetCaptureInterface(std::string name);
    const std::string &captureInterface() const { return interface_; }
    void SetSetUpFunction(SetUpFunction setUp) { setUp_ = std::move(setUp); }
    // The capture file every capture also records into (%Y%m%d-%H%M%S expanded at its start,
    // relative to the current directory); "" for none.
    void SetPcapFilePattern(std::string pattern) { pcapPattern_ = std::move(pattern); }
    // The largest ippacket.txt the recording writes ([capture] maxRecordBytes; 0: no bound).
    void SetMaxRecordBytes(uint64_t bytes) { maxRecordBytes_ = bytes; }

    void OnCaptureToggle();
    void ClearPackets();
    void OnRowClicked();
    void ShowPacketDetail(int mode);
    // 保存为pcap文件…: the listed packets into a capture file chosen in the save dialog.
    void SavePacketsAsPcap();
    bool refusesClose() const override { return engine_.Running(); }

    // What the page holds, for its tests.
    const PacketStore &store() const { return store_; }
    bool capturing() const { return engine_.Running(); }
    int selectedRow() const { return selectedRow_; }
    // Takes the batches that have arrived without waiting for the wake-up.
    void applyPendingBatches();
    const CaptureEngine &engine() const { return engine_; }
    // Whether new rows scroll the list to its end (the user has not scrolled up).
    bool following() const { return following_; }

signals:
    void packetsApplied();

protected:
    void OnInitDialog() override;
    QWidget *createCustomControl(const ControlTemplate &c, QWidget *host) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectRules();
    void publishFilter();
    void pushBatch(std::vector<PacketRow> &&batch);  // capture thread
    void applyBatch(PendingPackets &&taken);         // UI thread
    void showCounters();
    void forgetSelection() { selectedRow_ = -1; }
    bool startCapture();
    void stopCapture();
    std::unique_ptr<PacketRecorder> prepareRecording();
    void preparePcapFile();
    void fillAdapters();
    void refreshAdapters();
    void selectAdapter(const std::string &name);
    void setChoicesEnabled(bool enabled);
    int checkedDetailMode() const;

    PacketStore store_;
    // The hand-off, declared before the engine so that it outlives the capture thread.
    // The capture thread's batches: the newest rows kept, older ones as counts; they wait while
    // a box of the page is open.
    WorkerHandOff<PendingPackets, std::vector<PacketRow>> pending_;
    CaptureEngine engine_;
    Socket captureSocket_;  // the set-up's packet socket, open from a start until the next stop
    std::string interface_;
    std::string filter_;  // the expression of the capture being started
    std::string pcapPattern_;
    uint64_t maxRecordBytes_ = 0;
    SetUpFunction setUp_;

    QTableView *list_ = nullptr;
    PacketListModel *model_ = nullptr;
    CHexView *hex_ = nullptr;
    QPushButton *toggle_ = nullptr;
    QComboBox *adapters_ = nullptr;
    QLineEdit *captureFilter_ = nullptr;
    QAction *savePcap_ = nullptr;
    bool following_ = true;
    FilterSnapshot rules_;
    int selectedRow_ = -1;    // SelectedPacket, by its row id; -1 for none
    int selectedHeader_ = 0;  // its header length as listed
};
