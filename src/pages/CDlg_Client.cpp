#include "pages/CDlg_Client.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "codec/CodePageText.h"
#include "codec/DataCommandFile.h"
#include "net/PeerText.h"
#include "net/SystemError.h"
#include "net/Resolve.h"
#include "pages/ClientRecording.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "res/TlsStrings.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {
constexpr TrafficPageIds kIds{id::client::kTraffic, DataCommandPage::Client};

using namespace id::client;
}  // namespace

CDlg_Client::CDlg_Client(QWidget *parent)
    : TrafficPage(tmpl::kClient149, kIds, parent),
      events_([this](std::vector<ClientReceiver::Event> &events) { takeEvents(events); }, *this),
      resolved_(
          [this](std::vector<Resolved> &answers) {
              for (Resolved &answer : answers)
                  onResolved(answer.lookup, std::move(answer.servers));
          },
          *this)
{
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &CDlg_Client::onConnectTimeout);
    handshakeTimer_.setSingleShot(true);
    connect(&handshakeTimer_, &QTimer::timeout, this, &CDlg_Client::onHandshakeTimeout);
    resolveTimer_.setSingleShot(true);
    connect(&resolveTimer_, &QTimer::timeout, this, &CDlg_Client::onResolveTimeout);
}

CDlg_Client::~CDlg_Client()
{
    receiver_.reset();  // before the engine closes the descriptor it reads
    dropWatches();      // before the engine closes the descriptor they watch
}

void CDlg_Client::OnInitDialog()
{
    TrafficPage::OnInitDialog();
    protocol_ = Ctl<QComboBox>(this, kProtocol);
    hostBox_ = Ctl<QComboBox>(this, kHost);
    // The template's two protocols stay first; TLS is ours, after them.
    protocol_->addItems({QString(), S(str::kProtocolTcp), S(str::kProtocolUdp), S(str::tls::kProtocolItem)});
    protocol_->setCurrentIndex(-1);
    connect(Ctl<QPushButton>(this, kConnect), &QPushButton::clicked, this, &CDlg_Client::ConnectToServer);
    connect(Ctl<QPushButton>(this, kDisconnect), &QPushButton::clicked, this, &CDlg_Client::DisconnectFromServer);
    // The reader frames, checks and answers by what these say: it is told at once when they
    // change (the page has loaded them already: it is told first).
    connect(&ReplyRulesDialog::notifier(), &RulesNotifier::saved, this, [this] { publishRule(); });
    auto *tlsDialog = new QAction(S(str::tls::kClientMenu), this);
    connect(tlsDialog, &QAction::triggered, this, &CDlg_Client::OpenTlsDialog);
    addAction(tlsDialog);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CDlg_Client::setTlsOptions(bool verify, std::vector<std::string> alpn)
{
    tlsSettings_.verify = verify;
    tlsSettings_.alpn = std::move(alpn);
}

// A small dialog of its own: whether the server's certificate is checked, and the ALPN offered.
void CDlg_Client::OpenTlsDialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(S(str::tls::kDialogCaption));
    auto *layout = new QVBoxLayout(&dialog);
    auto *verify = new QCheckBox(S(str::tls::kVerifyPeer), &dialog);
    verify->setChecked(tlsSettings_.verify);
    layout->addWidget(verify);
    auto *label = new QLabel(S(str::tls::kAlpnLabel), &dialog);
    layout->addWidget(label);
    QStringList names;
    for (const std::string &n : tlsSettings_.alpn)
        names << QString::fromStdString(n);
    auto *alpn = new QLineEdit(names.join(QLatin1Char(',')), &dialog);
    label->setBuddy(alpn);
    layout->addWidget(alpn);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(S(str::kOk), QDialogButtonBox::AcceptRole);
    buttons->addButton(S(str::tls::kCancel), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() == QDialog::Accepted)
        setTlsOptions(verify->isChecked(), ParseAlpnList(alpn->text().toStdString()));
}

QString CDlg_Client::protocolText() const
{
    return protocol_->currentText();
}

// While connected the sends go to the address of the connection: a host or port typed then would
// only seem to name another server.
void CDlg_Client::setConnectControlsEnabled(bool enabled)
{
    for (int id : {kHost, kPort, kProtocol, kConnect})
        Ctl<QWidget>(this, id)->setEnabled(enabled);
}

