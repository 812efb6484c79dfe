#include "pages/CDlg_UdpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "codec/CodePageText.h"
#include "net/PeerText.h"
#include "net/SystemError.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {
constexpr TrafficPageIds kIds{id::udp::kTraffic, DataCommandPage::Udp};

using namespace id::udp;
}  // namespace

CDlg_UdpServer::CDlg_UdpServer(QWidget *parent)
    : TrafficPage(tmpl::kUdpServer134, kIds, parent),
      controls_(*this, ServerPage::Udp),
      events_([this](std::vector<UdpReceiver::Event> &events) { takeEvents(events); }, *this)
{
}

CDlg_UdpServer::~CDlg_UdpServer()
{
    receiver_.reset();  // before the engine closes the descriptor it reads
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
    // The reader answers by what these say.
    controls_.WhenReplyChanges(kRowEdit1, [this] { publishRule(); });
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
    receiver_ = std::make_unique<UdpReceiver>(
        engine_, display()->lines()->store(), SystemLog() ? &SystemLog()->lines()->store() : nullptr,
        [push = events_.detachedPush()](UdpReceiver::Event event) { push(std::move(event)); });
    publishRule();
    receiver_->start();
}

void CDlg_UdpServer::StopListening()
{
    if (receiver_) {
        receiver_->stop();  // before the descriptor it reads is closed
        events_.drainNow();
        publishReceived();
        receiver_.reset();
    }
    engine_.StopListening();
    // Logged even when nothing listened, with the host and port the controls show.
    controls_.Stopped(true);
}

void CDlg_UdpServer::onEventsSuspended(bool suspended)
{
    if (receiver_)
        receiver_->setPaused(suspended);
}

void CDlg_UdpServer::displayFormChanged()
{
    publishRule();
}

int64_t CDlg_UdpServer::unpublishedTx() const
{
    return receiver_ ? receiver_->sentNotTaken() : 0;
}

// What the reader needs of the controls, taken again whenever one of them changes. A row 1 that
// does not encode is found here without a box: the reader hands the datagram that needs it back,
// and the window raises the box as it always did.
void CDlg_UdpServer::publishRule()
{
    if (!receiver_)
        return;
    UdpReceiver::Rule rule;
    rule.reply = controls_.autoReplyOn();
    rule.echo = controls_.replyMode() == 1;
    rule.hexDisplay = hexDisplayOn();
    rule.showSent = displayOptions().showSent;
    rule.check = messages().settings().receiveCheck;
    rule.rules = messages().rules();
    if (rule.reply && !rule.echo) {
        QString error;  // the window's own try, handed the datagram back, shows it
        std::optional<std::string> bytes = dataReplyBytes(controls_.fixedReply(), error);
        rule.rowFails = !bytes;
        rule.bytes = bytes ? std::move(*bytes) : std::string();
    }
    receiver_->publish(std::move(rule));
}

// Once per pass, in the order the reader handed them over: new peers to the list, the bytes to
// the counters, the lines to the display and the log, and a box where a datagram needed one.
void CDlg_UdpServer::takeEvents(std::vector<UdpReceiver::Event> &events)
{
    for (UdpReceiver::Event &event : events) {
        for (std::string &peer : event.newPeers)
            newPeers_.append(QString::fromStdString(peer));
        if (event.received > 0)
            AddRxBytes(event.received);
        messages().addCounts(event.checkErrors, event.ruleReplies);
        for (UdpReceiver::DelayedReply &reply : event.delayed)
            sendAfterDelay(reply.delayMs, [this, reply = std::move(reply)] { sendDelayed(reply); });
        if (event.kind == UdpReceiver::Event::Kind::Batch)
            continue;
        publishReceived();
        if (event.kind == UdpReceiver::Event::Kind::ReceiveFailed) {
            // One box at a time: the socket is not read while it is open, and after it closes
            // what arrived meanwhile is read.
            pageMessage(S(str::kReceiveFailed), PromptIcon::None);
        } else {
            // Row 1 does not encode: the box, and 自动回复 switched off before it.
            replyPayload(controls_.replyMode(), {}, controls_.fixedReply());
        }
        if (receiver_)
            receiver_->resume();
    }
    publishReceived();
}

void CDlg_UdpServer::publishReceived()
{
    flushNewPeers();
    display()->publishAppended();
    if (CExtentListBox *log = SystemLog())
        log->publishAppended();
    if (const int64_t sent = receiver_ ? receiver_->takeSent() : 0)
        AddTxBytes(sent);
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
    if (receiver_)
        receiver_->peersRemoved();  // a deleted peer that sends again is listed anew
}

// A reply that waited for its rule's delay goes out from the socket still listening, if any;
// counted and shown as the page's other sends are.
void CDlg_UdpServer::sendDelayed(const UdpReceiver::DelayedReply &reply)
{
    if (!engine_.Listening() || !engine_.SendTo(reply.bytes, reply.to))
        return;
    AddTxBytes(int64_t(reply.bytes.size()));
    ShowSentData(reply.bytes, QString::fromStdString(reply.peer));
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
