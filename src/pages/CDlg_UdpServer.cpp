#include "pages/CDlg_UdpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>

#include "auxiliary/CDlg_IpInfo.h"
#include "codec/TextCodec.h"
#include "net/PeerText.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {
constexpr TrafficPageIds kIds{
    id::udp::kDisplay, id::udp::kHexDisplay, id::udp::kTx, id::udp::kRx, id::udp::kResetCounters,
    id::udp::kClearData, id::udp::kExportData,
    {id::udp::kRowEdit1, id::udp::kRowEdit2, id::udp::kRowEdit3},
    {id::udp::kRowSend1, id::udp::kRowSend2, id::udp::kRowSend3},
    {id::udp::kRowCommand1, id::udp::kRowCommand2, id::udp::kRowCommand3},
    id::udp::kHexSend, id::udp::kTimedSend, id::udp::kInterval, id::udp::kSendAll, DataCommandPage::Udp,
};

using id::udp::kHost;
using id::udp::kIpInfo;
using id::udp::kPort;
using id::udp::kListen;
using id::udp::kStop;
using id::udp::kPeerList;
using id::udp::kDelete;
using id::udp::kAutoReply;
using id::udp::kDataReply;
using id::udp::kEchoReply;
using id::udp::kHexSend;

// Always the 22 GBK bytes, whatever code page the rows use.
const std::string &fixedReply()
{
    static const std::string bytes = TextCodec("GBK").encode(str::kUdpFixedReply);
    return bytes;
}
}  // namespace

CDlg_UdpServer::CDlg_UdpServer(QWidget *parent) : TrafficPage(tmpl::kUdpServer134, kIds, parent) {}

CDlg_UdpServer::~CDlg_UdpServer()
{
    reader_.reset();  // before the engine closes the descriptor it watches
}

void CDlg_UdpServer::OnInitDialog()
{
    TrafficPage::OnInitDialog();
    display()->setTabStops(true);  // this page's list expands tabs to tab stops; the others blank them
    FillLocalAddresses(Ctl<QComboBox>(this, kHost));
    // A multicast group to join is typed here, as is any address the list does not offer.
    Ctl<QComboBox>(this, kHost)->setEditable(true);
    Ctl<QComboBox>(this, kHost)->setInsertPolicy(QComboBox::NoInsert);
    Ctl<QLineEdit>(this, kPort)->setText(QStringLiteral("7000"));
    peerList_ = Ctl<QListWidget>(this, kPeerList);
    // Every entry is one line of the same font: the list lays out thousands of peers without
    // measuring each one again after every insertion.
    peerList_->setUniformItemSizes(true);
    // Enabled from the start: auto-reply can be set before the first datagram arrives.
    autoReply_ = Ctl<QCheckBox>(this, kAutoReply);
    setAutoReplyBox(autoReply_);
    echoReply_ = Ctl<QRadioButton>(this, kEchoReply);
    Ctl<QRadioButton>(this, kDataReply)->setChecked(true);

    connect(Ctl<QPushButton>(this, kListen), &QPushButton::clicked, this, &CDlg_UdpServer::StartListening);
    connect(Ctl<QPushButton>(this, kStop), &QPushButton::clicked, this, &CDlg_UdpServer::StopListening);
    connect(Ctl<QPushButton>(this, kDelete), &QPushButton::clicked, this, &CDlg_UdpServer::DeleteSelectedPeer);
    connect(Ctl<QPushButton>(this, kIpInfo), &QPushButton::clicked, this, [this] { ShowIpInfoDialog(this); });
    connect(autoReply_, &QCheckBox::clicked, this,
            [this](bool checked) { Ctl<QWidget>(this, kHexSend)->setEnabled(!checked); });
}

QString CDlg_UdpServer::hostText() const
{
    return Ctl<QComboBox>(this, kHost)->currentText();
}

QString CDlg_UdpServer::portText() const
{
    return Ctl<QLineEdit>(this, kPort)->text();
}

void CDlg_UdpServer::StartListening()
{
    const QString host = hostText();
    const int port = PortFieldValue(portText());
    if (port == 0 || host.isEmpty()) {
        pageMessage(S(str::kFillAllParams));
        return;
    }
    if (engine_.StartListening(host.toStdString(), port) != ListenResult::Ok) {
        pageMessage(S(str::kBindFailed), S(str::kUdpServerCaption), PromptIcon::None, PromptButtons::Ok);
        return;
    }
    reader_ = std::make_unique<SocketWatch>(
        engine_.fd(), SocketWatch::Kind::Read,
        SocketWatch::Bound{kReadsPerNotification, std::chrono::microseconds(kReadMicrosPerNotification)},
        [this] { return onReadable(); }, this);
    reader_->setPassEnd([this] { flushNewPeers(); });
    for (int id : {kHost, kPort, kListen})
        Ctl<QWidget>(this, id)->setEnabled(false);
    AppendLogLine(LogLine(S(str::kUdpListenStart) + HostPortText(host, QString::number(port)) +
                          S(str::kTcpWaitClients)));
}

