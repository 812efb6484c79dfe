// The server pages' host lists, and the servers on "::" reached over 127.0.0.1 and ::1: every
// peer is listed the way the page shows it, an IPv4 one exactly as on an IPv4 server.
#include <QComboBox>
#include <QListWidget>
#include <gtest/gtest.h>

#include "net/LocalHostEntry.h"
#include "net/NetAddress.h"
#include "pages/CDlg_TcpServer.h"
#include "pages/CDlg_UdpServer.h"
#include "res/ControlIds.h"
#include "support/Loopback.h"
#include "support/LoopbackAddresses.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"

using namespace testing_support;

namespace {

// The host entry as it stands on a machine with one IPv4 and one IPv6 loopback address.
const LocalHost kLocalHost{true, {"127.0.0.1", "10.9.8.7"}, {"::1", "fe80::1%lo"}};
const QStringList kHostList{QStringLiteral("10.9.8.7"), QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"),
                            QStringLiteral("::"),       QStringLiteral("::1"),       QStringLiteral("fe80::1%lo")};

// Both overloads keep row order and duplicates, so comparing with an expected list checks order
// and count as well as text.
QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QStringList itemsOf(const QListWidget *list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// A port free on "::" (both families) a moment ago.
int freeDualPort(int type)
{
    Socket probe = Socket::create(AF_INET6, type);
    const NetAddress any = *NetAddress::ParseHost("::");
    // On failure the answer is 0, a port the pages refuse to listen on, so the test then stops at
    // its Listening() assertion.
    if (!probe.isValid() || ::bind(probe.fd(), any.get(), any.length()) != 0)
        return 0;
    return localAddress(probe).port();
}

void selectHost(QComboBox *combo, const QString &host)
{
    // findText gives -1 for a host that is not offered. The assertion then leaves this helper
    // before the selection is changed, but it does not end the calling test.
    const int index = combo->findText(host);
    ASSERT_GE(index, 0) << host.toStdString();
    combo->setCurrentIndex(index);
}

class TcpServerHosts : public PageTest<CDlg_TcpServer> {
protected:
    // The entry must be in place before the page exists: the tests read the combo with no step
    // that would refill it.
    void beforePage() override { SetLocalHostEntry(kLocalHost); }
};

class UdpServerHosts : public PageTest<CDlg_UdpServer> {
protected:
    void beforePage() override { SetLocalHostEntry(kLocalHost); }
};

TEST_F(TcpServerHosts, OffersEveryAdapterAndIpv6AfterTodaysEntries)
{
    auto *host = ctl<QComboBox>(id::tcp::kHost);
    EXPECT_EQ(itemsOf(host), kHostList);
    // Nothing has been selected yet, so this is the page's own default, the first entry of the
    // list.
    EXPECT_EQ(host->currentText(), QStringLiteral("10.9.8.7"));
}

TEST_F(UdpServerHosts, OffersEveryAdapterAndIpv6AfterTodaysEntries)
{
    auto *host = ctl<QComboBox>(id::udp::kHost);
    EXPECT_EQ(itemsOf(host), kHostList);
    EXPECT_EQ(host->currentText(), QStringLiteral("10.9.8.7"));
}

TEST_F(TcpServerHosts, OnAnyAdapterListsIpv4AndIpv6ClientsAsEachIsWritten)
{
    const int port = freeDualPort(SOCK_STREAM);
    selectHost(ctl<QComboBox>(id::tcp::kHost), QStringLiteral("::"));
    setText(id::tcp::kPort, QString::number(port));
    click(id::tcp::kListen);
    ASSERT_TRUE(page_->engine().Listening());
    EXPECT_EQ(logCount(QStringLiteral("[::]:%1").arg(port)), 1);  // the host in brackets, as peers are written

    QStringList expected;
    std::vector<Socket> clients;
    // The order of the families fixes the rows used below: 0 is the IPv4 client, 1 the IPv6 one.
    for (int family : {AF_INET, AF_INET6}) {
        Socket client = Socket::create(family, SOCK_STREAM);
        const NetAddress server = loopback(family, port);
        ASSERT_EQ(::connect(client.fd(), server.get(), server.length()), 0);
        // The client is not in the vector yet, so its size counts the earlier ones: the ids
        // expected are 1000 for IPv4 and 1001 for IPv6.
        expected << QString::fromStdString(localAddress(client).peerText()) +
                        QStringLiteral("-%1").arg(1000 + int(clients.size()));
        clients.push_back(std::move(client));
        // Waiting for each connection before opening the next keeps ids and rows in the order of
        // the loop.
        ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == int(clients.size()); }));
    }
    auto *list = ctl<QListWidget>(id::tcp::kClientList);
    ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
    EXPECT_EQ(itemsOf(list), expected);
    EXPECT_TRUE(expected[0].startsWith(QStringLiteral("127.0.0.1:"))) << expected[0].toStdString();
    EXPECT_TRUE(expected[1].startsWith(QStringLiteral("[::1]:"))) << expected[1].toStdString();

    // The IPv6 entry's id is found, so 断开 closes that client and only that one.
    list->setCurrentRow(1);
    list->item(1)->setSelected(true);
    click(id::tcp::kDisconnect);
    EXPECT_TRUE(waitClosed(clients[1]));
    EXPECT_EQ(itemsOf(list), QStringList{expected[0]});
    click(id::tcp::kStop);
    // The count runs over the whole test: one line from the start, one from the stop.
    EXPECT_EQ(logCount(QStringLiteral("[::]:%1").arg(port)), 2);  // and the stop line
}

