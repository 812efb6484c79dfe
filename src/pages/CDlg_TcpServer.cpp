#include "pages/CDlg_TcpServer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <cerrno>

#include "codec/CodePageText.h"
#include "net/StreamRead.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "traffic/PageMessages.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/Prompts.h"
#include "ui/SystemLog.h"

namespace {
constexpr TrafficPageIds kIds{id::tcp::kTraffic, DataCommandPage::Tcp};

using namespace id::tcp;
}  // namespace

CDlg_TcpServer::CDlg_TcpServer(QWidget *parent)
    : TrafficPage(tmpl::kTcpServer133, kIds, parent),
      controls_(*this, ServerPage::Tcp),
      accepted_([this](std::vector<Accepted> &batch) { drainAccepted(batch); }, *this)
{
    // Runs on the accept thread: hand over without waiting, so the thread never waits for us.
    engine_.setAcceptedCallback([this](int fd, int id, std::string peer) {
        accepted_.push({engine_.ListeningPeriod(), id, fd, std::move(peer)});
    });
}

void CDlg_TcpServer::drainAccepted(std::vector<Accepted> &batch)
{
    bool any = false;
    for (const Accepted &a : batch)
        any = onAccepted(a.period, a.id, a.fd, QString::fromStdString(a.peer)) || any;
    if (any)
        RefreshClientList();  // once for a whole burst of connections
}

CDlg_TcpServer::~CDlg_TcpServer()
{
    removeAllConnections();
}

void CDlg_TcpServer::OnInitDialog()
{
    TrafficPage::OnInitDialog();
    controls_.Init([this] { StartListening(); }, [this] { StopListening(); });
    setAutoReplyBox(controls_.autoReplyBox());
    // Live only while a client is connected: there is no one to answer before.
    controls_.setAutoReplyAvailable(false);
    connect(Ctl<QPushButton>(this, kDisconnect), &QPushButton::clicked, this, &CDlg_TcpServer::DisconnectSelected);
    messages().setAnswers([this](int id, std::string_view bytes) { sendTo(id, bytes); },
                          [this](int id, std::string_view message) {
                              autoReply(id, reinterpret_cast<const uint8_t *>(message.data()), message.size());
                          },
                          [this] { return controls_.autoReplyOn(); });
}

void CDlg_TcpServer::StartListening()
{
    controls_.Start([this](const std::string &host, int port) { return engine_.StartListening(host, port); });
}

void CDlg_TcpServer::StopListening()
{
    // After a failed bind, or twice in a row, nothing was listening: there is no stop to log.
    const bool wasListening = engine_.Listening();
    removeAllConnections();
    RefreshClientList();
    Ctl<QWidget>(this, kHexSend)->setEnabled(true);
    controls_.Stopped(wasListening);
}

bool CDlg_TcpServer::onAccepted(unsigned period, int id, int fd, const QString &peer)
{
    // Stopped, disconnected or already closed since the accept: nothing to show.
    if (!engine_.IsCurrentClient(period, id, fd))
        return false;
    AppendLogLine(LogLine(peer + S(str::kConnectedToHost)));
    connections_.try_emplace(id, *this, id, fd, peer);
    return true;
}

CDlg_TcpServer::Connection::Connection(CDlg_TcpServer &page, int id, int fd, QString peer)
    : fd(fd),
      peer(std::move(peer)),
      reader(
          fd, SocketWatch::Kind::Read, {kReadsPerNotification}, [&page, id] { return page.onReadable(id); }, page),
      writer(
          fd, SocketWatch::Kind::Write, [&page, id] { page.onWritable(id); }, page)
{
}

// Built from the page's own table (ids ascend in acceptance order) with the peer text taken at
// accept: no lock and no system call per client.
void CDlg_TcpServer::RefreshClientList()
{
    clientListRefreshPending_ = false;
    auto *list = Ctl<QListWidget>(this, kClientList);
    list->clear();
    QStringList entries;
    entries.reserve(qsizetype(connections_.size()));
    for (const auto &[id, c] : connections_)
        entries << c.peer + QLatin1Char('-') + QString::number(id);
    list->addItems(entries);
    controls_.setAutoReplyAvailable(!entries.isEmpty());
    emit clientListChanged();
}

void CDlg_TcpServer::DisconnectSelected()
{
    auto *list = Ctl<QListWidget>(this, kClientList);
    QListWidgetItem *item = list->currentItem();
    if (!item || !item->isSelected()) {
        pageMessage(S(str::kSelectClient));
        return;
    }
    const int id = TcpServerEngine::ClientIdOfEntry(item->text().toStdString());
    if (removeConnection(id))
        RefreshClientList();
}

