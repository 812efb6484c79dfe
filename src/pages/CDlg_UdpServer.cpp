#include "pages/CDlg_UdpServer.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <chrono>

#include "net/PeerText.h"
#include "net/SystemError.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {
constexpr TrafficPageIds kIds{id::udp::kTraffic, DataCommandPage::Udp};

using namespace id::udp;
}  // namespace

CDlg_UdpServer::CDlg_UdpServer(QWidget *parent)
    : TrafficPage(tmpl::kUdpServer134, kIds, parent),
      controls_(*this, ServerPage::Udp)
{
}

CDlg_UdpServer::~CDlg_UdpServer()
{
    reader_.reset();  // before the engine closes the descriptor it watches
}

void CDlg_UdpServer::OnInitDialog()
{
    TrafficPage::OnInitDialog();
    display()->setTabStops(true);  // this page's list expands tabs to tab stops; the others blank them
    controls_.Init([this] { StartListening(); }, [this] { StopListening(); });
    // A multicast group to join is typed here, as is any address the list does not offer.
    controls_.hostBox()->setEditable(true);
    controls_.hostBox()->setInsertPolicy(QComboBox::NoInsert);
    peerList_ = Ctl<QListWidget>(this, kPeerList);
    // Every entry is one line of the same font: the list lays out thousands of peers without
    // measuring each one again after every insertion.
    peerList_->setUniformItemSizes(true);
    // Enabled from the start: auto-reply can be set before the first datagram arrives.
    setAutoReplyBox(controls_.autoReplyBox());
    connect(Ctl<QPushButton>(this, kDelete), &QPushButton::clicked, this, &CDlg_UdpServer::DeleteSelectedPeer);
}

void CDlg_UdpServer::StartListening()
{
    const auto listen = [this](const std::string &host, int port) {
        const ListenResult result = engine_.StartListening(host, port);
        // The box says only that binding failed; the log keeps which group, where and why.
        if (const std::optional<MulticastJoinFailure> &failure = engine_.joinFailure())
            AppendLogLine(LogLine(S(str::kMulticastJoinFailed)
                                      .arg(QString::fromStdString(failure->group),
                                           failure->adapter.empty() ? S(str::kSystemChosenAdapter)
                                                                    : QString::fromStdString(failure->adapter),
                                           QString::fromStdString(SystemErrorText(failure->error)))));
        return result;
    };
    if (!controls_.Start(listen))
        return;
    reader_ = std::make_unique<SocketWatch>(
        engine_.fd(), SocketWatch::Kind::Read,
        SocketWatch::Bound{kReadsPerNotification, std::chrono::microseconds(kReadMicrosPerNotification)},
        [this] { return onReadable(); }, *this);
    reader_->setPassEnd([this] { flushNewPeers(); });
}

void CDlg_UdpServer::StopListening()
{
    reader_.reset();  // before the descriptor it watches is closed
    engine_.StopListening();
    // Logged even when nothing listened, with the host and port the controls show.
    controls_.Stopped(true);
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
    if (!controls_.autoReplyOn())
        return true;
    const std::optional<std::string> reply =
        replyPayload(controls_.replyMode(), {reinterpret_cast<const char *>(bytes), length}, controls_.fixedReply());
    if (!reply)
        return false;  // row 1 does not encode: its box has been shown
    // A datagram is taken whole or not at all; only what the socket took is counted.
    if (engine_.SendTo(*reply, source)) {
        AddTxBytes(int64_t(reply->size()));
        ShowSentData(*reply, peer);
    }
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
    ShowSentData(payload.bytes, item->text());
}