void CDlg_Client::ConnectToServer()
{
    if (resolving_)
        return;
    const QString host = hostBox_->currentText().trimmed();
    const QString protocol = protocolText();
    const int port = PortFieldValue(Ctl<QLineEdit>(this, kPort)->text());
    if (host.isEmpty() || protocol.isEmpty() || port == 0) {
        pageMessage(S(str::kParamsIncomplete));
        return;
    }
    tlsWanted_ = protocol == S(str::tls::kProtocolItem);
    const bool tcp = protocol == S(str::kProtocolTcp) || tlsWanted_;
    const std::string text = host.toStdString();
    if (NetAddress::ParseHost(text) || ParseMulticastHost(text))
        openConnection(tcp, host, port, {});
    else
        startLookup(tcp, host, port);
}

void CDlg_Client::openConnection(bool tcp, const QString &host, int port, std::vector<NetAddress> servers)
{
    dropWatches();
    queueFull_ = false;  // the queue goes with the old socket
    host_ = host;
    port_ = port;
    rememberHost(host);
    const ClientProtocol protocol = tcp ? ClientProtocol::Tcp : ClientProtocol::Udp;
    const ConnectStep step = servers.empty() ? engine_.Open(protocol, host.toStdString(), int(port))
                                             : engine_.Open(protocol, std::move(servers));
    if (step == ConnectStep::CreateFailed) {
        AppendLogLine(S(str::kCannotCreateSocket));  // bare: no time, no line end
        pageMessage(S(str::kCannotCreateSocket));
        return;
    }
    if (!tcp) {
        udpOpened();
        return;
    }
    if (step == ConnectStep::InProgress)
        waitForConnect();
    else if (step == ConnectStep::Connected)
        tcpConnected();
    else
        connectFailed();
}

// A host name is looked up on a worker thread, the window painting meanwhile and this page taking
// no input, for at most kResolveTimeoutMs. Nothing of the page changes before the answer: a name
// that does not resolve leaves the connection (if any) as it was.
void CDlg_Client::startLookup(bool tcp, const QString &host, int port)
{
    const unsigned lookup = ++lookup_;
    // Worker thread: hands the answer over and touches nothing else (the page may be gone).
    auto done = [push = resolved_.detachedPush(), lookup](std::vector<NetAddress> servers) {
        push(Resolved{lookup, std::move(servers)});
    };
    if (!ResolveHostAsync(host.toStdString(), uint16_t(port), tcp, std::move(done))) {
        pageMessage(S(str::kCannotResolveHost));
        return;
    }
    lookupTcp_ = tcp;
    lookupHost_ = host;
    lookupPort_ = port;
    resolving_ = true;
    resolveTimer_.start(kResolveTimeoutMs);
    setEnabled(false);
}

void CDlg_Client::onResolved(unsigned lookup, std::vector<NetAddress> servers)
{
    if (!resolving_ || lookup != lookup_)
        return;  // given up on already
    endLookup();
    if (servers.empty())
        pageMessage(S(str::kCannotResolveHost));
    else
        openConnection(lookupTcp_, lookupHost_, lookupPort_, std::move(servers));
    emit resolveFinished();
}

void CDlg_Client::onResolveTimeout()
{
    if (!resolving_)
        return;
    ++lookup_;  // its answer, should it still come, is dropped
    endLookup();
    pageMessage(S(str::kCannotResolveHost));
    emit resolveFinished();
}

void CDlg_Client::endLookup()
{
    resolveTimer_.stop();
    resolving_ = false;
    setEnabled(true);
}

// The last addresses used in this session, the latest first, each once.
void CDlg_Client::rememberHost(const QString &host)
{
    const int known = hostBox_->findText(host);
    if (known == 0)
        return;
    if (known > 0)
        hostBox_->removeItem(known);
    hostBox_->insertItem(0, host);
    while (hostBox_->count() > kHostHistory)
        hostBox_->removeItem(hostBox_->count() - 1);
    hostBox_->setCurrentIndex(0);
}

// The connect goes on in the background: the window keeps painting and the other pages keep
// serving their sockets, while this page takes no input until the outcome is known.
void CDlg_Client::waitForConnect()
{
    watchConnect();
    connectTimer_.start(connectTimeoutMs_);
    setEnabled(false);
}

// The connecting descriptor; a new one when the engine has gone on to the next address.
void CDlg_Client::watchConnect()
{
    connectWatch_ = std::make_unique<SocketWatch>(
        engine_.fd(), SocketWatch::Kind::Write, [this] { onConnectWritable(); }, *this);
    connectWatch_->setArmed(true);
}

void CDlg_Client::endConnectWait()
{
    connectTimer_.stop();
    connectWatch_.reset();
    setEnabled(true);
}

