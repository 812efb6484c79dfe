#include "pages/CDlg_TcpServer.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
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
#include "traffic/ReplyRulesDialog.h"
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
          *this),
      events_([this](std::vector<TcpReceiver::Event> &events) { takeEvents(events); }, *this)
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
    // The reader answers by what these say.
    controls_.WhenReplyChanges(kRowEdit1, [this] { publishRule(); });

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
    const ListenResult result = engine_.StartListening(host, port);
    if (result != ListenResult::Ok)
        return result;
    receiver_ = std::make_unique<TcpReceiver>(
        engine_, display()->lines()->store(), SystemLog() ? &SystemLog()->lines()->store() : nullptr,
        [push = events_.detachedPush()](TcpReceiver::Event event) { push(std::move(event)); });
    publishRule();
    if (!receiver_->start()) {
        receiver_.reset();
        engine_.StopListening();
        return ListenResult::BindFailed;
    }
    return result;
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
    Connection &c = connections_.try_emplace(id, Connection{peer}).first->second;
    const bool tls = engine_.ClientTls(id) != nullptr;
    if (TlsStream *stream = engine_.ClientTls(id)) {
        const TlsFacts &facts = stream->Facts();
        std::string line = TlsFactsText(facts);
        if (!facts.sni.empty())
            line += ", SNI " + facts.sni;
        AppendLogLine(LogLine(peer + QLatin1Char(' ') + QString::fromStdString(line)));
    }
    // Read from here on, after its lines: the reader's lines of it come after them.
    if (receiver_)
        receiver_->add(id, fd, tls, c.peer.toStdString());
    return true;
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

// The reader lets go of a connection before the engine closes its descriptor, so it never reads
// a reused number; every removal, one client or all, goes through these two.
bool CDlg_TcpServer::removeConnection(int id)
{
    if (receiver_)
        receiver_->remove(id);  // what its framing held is shown
    const bool known = connections_.erase(id) > 0;
    const bool removed = engine_.RemoveClient(id) || known;
    publishReceived();
    return removed;
}

void CDlg_TcpServer::removeAllConnections()
{
    if (receiver_) {
        receiver_->stop();  // before the descriptors it reads are closed
        receiver_->removeAll();
        stopping_ = true;  // what is left is counted and shown; no box while the page stops
        events_.drainNow();
        stopping_ = false;
        publishReceived();
        receiver_.reset();
    }
    connections_.clear();
    engine_.StopListening();
}

void CDlg_TcpServer::onEventsSuspended(bool suspended)
{
    if (receiver_)
        receiver_->setPaused(suspended);
}

void CDlg_TcpServer::displayFormChanged()
{
    publishRule();
}

int64_t CDlg_TcpServer::unpublishedTx() const
{
    return receiver_ ? receiver_->sentNotTaken() : 0;
}

// What the reader needs of the controls and the message settings, taken again whenever one of
// them changes. A row 1 that does not encode is found here without a box: the reader hands the
// read that needs it back, and the window raises the box as it always did.
void CDlg_TcpServer::publishRule()
{
    if (!receiver_)
        return;
    TcpReceiver::Rule rule;
    rule.reply = controls_.autoReplyOn();
    rule.echo = controls_.replyMode() == 1;
    rule.hexDisplay = hexDisplayOn();
    rule.showSent = displayOptions().showSent;
    rule.messages = messages().active();
    rule.frame = messages().settings().frame;
    rule.check = messages().settings().receiveCheck;
    rule.rules = messages().rules();
    if (rule.reply && !rule.echo) {
        QString error;
        std::optional<std::string> bytes = dataReplyBytes(controls_.fixedReply(), error);
        rule.rowFails = !bytes;
        if (bytes)
            rule.bytes = std::move(*bytes);
    }
    receiver_->publish(std::move(rule));
}

// Once per pass, in the order the reader handed them over: the bytes to the counters, the closes
// to the list, the lines to the display and the log, and a box where a read needed one.
void CDlg_TcpServer::takeEvents(std::vector<TcpReceiver::Event> &events)
{
    using Kind = TcpReceiver::Event::Kind;
    int64_t received = 0;
    for (const TcpReceiver::Event &event : events)
        received += event.received;
    if (receiver_)
        receiver_->taken(received);
    for (TcpReceiver::Event &event : events) {
        if (event.received > 0)
            AddRxBytes(event.received);
        messages().addCounts(event.checkErrors, event.ruleReplies);
        const auto it = connections_.find(event.id);
        switch (event.kind) {
        case Kind::Batch: break;
        case Kind::Closed:
            if (it != connections_.end()) {
                const QString peer = it->second.peer;
                if (!event.failure.empty())
                    AppendLogLine(LogLine(peer + QLatin1Char(' ') + QString::fromStdString(event.failure)));
                AppendLogLine(LogLine(peer + S(str::kClientClosed)));
            }
            closeConnection(event.id);
            break;
        case Kind::Refused:
            if (it != connections_.end())
                queueRefused(it->second.peer, it->second.queueFull, event.waiting);
            break;
        case Kind::Drained:
            if (it != connections_.end())
                queueDrained(it->second.peer, it->second.queueFull);
            break;
        case Kind::ReplyFailed:
            if (stopping_)
                break;
            publishReceived();
            // Row 1 does not encode: the box, and 自动回复 switched off before it; the reader
            // holds until then.
            replyPayload(controls_.replyMode(), {}, controls_.fixedReply());
            publishRule();
            if (receiver_)
                receiver_->resume();
            break;
        }
    }
    publishReceived();
}

void CDlg_TcpServer::publishReceived()
{
    display()->publishAppended();
    if (CExtentListBox *log = SystemLog())
        log->publishAppended();
    if (const int64_t sent = receiver_ ? receiver_->takeSent() : 0)
        AddTxBytes(sent);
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
        if (receiver_ && it->second.queueFull)
            receiver_->queued(id, true);  // its drain is logged
        return;
    }
    ShowSentData(bytes.substr(0, outcome.taken + outcome.queued), it->second.peer);
    if (outcome.queued > 0 && receiver_)
        receiver_->queued(id, it->second.queueFull);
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