TEST_F(UdpServerHosts, OnAnyAdapterListsIpv4AndIpv6PeersAndAnswersTheSelectedOne)
{
    const int port = freeDualPort(SOCK_DGRAM);
    selectHost(ctl<QComboBox>(id::udp::kHost), QStringLiteral("::"));
    setText(id::udp::kPort, QString::number(port));
    click(id::udp::kListen);
    ASSERT_TRUE(page_->engine().Listening());

    QStringList expected;
    std::vector<Socket> peers;
    for (int family : {AF_INET, AF_INET6}) {
        Socket peer = Socket::create(family, SOCK_DGRAM | SOCK_NONBLOCK);
        // Bound to loopback before sending, because an unconnected UDP socket would otherwise
        // report the wildcard address, and the text expected for the list would not match the
        // source the server sees.
        const NetAddress own = loopback(family, 0);
        ASSERT_EQ(::bind(peer.fd(), own.get(), own.length()), 0);
        // UDP has no connection to wait for, so a rise of the receive count over this value tells
        // that the datagram was handled before the next peer sends.
        const int64_t rx = page_->RxCount();
        ASSERT_TRUE(SendDatagram(peer, "hello", loopback(family, port)));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() > rx; }));
        expected << QString::fromStdString(localAddress(peer).peerText());
        peers.push_back(std::move(peer));
    }
    auto *list = ctl<QListWidget>(id::udp::kPeerList);
    EXPECT_EQ(itemsOf(list), expected);
    EXPECT_TRUE(expected[0].startsWith(QStringLiteral("127.0.0.1:"))) << expected[0].toStdString();
    EXPECT_TRUE(expected[1].startsWith(QStringLiteral("[::1]:"))) << expected[1].toStdString();
    for (const QString &peer : expected)
        EXPECT_EQ(logCount(peer), 1) << peer.toStdString();

    // A send row goes to the selected IPv6 peer.
    list->setCurrentRow(1);
    list->item(1)->setSelected(true);
    setText(id::udp::kRowEdit1, QStringLiteral("to six"));
    click(id::udp::kRowSend1);
    std::string got;
    ASSERT_TRUE(waitFor([&] { return takeDatagram(peers[1], got); }));
    EXPECT_EQ(got, "to six");
    // The sockets are non-blocking, so this answers at once when the IPv4 peer has nothing queued.
    EXPECT_FALSE(takeDatagram(peers[0], got));
    click(id::udp::kStop);
}

}  // namespace

namespace {

// A host the list does not offer (a multicast group, here an IPv6 address) can be typed.
TEST_F(UdpServerHosts, TakesATypedHost)
{
    auto *host = ctl<QComboBox>(id::udp::kHost);
    // Qt ignores setEditText on a combo that is not editable.
    ASSERT_TRUE(host->isEditable());
    host->setEditText(QStringLiteral("[::1]"));
    Socket probe = Socket::create(AF_INET6, SOCK_DGRAM);
    const NetAddress own = loopback(AF_INET6, 0);
    ASSERT_EQ(::bind(probe.fd(), own.get(), own.length()), 0);
    const int port = localAddress(probe).port();
    // The probe has to let go of the port before the page can bind it.
    probe.close();
    setText(id::udp::kPort, QString::number(port));
    click(id::udp::kListen);
    ASSERT_TRUE(page_->engine().Listening()) << prompts_.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(itemsOf(host), kHostList);  // typing adds nothing to the list
    // The host was typed with brackets and is logged with one pair, not two.
    EXPECT_EQ(logCount(QStringLiteral("[::1]:%1").arg(port)), 1);
    click(id::udp::kStop);
}

}  // namespace