void CDlg_Client::onConnectWritable()
{
    const ConnectStep step = engine_.FinishConnect();
    if (step == ConnectStep::InProgress) {
        if (connectWatch_ && connectWatch_->fd() != engine_.fd())
            watchConnect();  // the next address, within the same bound
        return;
    }
    endConnectWait();
    if (step == ConnectStep::Connected)
        tcpConnected();
    else
        connectFailed();
    emit connectFinished();
}

void CDlg_Client::onConnectTimeout()
{
    if (!engine_.Connecting())
        return;
    endConnectWait();
    engine_.AbandonConnect();
    connectFailed();
    emit connectFinished();
}

void CDlg_Client::connectFailed()
{
    AppendLogLine(S(str::kCannotConnect));  // bare: no time, no line end
    pageMessage(S(str::kCannotConnect));
}

void CDlg_Client::tcpConnected()
{
    recording_.stop();
    // The address connected to: a socket reset by then has no remote end to read any more.
    peer_ = QString::fromStdString(engine_.ServerText());
    if (tlsWanted_) {
        startHandshake();
        return;
    }
    watchReads(true);
    logConnected(true);
}

// The handshake goes on as the socket allows, the window painting and this page taking no input
// meanwhile, for at most the bound of the settings. Only once it is established is the
// connection logged and used; a failure says why in a box and a log line.
void CDlg_Client::startHandshake()
{
    auto context = std::make_shared<TlsContext>();
    std::string error;
    if (!context->SetUpClient({tlsSettings_.verify, tlsSettings_.caFile, tlsSettings_.alpn}, error)) {
        engine_.Close();
        AppendLogLine(LogLine(QString::fromStdString(error)));
        pageMessage(QString::fromStdString(error));
        return;
    }
    engine_.StartTls(std::move(context), host_.toStdString());
    handshaking_ = true;
    handshakeTimer_.start(tlsSettings_.handshakeTimeoutMs);
    setEnabled(false);
    stepHandshake();
}

void CDlg_Client::stepHandshake()
{
    TlsStream *tls = engine_.Tls();
    if (!tls || !handshaking_)
        return;
    const TlsStep step = tls->Handshake();
    if (step == TlsStep::Done) {
        endHandshakeWait();
        watchReads(true);
        logConnected(true);
        AppendLogLine(LogLine(peer_ + QLatin1Char(' ') + QString::fromStdString(TlsFactsText(tls->Facts()))));
        emit handshakeFinished();
        return;
    }
    if (step == TlsStep::Failed) {
        endHandshakeWait();
        handshakeFailed(tls->FailureText());
        emit handshakeFinished();
        return;
    }
    const bool writes = step == TlsStep::WantWrite;
    if (handshakeWatch_ && handshakeWatchWrites_ == writes)
        return;
    handshakeWatchWrites_ = writes;
    handshakeWatch_ = std::make_unique<SocketWatch>(
        engine_.fd(), writes ? SocketWatch::Kind::Write : SocketWatch::Kind::Read, [this] { stepHandshake(); }, *this);
    handshakeWatch_->setArmed(true);
}

void CDlg_Client::onHandshakeTimeout()
{
    if (!handshaking_ || !engine_.Tls())
        return;
    engine_.Tls()->FailTimeout(tlsSettings_.handshakeTimeoutMs);
    const std::string reason = engine_.Tls()->FailureText();
    endHandshakeWait();
    handshakeFailed(reason);
    emit handshakeFinished();
}

void CDlg_Client::endHandshakeWait()
{
    handshakeTimer_.stop();
    handshakeWatch_.reset();
    handshaking_ = false;
    setEnabled(true);
}

void CDlg_Client::handshakeFailed(const std::string &reason)
{
    const QString text = QString::fromStdString(reason);
    engine_.Close();
    AppendLogLine(LogLine(peer_ + QLatin1Char(' ') + text));
    pageMessage(text);
}

void CDlg_Client::udpOpened()
{
    recording_.stop();
    if (pageMessage(S(str::kRecordQuestion), S(str::kTcpServerCaption), PromptIcon::Exclamation,
                    PromptButtons::YesNo) == PromptAnswer::Yes)
        startRecording();
    watchReads(false);
    logConnected(false);
}

void CDlg_Client::logConnected(bool tcp)
{
    const char *by = !tcp ? str::kConnectedByUdp : engine_.Tls() ? str::tls::kConnectedByTls : str::kConnectedByTcp;
    AppendLogLine(LogLine(LogEventText(str::kConnectedTo) + host_ + S(str::kConnectedOf) + QString::number(port_) +
                          S(str::kConnectedPort) + S(by)));
    setConnectControlsEnabled(false);
}

