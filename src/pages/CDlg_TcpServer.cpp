#include "pages/CDlg_TcpServer.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <cerrno>

#include "codec/CodePageText.h"
#include "net/StreamRead.h"
#include "net/TlsFiles.h"
#include "res/TlsStrings.h"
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
      accepted_([this](std::vector<Accepted> &batch) { drainAccepted(batch); }, *this),
      handshakeFailures_(
          [](std::vector<HandshakeFailure> &batch) {
              for (const HandshakeFailure &f : batch)
                  AppendLogLine(LogLine(QString::fromStdString(f.peer + " " + f.reason)));
          },
          *this)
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

    // TLS is ours, not the template's: a context menu entry, and a small mark under the port.
    tlsAction_ = new QAction(S(str::tls::kServerMenu), this);
    tlsAction_->setCheckable(true);
    connect(tlsAction_, &QAction::toggled, this, &CDlg_TcpServer::setTlsEnabled);
    addAction(tlsAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *port = Ctl<QWidget>(this, kPort);
    tlsMark_ = new QLabel(S(str::tls::kMark), this);
    QFont small = tlsMark_->font();
    small.setPointSizeF(small.pointSizeF() * 0.75);
    small.setBold(true);
    tlsMark_->setFont(small);
    tlsMark_->setAccessibleName(S(str::tls::kServerMenu));
    tlsMark_->setGeometry(port->x(), port->geometry().bottom() + 1, port->width(), QFontMetrics(small).height());
    setTlsEnabled(tlsOn_);
}

void CDlg_TcpServer::setTlsSettings(const TlsSettings &settings)
{
    tlsSettings_ = settings;
    setTlsEnabled(settings.server);
}

void CDlg_TcpServer::setTlsEnabled(bool on)
{
    if (engine_.Listening()) {
        on = tlsOn_;  // a listening server keeps what it listens with
        pageMessage(S(str::kStopListeningFirst));
    }
    tlsOn_ = on;
    if (tlsAction_) {
        const QSignalBlocker quiet(tlsAction_);
        tlsAction_->setChecked(on);
        tlsMark_->setVisible(on);
    }
}

void CDlg_TcpServer::StartListening()
{
    controls_.Start([this](const std::string &host, int port) { return listen(host, port); });
}

ListenResult CDlg_TcpServer::listen(const std::string &host, int port)
{
    std::string error;
    if (!setUpTls(error)) {
        AppendLogLine(LogLine(QString::fromStdString(error)));
        pageMessage(QString::fromStdString(error));
        return ListenResult::Refused;
    }
    return engine_.StartListening(host, port);
}

// The certificate and key of the settings, or the self-signed pair of the data directory (made
// on the first TLS listen, and logged then with where it is and its fingerprint).
bool CDlg_TcpServer::setUpTls(std::string &error)
{
    if (!tlsOn_) {
        engine_.setTls(nullptr, 0);
        return true;
    }
    std::string cert = tlsSettings_.certFile, key = tlsSettings_.keyFile;
    if (cert.empty() && key.empty()) {
        ServerCertificateFiles files;
        if (!EnsureSelfSigned(QDir::currentPath().toStdString(), files, error))
            return false;
        if (files.made)
            AppendLogLine(LogLine(QString::fromStdString(
                TlsFormat(str::tls::kSelfSigned, {files.certFile, files.keyFile, files.fingerprint}))));
        cert = files.certFile;
        key = files.keyFile;
    }
    auto context = std::make_shared<TlsContext>();
    if (!context->SetUpServer(cert, key, error, tlsSettings_.alpn))
        return false;
    engine_.setTls(std::move(context), tlsSettings_.handshakeTimeoutMs, [this](std::string peer, std::string reason) {
        handshakeFailures_.push({std::move(peer), std::move(reason)});
    });
    return true;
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
    Connection &c = connections_.try_emplace(id, *this, id, fd, peer).first->second;
    if ((c.tls = engine_.ClientTls(id))) {
        const TlsFacts &facts = c.tls->Facts();
        std::string line = TlsFactsText(facts);
        if (!facts.sni.empty())
            line += ", SNI " + facts.sni;
        AppendLogLine(LogLine(peer + QLatin1Char(' ') + QString::fromStdString(line)));
    }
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
    if (it->second.tls)
        return onTlsReadable(id, it->second);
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
    received(id, it->second, size_t(n));
    return size_t(n) < kReadSize ? WatchTurn::Done : WatchTurn::More;  // short: drained
}

void CDlg_TcpServer::received(int id, Connection &c, size_t count)
{
    QString &event = c.receiveEvent;
    if (event.isEmpty())
        event = LogEventText(str::kReceiveFrom) + c.peer + S(str::kReceiveData);
    AppendLogLine(LogLine(event));
    if (messages().active()) {
        AddRxBytes(int64_t(count));
        messages().received(id, c.peer, buffer_, count);
    } else {
        ShowReceivedData(buffer_, count, c.peer);
        if (controls_.autoReplyOn())
            autoReply(id, buffer_, count);
    }
}

// A TLS record is decrypted whole: its plaintext is read out in reads of the usual size before
// the turn ends, since the socket will not signal what already sits inside the stream.
WatchTurn CDlg_TcpServer::onTlsReadable(int id, Connection &c)
{
    do {
        size_t n = 0;
        const TlsRead result = c.tls->Read(buffer_, kReadSize, n);
        if (result == TlsRead::WantRead || result == TlsRead::WantWrite)
            return WatchTurn::Done;
        if (result != TlsRead::Data) {
            const QString peer = c.peer;
            if (result != TlsRead::Closed)
                AppendLogLine(LogLine(peer + QLatin1Char(' ') + QString::fromStdString(c.tls->FailureText())));
            AppendLogLine(LogLine(peer + S(str::kClientClosed)));
            closeConnection(id);
            return WatchTurn::Done;
        }
        received(id, c, n);
    } while (c.tls->HasBuffered());
    return WatchTurn::More;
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
