/*
 * Runs the part of a server page that does not depend on its protocol: it fills and wires the
 * controls, checks the input before listening and writes the log lines. The page enum picks one
 * table entry with control ids and texts, and the code then finds the widgets through those ids.
 * `Init` must come before the calls that use the host, auto-reply or echo controls, since it sets
 * their pointers. The socket work stays behind the `listen`, `start` and `stop` callbacks, and
 * `Start` greys the inputs only after `listen` reports success, until `Stopped` frees them.
 */
#include "pages/ServerControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

#include "auxiliary/CDlg_IpInfo.h"
#include "codec/TextCodec.h"
#include "net/LocalHostEntry.h"
#include "res/StringText.h"
#include "traffic/ReplyRulesDialog.h"
#include "traffic/TrafficPage.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {
// The local host's addresses, sorted as the combo sorts its items, the first selected; then
// "0.0.0.0", "::" and the adapters' IPv6 addresses.
void FillLocalAddresses(QComboBox *combo)
{
    QStringList addresses;
    for (const std::string &a : GetLocalHostEntry().addresses)
        addresses << QString::fromStdString(a);
    addresses.sort();
    // Taken before the wildcard addresses are added, since the list is never empty after that.
    const bool any = !addresses.isEmpty();
    // After the local addresses, so the first of them stays the default: every IPv4 adapter,
    // every adapter of both families, then the adapters' IPv6 addresses.
    addresses << QStringLiteral("0.0.0.0") << QStringLiteral("::");
    for (const std::string &a : GetLocalHostEntry().ipv6) {
        const QString address = QString::fromStdString(a);
        // An address may already be in the list from the first loop; it is offered once.
        if (!addresses.contains(address))
            addresses << address;
    }
    combo->addItems(addresses);
    combo->setCurrentIndex(any ? 0 : -1);
}

// A host and port for a log line: "127.0.0.1:6800" as always, an IPv6 host in brackets
// ("[::]:6800", as peers are written) unless it was typed so.
QString HostPortText(const QString &host, const QString &port)
{
    // The brackets keep the port apart from the colons of the address: "::1" and "7000" give
    // "[::1]:7000", while "[::1]" is not bracketed twice.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QStringLiteral("]:") + port;
    return host + QLatin1Char(':') + port;
}

// Each server page's controls and texts, in the order of ServerPage.
struct ServerPageEntry {
    ServerControlIds ids;
    ServerTexts texts;
};
constexpr ServerPageEntry kServerPages[] = {
    {id::tcp::kServer,
     {"6800", str::kTcpServerCaption, str::kTcpListenStart, str::kTcpListenStop, str::kTcpFixedReply}},
    {id::udp::kServer,
     {"7000", str::kUdpServerCaption, str::kUdpListenStart, str::kUdpListenStop, str::kUdpFixedReply}},
};
}  // namespace

// `fixedReply_` is encoded from `texts_`, so `texts_` must stay declared before it: members are
// initialised in the order of their declaration. No widget is looked up yet.
ServerControls::ServerControls(TrafficPage &page, ServerPage which)
    : page_(page),
      ids_(kServerPages[int(which)].ids),
      texts_(kServerPages[int(which)].texts),
      // Always the 22 GBK bytes, whatever code page the rows use.
      fixedReply_(TextCodec("GBK").encode(texts_.fixedReply))
{
}