// A file that cannot be written leaves recording off for this connection; the connection
// itself does not depend on it. The user, who has just asked for the recording, is told at once.
void CDlg_Client::startRecording()
{
    if (const auto failure = recording_.start(RecordingPath(CurrentDirectory())))
        pageMessage(*failure);
}

void CDlg_Client::watchReads(bool tcp)
{
    if (tcp)
        writer_ = std::make_unique<SocketWatch>(
            engine_.fd(), SocketWatch::Kind::Write, [this] { onWritable(); }, *this);
    receiver_ = std::make_unique<ClientReceiver>(
        engine_, display()->lines()->store(), SystemLog() ? &SystemLog()->lines()->store() : nullptr,
        [push = events_.detachedPush()](ClientReceiver::Event event) { push(std::move(event)); });
    // Started by the window's own events (the connect's outcome, 连  接, the recording's question
    // answered), none of which comes while a box of the page is open.
    receiver_->start(receiveRule(), false);
}

void CDlg_Client::dropWatches()
{
    if (engine_.Connecting())
        endConnectWait();
    if (handshaking_)
        endHandshakeWait();
    stopReceiver();
    writer_.reset();
}

void CDlg_Client::onEventsSuspended(bool suspended)
{
    if (receiver_)
        receiver_->setPaused(suspended);
}

void CDlg_Client::displayFormChanged()
{
    publishRule();
}

int64_t CDlg_Client::unpublishedTx() const
{
    return receiver_ ? receiver_->sentNotTaken() : 0;
}

// What the reader needs of the page, taken again whenever it changes.
ClientReceiver::Rule CDlg_Client::receiveRule() const
{
    ClientReceiver::Rule rule;
    rule.udp = engine_.Protocol() == ClientProtocol::Udp;
    rule.peer = peer_.toStdString();
    rule.hexDisplay = hexDisplayOn();
    rule.showSent = displayOptions().showSent;
    rule.record = recording_.on();
    rule.frame = messages().settings().frame;
    rule.check = messages().settings().receiveCheck;
    rule.rules = messages().rules();
    return rule;
}

void CDlg_Client::publishRule()
{
    if (receiver_)
        receiver_->publish(receiveRule());
}

void CDlg_Client::stopReceiver()
{
    if (!receiver_)
        return;
    receiver_->stop();
    receiver_->finish();
    stopping_ = true;
    events_.drainNow();
    stopping_ = false;
    publishReceived();
    receiver_.reset();
}

// Once per pass, in the order the reader handed them over: the bytes to the counters, the lines
// to the display, the log and the recording, the delayed replies to their timers, and the close.
void CDlg_Client::takeEvents(std::vector<ClientReceiver::Event> &events)
{
    for (ClientReceiver::Event &event : events) {
        if (event.received > 0)
            AddRxBytes(event.received);
        messages().addCounts(event.checkErrors, event.ruleReplies);
        if (!event.recorded.empty() && recording_.on()) {
            recording_.append(QByteArray(event.recorded.data(), qsizetype(event.recorded.size())));
            if (!recording_.on())
                publishRule();  // the file is gone: nothing more is recorded
        }
        for (ClientReceiver::DelayedReply &reply : event.delayed)
            sendAfterDelay(reply.delayMs, [this, reply = std::move(reply)] { sendDelayed(reply); });
        if (event.queued && writer_)
            writer_->setArmed(true);
        if (event.refused)
            queueRefused(peer_, queueFull_, engine_.HasPending());
        if (event.kind == ClientReceiver::Event::Kind::Closed && !stopping_)
            serverClosed(event);
    }
    publishReceived();
}

void CDlg_Client::publishReceived()
{
    display()->publishAppended();
    if (CExtentListBox *log = SystemLog())
        log->publishAppended();
    if (const int64_t sent = receiver_ ? receiver_->takeSent() : 0)
        AddTxBytes(sent);
}

void CDlg_Client::sendDelayed(const ClientReceiver::DelayedReply &reply)
{
    if (!engine_.IsOpen())
        return;
    if (engine_.Protocol() == ClientProtocol::Tcp) {
        sendReply(reply.bytes);
        return;
    }
    if (!engine_.SendDatagramTo(reply.bytes, reply.to))
        return;
    AddTxBytes(int64_t(reply.bytes.size()));
    ShowSentData(reply.bytes, QString::fromStdString(reply.peer));
}