void CDlg_UdpServer::StopListening()
{
    for (int id : {kHost, kPort, kListen})
        Ctl<QWidget>(this, id)->setEnabled(true);
    reader_.reset();  // before the descriptor it watches is closed
    engine_.StopListening();
    AppendLogLine(LogLine(S(str::kUdpListenStop) + HostPortText(hostText(), portText())));
}

WatchTurn CDlg_UdpServer::onReadable()
{
    size_t length = 0;
    NetAddress source;
    const DatagramRead read = engine_.Receive(*buffer_, length, source);
    if (read == DatagramRead::Nothing)
        return WatchTurn::Done;
    if (read == DatagramRead::Failed) {
        flushNewPeers();
        // One box at a time: the socket is not read while it is open, and after it closes the
        // next notification takes what arrived meanwhile, so painting goes on between boxes.
        pageMessage(S(str::kReceiveFailed), PromptIcon::None);
        return WatchTurn::Done;
    }
    return handleDatagram(length, source) ? WatchTurn::More : WatchTurn::Done;
}

bool CDlg_UdpServer::handleDatagram(size_t length, const NetAddress &source)
{
    const QString &peer = peerTextOf(source);
    if (!lastPeerListed_) {
        AddPeer(peer);
        lastPeerListed_ = true;
    }
    static const QString receiveFrom = LogEventText(str::kUdpReceiveFrom), receiveData = S(str::kReceiveData);
    AppendLogLine(LogLine(receiveFrom + peer + receiveData));
    const uint8_t *bytes = buffer_->data();
    ShowReceivedData(bytes, length, peer);
    if (!autoReply_->isChecked())
        return true;
    const std::optional<std::string> reply = replyPayload(
        echoReply_->isChecked() ? 1 : 0, {reinterpret_cast<const char *>(bytes), length}, fixedReply());
    if (!reply)
        return false;  // row 1 does not encode: its box has been shown
    // A datagram is taken whole or not at all; only what the socket took is counted.
    if (engine_.SendTo(*reply, source))
        AddTxBytes(int64_t(reply->size()));
    return true;
}

const QString &CDlg_UdpServer::peerTextOf(const NetAddress &source)
{
    if (lastPeer_.isEmpty() || !(source == lastSource_)) {
        lastSource_ = source;
        lastPeer_ = QString::fromStdString(source.peerText());
        lastPeerListed_ = false;
    }
    return lastPeer_;
}

// The table takes a new peer at once (so the next datagram finds it); the list, whose insertion
// costs far more than a datagram, takes the notification's new peers together.
void CDlg_UdpServer::AddPeer(const QString &peer)
{
    if (engine_.peers().AddPeer(peer.toStdString()))
        newPeers_.append(peer);
}

void CDlg_UdpServer::flushNewPeers()
{
    if (newPeers_.isEmpty())
        return;
    peerList_->addItems(newPeers_);
    newPeers_.clear();
}

void CDlg_UdpServer::DeleteSelectedPeer()
{
    flushNewPeers();  // the list's rows and the table's entries stay in step
    QListWidgetItem *item = peerList_->currentItem();
    if (!item || !item->isSelected()) {
        pageMessage(S(str::kSelectPeerToDelete));
        return;
    }
    const int row = peerList_->row(item);
    engine_.peers().RemovePeer(row);
    delete peerList_->takeItem(row);
    // The list moves the selection to a neighbour; a send must not go to a peer nobody chose.
    peerList_->setCurrentItem(nullptr);
    peerList_->clearSelection();
    lastPeerListed_ = false;  // a deleted peer that sends again is listed anew
}

void CDlg_UdpServer::SendSlotData(int row)
{
    QString text;
    std::string bytes;
    if (!rowText(row, text, bytes))
        return;
    QListWidgetItem *item = peerList_->currentItem();
    if (!item || !item->isSelected())
        return;
    const std::optional<NetAddress> to = NetAddress::ParsePeer(item->text().toStdString());
    if (!to)
        return;
    const EncodedPayload payload = encodeRow(bytes, hexSend());
    if (payload.error != PayloadError::None)
        return;
    if (!engine_.SendTo(payload.bytes, *to)) {
        failRow(nullptr);
        display()->InsertString(0, S(str::kUdpSendFailedNote));
        return;
    }
    AddTxBytes(int64_t(payload.bytes.size()));
}
