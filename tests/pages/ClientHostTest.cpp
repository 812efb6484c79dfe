// The client page's server field: IPv4, IPv6 and host names, the names looked up on a worker
// thread within their bound, and the addresses used in this session kept in its drop-down.
// Servers on 127.0.0.1 and ::1 only; the names are "localhost" (from /etc/hosts) and one under
// ".invalid", which never resolves.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "net/NetAddress.h"
#include "pages/CDlg_Client.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/Loopback.h"
#include "support/LoopbackAddresses.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "ui/Clock.h"

using namespace testing_support;

namespace {

constexpr char kUnresolvable[] = "no-such-server.invalid";

// A socket of `family` on its loopback address, listening when it is a stream socket.
Socket server(int family, int type)
{
    Socket s = Socket::create(family, type | SOCK_NONBLOCK);
    const NetAddress own = loopback(family, 0);
    if (!s.isValid() || ::bind(s.fd(), own.get(), own.length()) != 0 ||
        (type == SOCK_STREAM && ::listen(s.fd(), 4) != 0))
        s.close();
    return s;
}

class ClientHostTest : public PageTest<CDlg_Client> {
protected:
    void beforePage() override { SetCurrentTimeText("26-12-22 10:11:12"); }
    QComboBox *host() const { return ctl<QComboBox>(id::client::kHost); }

    void connectTo(const QString &protocol, const QString &hostText, int port)
    {
        host()->setEditText(hostText);
        setText(id::client::kPort, QString::number(port));
        auto *protocolBox = ctl<QComboBox>(id::client::kProtocol);
        protocolBox->setCurrentIndex(protocolBox->findText(protocol));
        click(id::client::kConnect);
    }
    // Waits for a lookup (if one runs) and a TCP connect (if one waits) to end.
    bool settle(int timeoutMs = 10000)
    {
        return waitFor([&] { return !page_->resolving() && !page_->connecting(); }, timeoutMs);
    }
    QStringList items() const
    {
        QStringList list;
        for (int i = 0; i < host()->count(); ++i)
            list << host()->itemText(i);
        return list;
    }
};

TEST_F(ClientHostTest, TheFieldIsOneEditableLineWhereTheAddressControlWas)
{
    QComboBox *field = host();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isEditable());
    EXPECT_EQ(field->count(), 0);
    EXPECT_EQ(field->accessibleName(), S(str::kHost));
    // The template's 12 dialog units, as high as the port field beside it and on its line.
    const QWidget *port = ctl<QWidget>(id::client::kPort);
    EXPECT_EQ(field->geometry().top(), port->geometry().top());
    EXPECT_EQ(field->geometry().height(), port->geometry().height());
    EXPECT_LT(field->geometry().right(), port->geometry().left());
}

struct Ipv6Case {
    const char *name;
    const char *protocol;
    const char *host;
};

void PrintTo(const Ipv6Case &c, std::ostream *os)
{
    *os << c.name;
}

class ClientToIpv6 : public ClientHostTest, public ::testing::WithParamInterface<Ipv6Case> {};

