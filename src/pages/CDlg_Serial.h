// The serial port page: one serial line opened exclusively with the settings chosen on the page
// (remembered per device), what comes in shown and counted, the send rows, timed send and the
// automatic reply towards the device, the modem lines and a break, the device list kept current
// while devices come and go, and the recording of a session in logserial.txt.
#pragma once

#include <QComboBox>
#include <QTimer>
#include <memory>
#include <string>

#include "net/SerialDevices.h"
#include "net/SerialPort.h"
#include "pages/PageRecording.h"
#include "pages/SerialReader.h"
#include "pages/SerialSettingsFile.h"
#include "traffic/TrafficPage.h"
#include "ui/SocketWatch.h"
#include "ui/WorkerQueue.h"

class QCheckBox;
class QRadioButton;

// The device field: an editable list (any path may be typed, a pty too) that reads the
// machine's devices again each time it drops down.
class SerialDeviceCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void aboutToPopUp();
};

class CDlg_Serial : public TrafficPage {
    Q_OBJECT
public:
    // `settingsPath`: the file of remembered settings; `devRoot`: where devices are listed and
    // watched (tests give their own of each).
    explicit CDlg_Serial(QWidget *parent = nullptr, std::string settingsPath = SerialSettingsFile::DefaultPath(),
                         std::string devRoot = "/dev");
    ~CDlg_Serial() override;

    void OpenPort();
    void ClosePort();
    void SendBreak();
    void SendSlotData(int row) override;
    // The device list read again, the typed or chosen device kept.
    void RefreshDevices();

    bool isOpen() const { return port_.IsOpen(); }
    bool recordingOn() const { return recording_.on(); }
    bool breakRunning() const { return breakTimer_.isActive(); }
    // The device path the field names (the list's lines carry a description after it).
    QString devicePath() const;
    // The settings the controls show; nothing when the typed rate is not a rate.
    std::optional<SerialDeviceSettings> chosenSettings() const;

signals:
    void breakFinished();

protected:
    void OnInitDialog() override;
    QWidget *createCustomControl(const ControlTemplate &c, QWidget *parent) override;

private:
    void showSettings(const SerialDeviceSettings &settings);
    void loadDeviceSettings(const QString &device);
    void rememberSettings();
    void setLineControlsEnabled(bool open);
    void setModemLine(bool dtr, bool on);
    void startRecording();
    void endBreak();

    // The read path: the reader thread reads, one read one chunk; the window thread takes the
    // chunks in batches through the hand-off, each chunk one line (received()).
    struct ReadEvent {
        std::vector<std::string> chunks;
        bool gone = false;   // the device went away; nothing follows
        int64_t micros = 0;  // when the reader took the chunks: their lines' time
    };
    void watchReads();
    void dropWatches();
    void takeReads(std::vector<ReadEvent> &batch);
    void received(const uint8_t *bytes, size_t count, int64_t micros);
    void ShowReceivedLine(const uint8_t *bytes, size_t count, const QString &peerText) override;
    void autoReply(std::string_view message);
    static constexpr int kStreamId = 0;  // the page's one line, to its messages
    void deviceGone();
    void onWritable();
    // Bytes towards the device through its out-queue, counted as they go; a refusal is logged.
    SendOutcome sendToDevice(std::string_view bytes);

    SerialPort port_;
    SerialSettingsFile settingsFile_;
    std::string devRoot_;
    std::unique_ptr<SerialMonitor> monitor_;
    std::unique_ptr<SocketWatch> monitorWatch_;
    SerialReader reader_;
    std::unique_ptr<WorkerQueue<ReadEvent>> reads_;
    std::unique_ptr<SocketWatch> writer_;  // armed while the out-queue holds bytes
    QTimer breakTimer_;
    QString peer_;  // the open device's path: the display's peer text and the log's name
    bool queueFull_ = false;
    PageRecording recording_;
    std::string fixedReply_;
    SerialDeviceCombo *device_ = nullptr;
    QComboBox *baud_ = nullptr;
    QComboBox *dataBits_ = nullptr;
    QComboBox *parity_ = nullptr;
    QComboBox *stopBits_ = nullptr;
    QComboBox *flow_ = nullptr;
    QCheckBox *dtr_ = nullptr;
    QCheckBox *rts_ = nullptr;
    QCheckBox *autoReply_ = nullptr;
    QRadioButton *echoReply_ = nullptr;
};
