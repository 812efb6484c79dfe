// The client page: one connection to a server over TCP or UDP, what comes back shown and
// counted, the server's close, the send rows to that server, and the recording of a UDP
// connection in logclient.txt.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>

#include "pages/ClientEngine.h"
#include "traffic/TrafficPage.h"

class QComboBox;

class CDlg_Client : public TrafficPage {
    Q_OBJECT
public:
    static constexpr int kReadsPerNotification = 8;        // each read is still its own line
    static constexpr int kDatagramsPerNotification = 64;   // each datagram too

    explicit CDlg_Client(QWidget *parent = nullptr);
    ~CDlg_Client() override;

    void ConnectToServer();
    void DisconnectFromServer();
    void SendSlotData(int row) override;

    // The bound on a TCP connect, 20 s unless a test sets another.
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
    bool connecting() const { return engine_.Connecting(); }
    bool recordingOn() const { return recordingOn_; }
    ClientEngine &engine() { return engine_; }

signals:
    void connectFinished();  // a TCP connect that had to wait has succeeded or failed

protected:
    void OnInitDialog() override;
    void setEventSourcesEnabled(bool enabled) override;
    bool recording() const override { return recordingOn_; }
    void AppendRecordLine(const QByteArray &line) override;

private:
    void waitForConnect();
    void onConnectWritable();
    void onConnectTimeout();
    void endConnectWait();
    void connectFailed();
    void tcpConnected();
    void udpOpened();
    void logConnected(bool tcp);
    void startRecording();
    void watchReads(bool tcp);
    void dropNotifiers();
    void onTcpReadable();
    void onUdpReadable();
    void onWritable();
    void serverClosed();
    void setConnectControlsEnabled(bool enabled);
    QString protocolText() const;

    ClientEngine engine_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    std::unique_ptr<QSocketNotifier> connectWatch_;
    QTimer connectTimer_;
    int connectTimeoutMs_ = ClientEngine::kConnectTimeoutMs;
    QString host_;  // of the connection being made, for its log line
    int port_ = 0;
    QString peer_;  // the TCP connection's remote end, read when it connected
    sockaddr_in lastSource_{};  // the last datagram's sender and its text
    QString lastPeer_;
    bool recordingOn_ = false;
    bool queueFull_ = false;  // a refusal of the out-queue has been logged, not yet its drain
    std::string recordingPath_;
    uint8_t buffer_[ClientEngine::kReadSize];
    std::unique_ptr<ClientEngine::DatagramBuffer> datagram_ = std::make_unique<ClientEngine::DatagramBuffer>();
    QComboBox *protocol_ = nullptr;
};