// A burst of closes costs one rebuild of the list for all of them, in the next pass of the event
// loop, instead of one per close.
void CDlg_TcpServer::closeConnection(int id)
{
    if (removeConnection(id))
        scheduleClientListRefresh();
}

void CDlg_TcpServer::scheduleClientListRefresh()
{
    if (clientListRefreshPending_)
        return;
    clientListRefreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (clientListRefreshPending_)
                RefreshClientList();
        },
        Qt::QueuedConnection);
}

// The page's watches go before the engine closes the descriptor, so none watches a reused
// number; every removal, one client or all, goes through these two.
bool CDlg_TcpServer::removeConnection(int id)
{
    messages().closed(id);
    const bool known = connections_.erase(id) > 0;
    return engine_.RemoveClient(id) || known;
}

void CDlg_TcpServer::removeAllConnections()
{
    messages().closedAll();
    connections_.clear();
    engine_.StopListening();
}

WatchTurn CDlg_TcpServer::onReadable(int id)
{
    auto it = connections_.find(id);
    if (it == connections_.end())
        return WatchTurn::Done;
    const QString peer = it->second.peer;
    const ssize_t n = ReadClient(it->second.fd, buffer_, kReadSize);
    const ReadEvent event = ClassifyRead(n, errno);
    if (event == ReadEvent::Nothing)
        return WatchTurn::Done;
    if (event == ReadEvent::Closed) {
        AppendLogLine(LogLine(peer + S(str::kClientClosed)));
        closeConnection(id);
        return WatchTurn::Done;
    }
    QString &received = it->second.receiveEvent;
    if (received.isEmpty())
        received = LogEventText(str::kReceiveFrom) + peer + S(str::kReceiveData);
    AppendLogLine(LogLine(received));
    if (messages().active()) {
        AddRxBytes(n);
        messages().received(id, peer, buffer_, size_t(n));
    } else {
        ShowReceivedData(buffer_, size_t(n), peer);
        if (controls_.autoReplyOn())
            autoReply(id, buffer_, size_t(n));
    }
    return size_t(n) < kReadSize ? WatchTurn::Done : WatchTurn::More;  // short: drained
}

void CDlg_TcpServer::autoReply(int id, const uint8_t *bytes, size_t count)
{
    const std::optional<std::string> reply =
        replyPayload(controls_.replyMode(), {reinterpret_cast<const char *>(bytes), count}, controls_.fixedReply());
    if (reply)
        sendTo(id, *reply);
}

void CDlg_TcpServer::sendTo(int id, std::string_view bytes)
{
    const SendOutcome outcome = engine_.Send(id, bytes);
    if (outcome.taken > 0)
        AddTxBytes(int64_t(outcome.taken));
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    if (outcome.refused) {
        queueRefused(it->second.peer, it->second.queueFull, engine_.HasPending(id));
        return;
    }
    ShowSentData(bytes.substr(0, outcome.taken + outcome.queued), it->second.peer);
    if (outcome.queued > 0)
        it->second.writer.setArmed(true);
}

void CDlg_TcpServer::onWritable(int id)
{
    const size_t taken = engine_.FlushPending(id);
    if (taken > 0)
        AddTxBytes(int64_t(taken));
    auto it = connections_.find(id);
    if (it != connections_.end() && !engine_.HasPending(id)) {
        it->second.writer.setArmed(false);
        queueDrained(it->second.peer, it->second.queueFull);
    }
}

void CDlg_TcpServer::SendSlotData(int row)
{
    QString text;
    std::string bytes;
    if (!rowText(row, text, bytes))
        return;
    const bool hex = hexSend();
    auto *list = Ctl<QListWidget>(this, kClientList);
    QStringList targets;
    if (Ctl<QCheckBox>(this, kGroupSend)->isChecked()) {
        for (int i = 0; i < list->count(); ++i)
            targets << list->item(i)->text();
    } else if (QListWidgetItem *item = list->currentItem(); item && item->isSelected()) {
        targets << item->text();
    }
    for (const QString &entry : targets) {
        const int id = TcpServerEngine::ClientIdOfEntry(entry.toStdString());
        if (engine_.FindClientSocket(id) < 0) {
            failRow(str::kNoSocket);
            continue;
        }
        const EncodedPayload payload = encodeRow(bytes, hex);
        if (payload.error == PayloadError::BadDigit)
            break;
        if (payload.error != PayloadError::None)
            continue;
        sendTo(id, payload.bytes);
    }
}