void ServerControls::Init(std::function<void()> start, std::function<void()> stop)
{
    host_ = Ctl<QComboBox>(&page_, ids_.host);
    FillLocalAddresses(host_);
    Ctl<QLineEdit>(&page_, ids_.port)->setText(QString::fromUtf8(texts_.defaultPort));
    autoReply_ = Ctl<QCheckBox>(&page_, ids_.autoReply);
    echoReply_ = Ctl<QRadioButton>(&page_, ids_.echoReply);
    Ctl<QRadioButton>(&page_, ids_.dataReply)->setChecked(true);

    // The page is the context object of these connections, so Qt drops them when the page goes.
    // The lambdas below also use this object, which must last as long as the page's buttons can be
    // clicked.
    QObject::connect(Ctl<QPushButton>(&page_, ids_.listen), &QPushButton::clicked, &page_, std::move(start));
    QObject::connect(Ctl<QPushButton>(&page_, ids_.stop), &QPushButton::clicked, &page_, std::move(stop));
    QObject::connect(Ctl<QPushButton>(&page_, ids_.ipInfo), &QPushButton::clicked, &page_,
                     [this] { ShowIpInfoDialog(&page_); });
    QObject::connect(autoReply_, &QCheckBox::clicked, &page_,
                     [this](bool checked) { Ctl<QWidget>(&page_, ids_.hexSend)->setEnabled(!checked); });
}

QString ServerControls::portText() const
{
    return Ctl<QLineEdit>(&page_, ids_.port)->text();
}

void ServerControls::setListenControlsEnabled(bool enabled)
{
    for (int id : {ids_.host, ids_.port, ids_.listen})
        Ctl<QWidget>(&page_, id)->setEnabled(enabled);
}

bool ServerControls::Start(const Listen &listen)
{
    const QString host = host_->currentText();
    const int port = TrafficPage::PortFieldValue(portText());
    // Port 0 stands for a field without a usable port. The check comes before `listen`, so the
    // callback gets a non-empty host and a nonzero port.
    if (port == 0 || host.isEmpty()) {
        page_.pageMessage(S(str::kFillAllParams));
        return false;
    }
    const ListenResult result = listen(host.toStdString(), port);
    // A refusal ends here without a box or a log line, unlike the other failures; the inputs stay
    // enabled in both cases.
    if (result == ListenResult::Refused)
        return false;
    if (result != ListenResult::Ok) {
        page_.pageMessage(S(str::kBindFailed), S(texts_.bindFailedCaption), PromptIcon::None, PromptButtons::Ok);
        return false;
    }
    setListenControlsEnabled(false);
    // Logs the port number that was passed to `listen`, not the text of the field.
    AppendLogLine(LogLine(S(texts_.listenStart) + HostPortText(host, QString::number(port)) + S(str::kTcpWaitClients)));
    return true;
}

void ServerControls::Stopped(bool log)
{
    setListenControlsEnabled(true);
    if (log)
        AppendLogLine(LogLine(S(texts_.listenStop) + HostPortText(host_->currentText(), portText())));
}

void ServerControls::setAutoReplyAvailable(bool available)
{
    // Unchecked before it is disabled; if it was on, this fires `toggled`, so whoever registered
    // through `WhenReplyChanges` learns that automatic replies ended.
    if (!available)
        autoReply_->setChecked(false);
    for (int id : {ids_.autoReply, ids_.dataReply, ids_.echoReply})
        Ctl<QWidget>(&page_, id)->setEnabled(available);
}

bool ServerControls::autoReplyOn() const
{
    return autoReply_->isChecked();
}

int ServerControls::replyMode() const
{
    return echoReply_->isChecked() ? 1 : 0;
}

void ServerControls::WhenReplyChanges(int rowEdit1, std::function<void()> changed)
{
    // `toggled` also fires when code changes the box, which `clicked` would miss. Call this after
    // `Init`, which sets both pointers used here.
    QObject::connect(autoReply_, &QCheckBox::toggled, &page_, changed);
    // One button of the pair is enough if they exclude each other: a switch either way toggles
    // this one, and `replyMode` reads only this one.
    QObject::connect(echoReply_, &QRadioButton::toggled, &page_, changed);
    QObject::connect(Ctl<QLineEdit>(&page_, rowEdit1), &QLineEdit::textChanged, &page_, changed);
    QObject::connect(Ctl<QCheckBox>(&page_, ids_.hexSend), &QCheckBox::toggled, &page_, changed);
    QObject::connect(&ReplyRulesDialog::notifier(), &RulesNotifier::saved, &page_, changed);
}