// The connection is over: its socket is closed, so that no later send (over TCP, or a UDP send
// once the protocol field is free again) can go out on it; a new 连  接 makes the next one.
void CDlg_Client::serverClosed(const ClientReceiver::Event &event)
{
    publishReceived();
    if (event.failed)
        AppendLogLine(LogLine(peer_ + QLatin1Char(' ') + QString::fromStdString(event.failure)));
    StopTimedSend();
    AppendLogLine(LogLine(peer_ + S(str::kServerClosed)));
    stopReceiver();
    writer_.reset();
    engine_.Close();
    queueFull_ = false;
    setConnectControlsEnabled(true);
}

void CDlg_Client::DisconnectFromServer()
{
    dropWatches();
    queueFull_ = false;
    engine_.Close();
    AppendLogLine(LogLine(S(str::kUserDisconnected)));
    setConnectControlsEnabled(true);
    recording_.stop();
}

void CDlg_Client::SendSlotData(int row)
{
    QString text;
    std::string bytes;
    if (!rowText(row, text, bytes))
        return;
    // Nothing goes out on a socket whose connect has not finished.
    if (engine_.Connecting())
        return;
    if (!engine_.EverOpened()) {
        failRow(str::kNoSocket);
        return;
    }
    const bool hex = hexSend();
    const EncodedPayload payload = encodeRow(bytes, hex);
    if (payload.error != PayloadError::None)
        return;
    // No connection (断  开, a failed 连  接, the server's close): the send goes nowhere, and
    // says so as a send of the chosen protocol without a socket does.
    if (!engine_.IsOpen()) {
        failRow(protocolText() == S(str::kProtocolUdp) ? str::kUdpSendFailedBox : str::kNoSocket);
        return;
    }
    size_t taken = 0;
    size_t sentBytes = payload.bytes.size();  // taken now or queued behind: what goes on the wire
    if (engine_.Protocol() == ClientProtocol::Udp) {
        int error = 0;
        if (!engine_.SendToServer(payload.bytes, &error)) {
            // The box says that it failed; the log keeps why (a row longer than a datagram).
            AppendLogLine(LogLine(S(str::kSendFailedReason)
                                      .arg(QString::fromStdString(engine_.ServerText()),
                                           QString::fromStdString(SystemErrorText(error)))));
            failRow(str::kUdpSendFailedBox);
            return;
        }
        taken = payload.bytes.size();
    } else {
        const SendOutcome outcome = engine_.SendStream(payload.bytes);
        if (outcome.refused) {
            queueRefused(peer_, queueFull_, engine_.HasPending());
            return;
        }
        if (outcome.queued > 0 && writer_)
            writer_->setArmed(true);
        // Broken (reset, or closed before its end was read): nothing went out, nothing is
        // recorded or counted, and the user hears of it.
        if (outcome.taken + outcome.queued == 0 && !payload.bytes.empty()) {
            failRow(str::kUdpSendFailedBox);
            return;
        }
        taken = outcome.taken;
        sentBytes = outcome.taken + outcome.queued;
    }
    if (recording_.on()) {
        std::string sent = bytes;
        if (hex)
            std::erase(sent, ' ');  // the digits as sent
        recording_.append(QByteArray(str::kHeaderClientToServer) + QByteArray(sent.data(), qsizetype(sent.size())) +
                          "\r\n");
    }
    AddTxBytes(int64_t(taken));
    ShowSentData(std::string_view(payload.bytes).substr(0, sentBytes), QString::fromStdString(engine_.ServerText()));
}

// A rule's reply, on the connection that is open now (a delayed one may find none).
void CDlg_Client::sendReply(std::string_view bytes)
{
    if (!engine_.IsOpen() || engine_.Protocol() != ClientProtocol::Tcp)
        return;
    const SendOutcome outcome = engine_.SendStream(bytes);
    if (outcome.refused) {
        queueRefused(peer_, queueFull_, engine_.HasPending());
        return;
    }
    if (outcome.queued > 0 && writer_)
        writer_->setArmed(true);
    AddTxBytes(int64_t(outcome.taken));
    ShowSentData(bytes.substr(0, outcome.taken + outcome.queued), QString::fromStdString(engine_.ServerText()));
}

void CDlg_Client::onWritable()
{
    const size_t taken = engine_.FlushPending();
    if (taken > 0)
        AddTxBytes(int64_t(taken));
    if (!engine_.HasPending() && writer_) {
        writer_->setArmed(false);
        queueDrained(peer_, queueFull_);
    }
}