TEST_P(ClientToIpv6, ConnectsAndShowsTheServerInBrackets)
{
    const bool tcp = QString::fromUtf8(GetParam().protocol) == QStringLiteral("TCP");
    Socket listener = server(AF_INET6, tcp ? SOCK_STREAM : SOCK_DGRAM);
    ASSERT_TRUE(listener.isValid());
    const int port = localAddress(listener).port();
    prompts_.answers.push_back(PromptAnswer::No);  // UDP: no recording
    connectTo(QString::fromUtf8(GetParam().protocol), QString::fromUtf8(GetParam().host), port);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(page_->engine().IsOpen());
    EXPECT_FALSE(ctl<QWidget>(id::client::kConnect)->isEnabled());  // connected
    EXPECT_EQ(logCount(QStringLiteral("成功连接到%1的%2端口").arg(QString::fromUtf8(GetParam().host)).arg(port)), 1);

    Socket peer;
    NetAddress client;
    if (tcp) {
        ASSERT_TRUE(waitFor([&] {
            peer = Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            return peer.isValid();
        }));
    }
    setText(id::client::kRowEdit1, QStringLiteral("hello"));
    click(id::client::kRowSend1);
    std::string got;
    if (tcp) {
        ASSERT_TRUE(readAtLeast(peer, got, 5));
        ASSERT_TRUE(sendAll(peer, "back"));
    } else {
        uint8_t buffer[64];
        size_t length = 0;
        ASSERT_TRUE(waitFor(
            [&] { return ReadDatagram(listener, buffer, sizeof buffer, length, client) == DatagramRead::Received; }));
        got.assign(reinterpret_cast<char *>(buffer), length);
        ASSERT_TRUE(SendDatagram(listener, "back", client));
    }
    EXPECT_EQ(got, "hello");
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 4; }));
    // The received line names the server as every peer text of the program writes it.
    const QString shown = QStringLiteral("[::1]:%1").arg(port);
    EXPECT_TRUE(page_->display()->GetText(0).contains(shown)) << page_->display()->GetText(0).toStdString();
    EXPECT_TRUE(prompts_.texts().filter(S(str::kCannotResolveHost)).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClientToIpv6,
                         ::testing::Values(Ipv6Case{"TcpBracketed", "TCP", "[::1]"}, Ipv6Case{"TcpBare", "TCP", "::1"},
                                           Ipv6Case{"UdpBracketed", "UDP", "[::1]"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientHostTest, AHostNameIsLookedUpWhileThePagePaintsAndConnects)
{
    Socket listener = server(AF_INET, SOCK_STREAM);
    const int port = localAddress(listener).port();
    connectTo(QStringLiteral("TCP"), QStringLiteral("localhost"), port);
    // The lookup runs on a worker thread: the click has returned (its answer comes through the
    // event loop), and the page waits without input.
    EXPECT_TRUE(page_->resolving());
    EXPECT_FALSE(page_->isEnabled());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(page_->isEnabled());
    ASSERT_TRUE(page_->engine().IsOpen());
    EXPECT_EQ(page_->engine().ServerText(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(logCount(QStringLiteral("成功连接到localhost的%1端口").arg(port)), 1);
    EXPECT_TRUE(prompts_.shown.empty()) << prompts_.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(items(), QStringList{QStringLiteral("localhost")});
}

// Nothing of the page changes for a name that does not resolve: one box, no socket, no log line,
// the controls free again, and all of it within the lookup's bound.
TEST_F(ClientHostTest, ANameThatDoesNotResolveGivesOneBoxAndLeavesThePageAsItWas)
{
    QElapsedTimer timer;
    timer.start();
    connectTo(QStringLiteral("TCP"), QString::fromUtf8(kUnresolvable), 7000);
    ASSERT_TRUE(settle(CDlg_Client::kResolveTimeoutMs + 2000));
    EXPECT_LT(timer.elapsed(), CDlg_Client::kResolveTimeoutMs + 2000);
    pump(50);
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kCannotResolveHost)});
    EXPECT_EQ(S(str::kCannotResolveHost), QStringLiteral("无法解析主机名!"));
    EXPECT_FALSE(page_->engine().EverOpened());
    EXPECT_EQ(log_->GetCount(), 0);
    EXPECT_TRUE(page_->isEnabled());
    for (int id : {id::client::kHost, id::client::kPort, id::client::kProtocol, id::client::kConnect})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_EQ(host()->currentText(), QString::fromUtf8(kUnresolvable));  // still there to be corrected
    EXPECT_TRUE(items().isEmpty());
}

TEST_F(ClientHostTest, TheDropDownKeepsTheAddressesOfThisSessionLatestFirst)
{
    Socket v4 = server(AF_INET, SOCK_DGRAM);
    Socket v6 = server(AF_INET6, SOCK_DGRAM);
    for (const auto &[text, socket] :
         {std::pair{"127.0.0.1", &v4}, std::pair{"[::1]", &v6}, std::pair{"127.0.0.1", &v4}}) {
        prompts_.answers.push_back(PromptAnswer::No);
        connectTo(QStringLiteral("UDP"), QString::fromUtf8(text), localAddress(*socket).port());
        ASSERT_TRUE(page_->engine().IsOpen());
        click(id::client::kDisconnect);
    }
    EXPECT_EQ(items(), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("[::1]")}));
    EXPECT_EQ(host()->currentText(), QStringLiteral("127.0.0.1"));
}

}  // namespace
