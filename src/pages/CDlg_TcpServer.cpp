#include "pages/CDlg_TcpServer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cerrno>

#include "auxiliary/CDlg_IpInfo.h"
#include "codec/CodePageText.h"
#include "codec/TextCodec.h"
#include "net/StreamRead.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/ProcessFlags.h"
#include "ui/Prompts.h"
#include "ui/SystemLog.h"

namespace {
constexpr TrafficPageIds kIds{
    id::tcp::kDisplay, id::tcp::kHexDisplay, id::tcp::kTx, id::tcp::kRx, id::tcp::kResetCounters,
    id::tcp::kClearData, id::tcp::kExportData,
    {id::tcp::kRowEdit1, id::tcp::kRowEdit2, id::tcp::kRowEdit3},
    {id::tcp::kRowSend1, id::tcp::kRowSend2, id::tcp::kRowSend3},
    {id::tcp::kRowCommand1, id::tcp::kRowCommand2, id::tcp::kRowCommand3},
    id::tcp::kHexSend, id::tcp::kTimedSend, id::tcp::kInterval, id::tcp::kSendAll, DataCommandPage::Tcp,
};

using id::tcp::kHost;
using id::tcp::kIpInfo;
using id::tcp::kPort;
using id::tcp::kListen;
using id::tcp::kStop;
using id::tcp::kClientList;
using id::tcp::kDisconnect;
using id::tcp::kAutoReply;
using id::tcp::kDataReply;
using id::tcp::kEchoReply;
using id::tcp::kGroupSend;
using id::tcp::kHexSend;

// Always the 22 GBK bytes, whatever code page the rows use.
const std::string &fixedReply()
{
    static const std::string bytes = TextCodec("GBK").encode(str::kTcpFixedReply);
    return bytes;
}
}  // namespace

CDlg_TcpServer::CDlg_TcpServer(QWidget *parent)
    : TrafficPage(tmpl::kTcpServer133, kIds, parent),
      accepted_([this](std::vector<Accepted> &batch) { drainAccepted(batch); })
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
    TcpServerListening = false;
}

void CDlg_TcpServer::OnInitDialog()
{
    TrafficPage::OnInitDialog();
    FillLocalAddresses(Ctl<QComboBox>(this, kHost));
    Ctl<QLineEdit>(this, kPort)->setText(QStringLiteral("6800"));
    autoReply_ = Ctl<QCheckBox>(this, kAutoReply);
    setAutoReplyBox(autoReply_);
    echoReply_ = Ctl<QRadioButton>(this, kEchoReply);
    Ctl<QRadioButton>(this, kDataReply)->setChecked(true);
    for (int id : {kAutoReply, kDataReply, kEchoReply})
        Ctl<QWidget>(this, id)->setEnabled(false);

    connect(Ctl<QPushButton>(this, kListen), &QPushButton::clicked, this, &CDlg_TcpServer::StartListening);
    connect(Ctl<QPushButton>(this, kStop), &QPushButton::clicked, this, &CDlg_TcpServer::StopListening);
    connect(Ctl<QPushButton>(this, kDisconnect), &QPushButton::clicked, this, &CDlg_TcpServer::DisconnectSelected);
    connect(Ctl<QPushButton>(this, kIpInfo), &QPushButton::clicked, this, [this] { ShowIpInfoDialog(this); });
    connect(Ctl<QCheckBox>(this, kAutoReply), &QCheckBox::clicked, this,
            [this](bool checked) { Ctl<QWidget>(this, kHexSend)->setEnabled(!checked); });
}

QString CDlg_TcpServer::hostText() const
{
    return Ctl<QComboBox>(this, kHost)->currentText();
}

QString CDlg_TcpServer::portText() const
{
    return Ctl<QLineEdit>(this, kPort)->text();
}

void CDlg_TcpServer::StartListening()
{
    const QString host = hostText();
    const int port = PortFieldValue(portText());
    if (port == 0 || host.isEmpty()) {
        pageMessage(S(str::kFillAllParams));
        return;
    }
    if (engine_.StartListening(host.toStdString(), port) != ListenResult::Ok) {
        pageMessage(S(str::kBindFailed), S(str::kTcpServerCaption), PromptIcon::None,
                                    PromptButtons::Ok);
        return;
    }
    for (int id : {kHost, kPort, kListen})
        Ctl<QWidget>(this, id)->setEnabled(false);
    TcpServerListening = true;
    AppendLogLine(LogLine(S(str::kTcpListenStart) + HostPortText(host, QString::number(port)) +
                          S(str::kTcpWaitClients)));
}

void CDlg_TcpServer::StopListening()
{
    // After a failed bind, or twice in a row, nothing was listening: there is no stop to log.
    const bool wasListening = engine_.Listening();
    TcpServerListening = false;
    removeAllConnections();
    for (int id : {kHost, kPort, kListen})
        Ctl<QWidget>(this, id)->setEnabled(true);
    RefreshClientList();
    Ctl<QWidget>(this, kHexSend)->setEnabled(true);
    if (wasListening)
        AppendLogLine(LogLine(S(str::kTcpListenStop) + HostPortText(hostText(), portText())));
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
    : fd(fd), peer(std::move(peer)),
      reader(fd, SocketWatch::Kind::Read, {kReadsPerNotification}, [&page, id] { return page.onReadable(id); }, &page),
      writer(fd, SocketWatch::Kind::Write, [&page, id] { page.onWritable(id); })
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
    const bool any = !entries.isEmpty();
    if (!any)
        Ctl<QCheckBox>(this, kAutoReply)->setChecked(false);
    for (int id : {kAutoReply, kDataReply, kEchoReply})
        Ctl<QWidget>(this, id)->setEnabled(any);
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
        this, [this] {
            if (clientListRefreshPending_)
                RefreshClientList();
        },
        Qt::QueuedConnection);
}

// The page's watches go before the engine closes the descriptor, so none watches a reused
// number; every removal, one client or all, goes through these two.
bool CDlg_TcpServer::removeConnection(int id)
{
    const bool known = connections_.erase(id) > 0;
    return engine_.RemoveClient(id) || known;
}

void CDlg_TcpServer::removeAllConnections()
{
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
    ShowReceivedData(buffer_, size_t(n), peer);
    if (autoReply_->isChecked())
        autoReply(id, buffer_, size_t(n));
    return size_t(n) < kReadSize ? WatchTurn::Done : WatchTurn::More;  // short: drained
}

int CDlg_TcpServer::replyMode() const
{
    return echoReply_->isChecked() ? 1 : 0;
}

void CDlg_TcpServer::autoReply(int id, const uint8_t *bytes, size_t count)
{
    const std::optional<std::string> reply =
        replyPayload(replyMode(), {reinterpret_cast<const char *>(bytes), count}, fixedReply());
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
