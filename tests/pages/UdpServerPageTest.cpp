// The UDP server page driven as a user drives it: fields set, buttons clicked by id, boxes read
// from the scripted prompts, and real datagram peers on 127.0.0.1 at the other end.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "codec/Checksum.h"
#include "codec/ReplyRulesFile.h"
#include "codec/TextCodec.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_UdpServer.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/Loopback.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "traffic/MessageSettingsDialog.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/LineStore.h"
#include "ui/SystemLog.h"

using namespace testing_support;

namespace {

class UdpServerPageTest : public PageTest<CDlg_UdpServer> {
protected:
    void beforePage() override { SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}}); }
    void SetUp() override
    {
        PageTest::SetUp();
        port_ = freeUdpPort();
    }

    static int freeUdpPort()
    {
        Socket probe = udpPeer();
        return localPort(probe);
    }

    // Listens with 自动回复 on: one rule answers PING with PONG, 透明回复 the rest.
    void listenAnsweringPing(MatchKind kind, int delayMs)
    {
        ReplyRule ping;
        ping.kind = kind;
        ping.pattern = "PING";
        ping.reply = "PONG";
        ping.delayMs = delayMs;
        ReplyRulesFile rules;
        rules.page(DataCommandPage::Udp).rules = {ping};
        ASSERT_TRUE(WriteReplyRulesFile(ReplyRulesPath(CurrentDirectory()), rules, TextCodec("GBK")));
        ReplyRulesDialog::notifier().saved();
        listen();
        ctl<QCheckBox>(id::udp::kAutoReply)->click();
        ctl<QRadioButton>(id::udp::kEchoReply)->click();
    }

    void listen()
    {
        setText(id::udp::kPort, QString::number(port_));
        click(id::udp::kListen);
        ASSERT_TRUE(page_->engine().Listening());
    }

    // Sends one datagram and waits until the page has counted it (or shown a box for it).
    void deliver(const Socket &from, std::string_view bytes)
    {
        const int64_t rx = page_->RxCount();
        const size_t boxes = prompts_.shown.size();
        ASSERT_TRUE(sendDatagramTo(from, port_, bytes));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() > rx || prompts_.shown.size() > boxes; }));
    }

    bool reply(const Socket &peer, std::string &out) const
    {
        return waitFor([&] { return takeDatagram(peer, out); });
    }

    QStringList peers() const
    {
        QStringList list;
        auto *w = ctl<QListWidget>(id::udp::kPeerList);
        for (int i = 0; i < w->count(); ++i)
            list << w->item(i)->text();
        return list;
    }
    static QString peerOf(const Socket &s) { return QStringLiteral("127.0.0.1:%1").arg(localPort(s)); }

    int port_ = 0;
};

TEST_F(UdpServerPageTest, StartsWithItsDefaults)
{
    EXPECT_EQ(ctl<QComboBox>(id::udp::kHost)->currentText(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(field(id::udp::kPort), QStringLiteral("7000"));
    EXPECT_EQ(field(id::udp::kInterval), QStringLiteral("1000"));
    EXPECT_EQ(field(id::udp::kTx), QStringLiteral("0"));
    EXPECT_EQ(field(id::udp::kRx), QStringLiteral("0"));
    EXPECT_TRUE(ctl<QRadioButton>(id::udp::kDataReply)->isChecked());
    for (int id : {id::udp::kAutoReply, id::udp::kDataReply, id::udp::kEchoReply})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    EXPECT_FALSE(ctl<QWidget>(id::udp::kHexSend)->isEnabled());
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    EXPECT_TRUE(ctl<QWidget>(id::udp::kHexSend)->isEnabled());
    EXPECT_TRUE(page_->display()->tabStops());  // only this page's list expands tabs
}

TEST_F(UdpServerPageTest, BindFailureOnATakenPortLeavesThePageStopped)
{
    Socket other = udpPeer();
    setText(id::udp::kPort, QString::number(localPort(other)));
    click(id::udp::kListen);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, S("绑定失败"));
    EXPECT_EQ(prompts_.shown[0].caption, S("UDP Server提示"));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::None);
    EXPECT_FALSE(page_->engine().Listening());
    EXPECT_TRUE(ctl<QWidget>(id::udp::kListen)->isEnabled());
    EXPECT_EQ(logCount(S("UDP开始侦听")), 0);
}

// The box stays as it is; the log says which group could not be joined, on which adapter, and why.
TEST_F(UdpServerPageTest, AGroupThatCannotBeJoinedIsNamedInTheLog)
{
    struct Case {
        const char *host, *logged;
    };
    for (const Case &c : {Case{"239.1.2.3%nosuchif", "加入组播组失败: 组 239.1.2.3, 网卡 nosuchif: 没有那个设备"},
                          Case{"[ff02::1%nosuchif]", "加入组播组失败: 组 ff02::1, 网卡 nosuchif: 没有那个设备"}}) {
        SCOPED_TRACE(c.host);
        prompts_.clear();
        ctl<QComboBox>(id::udp::kHost)->setEditText(QString::fromUtf8(c.host));
        click(id::udp::kListen);
        EXPECT_EQ(prompts_.texts(), QStringList({S("绑定失败")}));
        EXPECT_EQ(logCount(QString::fromUtf8(c.logged) + QStringLiteral("\r\n")), 1);
        EXPECT_FALSE(page_->engine().Listening());
    }
    // A host that is no group at all is only the box, as before.
    prompts_.clear();
    ctl<QComboBox>(id::udp::kHost)->setEditText(QStringLiteral("10.1.2.3%nosuchif"));
    click(id::udp::kListen);
    EXPECT_EQ(prompts_.texts(), QStringList({S("绑定失败")}));
    EXPECT_EQ(logCount(S("加入组播组失败")), 2);
}

TEST_F(UdpServerPageTest, ListensAndStopsWithTheirLogLines)
{
    listen();
    for (int id : {id::udp::kHost, id::udp::kPort, id::udp::kListen})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_TRUE(log_->GetText(0).endsWith(QStringLiteral(" UDP开始侦听127.0.0.1:%1 等待客户端连接\r\n").arg(port_)));
    click(id::udp::kStop);
    for (int id : {id::udp::kHost, id::udp::kPort, id::udp::kListen})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_TRUE(log_->GetText(0).endsWith(QStringLiteral(" UDP停止侦听127.0.0.1:%1\r\n").arg(port_)));
    // Stopped already: the line is still written, with what the controls show.
    setText(id::udp::kPort, QStringLiteral("7123"));
    click(id::udp::kStop);
    EXPECT_TRUE(log_->GetText(0).endsWith(QStringLiteral(" UDP停止侦听127.0.0.1:7123\r\n")));
    EXPECT_EQ(logCount(S("UDP停止侦听")), 2);
}

TEST_F(UdpServerPageTest, EverySenderIsListedOncePerAddressAndPort)
{
    listen();
    Socket a = udpPeer(), b = udpPeer();
    deliver(a, "one");
    deliver(a, "two");
    deliver(b, "three");
    EXPECT_EQ(peers(), QStringList({peerOf(a), peerOf(b)}));
    EXPECT_EQ(page_->display()->GetText(0), peerOf(b) + " three\r\n");
    EXPECT_EQ(page_->display()->GetText(2), peerOf(a) + " one\r\n");
    EXPECT_EQ(page_->RxCount(), 11);
    EXPECT_EQ(logCount(S(" UDP接收来自") + peerOf(a) + S("的数据\r\n")), 2);
    EXPECT_EQ(logCount(S(" UDP接收来自") + peerOf(b) + S("的数据\r\n")), 1);
    EXPECT_EQ(page_->TxCount(), 0);
}

// A burst of new senders: each one is listed, shown and logged, however many arrive before the
// window thread gets to them, and the list takes each pass's new peers in one insertion.
TEST_F(UdpServerPageTest, ABurstOfNewSendersIsListedWholeWithOneListInsertionPerPass)
{
    listen();
    // The page asks for a buffer that holds such a burst (tcpdump's way); without the privilege
    // to force it, the kernel's cap applies.
    int granted = 0;
    socklen_t length = sizeof granted;
    ASSERT_EQ(::getsockopt(page_->engine().fd(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    if (::geteuid() == 0) {
        EXPECT_GE(granted, 2 * kDatagramReceiveBuffer);
    }
    if (granted < (4 << 20))
        GTEST_SKIP() << "the receive buffer is capped at " << granted << " bytes (net.core.rmem_max)";

    int insertions = 0;
    QObject::connect(ctl<QListWidget>(id::udp::kPeerList)->model(), &QAbstractItemModel::rowsInserted,
                     [&] { ++insertions; });
    std::set<int> ports;
    const int burst = 3000;
    for (int i = 0; i < burst; ++i) {
        Socket s = udpPeer();  // sent, then closed: the datagram waits at the page meanwhile
        ASSERT_TRUE(sendDatagramTo(s, port_, "new"));
        ports.insert(localPort(s));
    }
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3 * burst; }, 20000)) << page_->RxCount();
    EXPECT_EQ(ctl<QListWidget>(id::udp::kPeerList)->count(), int(ports.size()));
    EXPECT_EQ(logCount(S("UDP接收来自")), burst);
    // The reader thread hands a batch's new peers over together, and the window takes what has
    // gathered once per pass: at most one insertion per batch, as few as one for the burst.
    EXPECT_LE(insertions, burst / CDlg_UdpServer::kReadsPerNotification * 2 + 2);
    EXPECT_GE(insertions, 1);
}

// Every datagram is taken whole, up to the largest an IPv4 datagram can carry, and shown whole.
TEST_F(UdpServerPageTest, DatagramsOfEverySizeAreShownWhole)
{
    listen();
    Socket a = udpPeer();
    int64_t rx = 0;
    int lines = 0;
    for (size_t size : {size_t(128), size_t(129), size_t(200), size_t(1536), size_t(9000), size_t(65507)}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'w');
        for (size_t i = 0; i < size; i += 97)
            bytes[i] = char('a' + i % 26);
        bytes.back() = 'E';
        deliver(a, bytes);
        rx += int64_t(size);
        ++lines;
        EXPECT_EQ(page_->RxCount(), rx);
        EXPECT_EQ(page_->display()->GetText(0), peerOf(a) + " " + QString::fromStdString(bytes) + "\r\n");
        EXPECT_EQ(page_->display()->lines()->lineBytes(0),
                  QByteArray::fromStdString(peerOf(a).toStdString() + " " + bytes + "\r\n"));
    }
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_EQ(page_->display()->GetCount(), lines);
    EXPECT_EQ(logCount(S("UDP接收来自")), lines);
}

// Longer datagrams used to fail one by one with a box each, and the socket was not read while a
// box was open, so valid datagrams behind them were dropped by the kernel too.
TEST_F(UdpServerPageTest, AFloodOfLongDatagramsIsShownWithoutABox)
{
    listen();
    Socket a = udpPeer();
    prompts_.modalMs = 20;
    // In batches the socket's default buffer holds, so the figure does not depend on its size.
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(sendDatagramTo(a, port_, std::string(200, 'x')));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == (batch + 1) * 50 * 200; }, 5000)) << page_->RxCount();
    }
    ASSERT_TRUE(sendDatagramTo(a, port_, "fine!!"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 1000 * 200 + 6; })) << page_->RxCount();
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_TRUE(waitFor([&] { return page_->display()->GetCount() == 1001; }));
    EXPECT_EQ(page_->display()->GetText(0), peerOf(a) + " fine!!\r\n");
}

// The page's reader waits for its socket while a box of the page is open: datagrams sent during
// the box are neither shown nor counted nor answered until it closes, and then all of them are.
TEST_F(UdpServerPageTest, NothingIsReadWhileABoxOfThePageIsOpen)
{
    listen();
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    ctl<QRadioButton>(id::udp::kEchoReply)->click();
    Socket a = udpPeer();
    deliver(a, "first");
    std::string got;
    ASSERT_TRUE(reply(a, got));
    prompts_.modalMs = 300;
    int shownInBox = -1;
    int64_t sentInBox = -1;
    bool answeredInBox = true;
    QTimer::singleShot(20, [&] {
        for (const char *d : {"one", "two", "three"})
            ASSERT_TRUE(sendDatagramTo(a, port_, d));
    });
    QTimer::singleShot(250, [&] {
        shownInBox = page_->display()->GetCount();
        sentInBox = page_->TxCount();
        std::string early;
        answeredInBox = takeDatagram(a, early);
    });
    click(id::udp::kDelete);  // nothing selected: its box
    prompts_.modalMs = 0;
    EXPECT_EQ(prompts_.texts(), QStringList({S("请选择要删除的客户端!")}));
    EXPECT_EQ(shownInBox, 1);
    EXPECT_EQ(sentInBox, 5);
    EXPECT_FALSE(answeredInBox);
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 5 + 3 + 3 + 5; })) << page_->RxCount();
    EXPECT_EQ(page_->display()->GetText(0), peerOf(a) + " three\r\n");
    for (const char *d : {"one", "two", "three"}) {
        ASSERT_TRUE(reply(a, got));
        EXPECT_EQ(got, d);
    }
}

TEST_F(UdpServerPageTest, AutomaticRepliesAnswerTheVeryFirstDatagram)
{
    struct Case {
        const char *name;
        bool echo;
        QString row;
        bool hex;
        std::string expected;
        const char *message;
    };
    const std::string fixed = TextCodec("GBK").encode("服务器自动进行数据回复");
    ASSERT_EQ(fixed.size(), 22u);
    for (const Case &k : {Case{"transparent", true, "", false, "ping", nullptr},
                          Case{"empty row 1: the fixed text", false, "", false, fixed, nullptr},
                          Case{"hex row", false, "01 02 0A", true, std::string("\x01\x02\x0A", 3), nullptr},
                          Case{"text row", false, "hello", false, "hello", nullptr},
                          Case{"odd hex row", false, "ABC", true, "", "输入格式不符合要求!"}}) {
        SCOPED_TRACE(k.name);
        page_ = std::make_unique<CDlg_UdpServer>();
        page_->Create(nullptr);
        prompts_.clear();
        // Everything set before the server has heard from anyone.
        ctl<QCheckBox>(id::udp::kAutoReply)->click();
        ctl<QRadioButton>(k.echo ? id::udp::kEchoReply : id::udp::kDataReply)->click();
        setText(id::udp::kRowEdit1, k.row);
        ctl<QCheckBox>(id::udp::kHexSend)->setChecked(k.hex);
        listen();
        Socket peer = udpPeer();
        deliver(peer, "ping");
        std::string got;
        if (!k.expected.empty()) {
            ASSERT_TRUE(reply(peer, got));
        } else {
            pump(30);
            EXPECT_FALSE(takeDatagram(peer, got));
        }
        EXPECT_EQ(got, k.expected);
        EXPECT_EQ(page_->TxCount(), int64_t(k.expected.size()));
        EXPECT_EQ(page_->RxCount(), 4);  // shown and counted before any reply
        EXPECT_EQ(prompts_.texts(), k.message ? QStringList({S(k.message)}) : QStringList());
        click(id::udp::kStop);
    }
}

// 数据回复 sends row 1 as a row send does: escapes and the send check of the page's settings,
// saved while the server listens, the reply follows them; a bad escape raises its box once and
// switches 自动回复 off, and nothing goes out.
TEST_F(UdpServerPageTest, DataReplyTakesEscapesAndTheSendCheck)
{
    const ChecksumSetting crc{ChecksumKind::Crc16Modbus, ByteOrder::Little};
    struct Case {
        const char *name;
        bool escapes;
        ChecksumSetting check;
        QString row;
        bool hex;
        std::string expected;  // nothing: no reply, a box
    };
    for (const Case &k : {Case{"escapes and a check", true, crc, "AT\\r\\n", false, AppendChecksum(crc, "AT\r\n")},
                          Case{"hex with a check", true, crc, "01 03 00 00 00 0A", true,
                               std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)},
                          Case{"escapes off: a backslash is a backslash", false, {}, "AT\\r", false, "AT\\r"},
                          Case{"a bad escape", true, {}, "AT\\q", false, ""}}) {
        SCOPED_TRACE(k.name);
        page_ = std::make_unique<CDlg_UdpServer>();
        page_->Create(nullptr);
        prompts_.clear();
        MessageSettings none;
        ASSERT_TRUE(SaveMessageSettings(DataCommandPage::Udp, none).isEmpty());
        ctl<QCheckBox>(id::udp::kAutoReply)->click();
        ctl<QRadioButton>(id::udp::kDataReply)->click();
        setText(id::udp::kRowEdit1, k.row);
        ctl<QCheckBox>(id::udp::kHexSend)->setChecked(k.hex);
        listen();
        MessageSettings settings;
        settings.escapes = k.escapes;
        settings.sendCheck = k.check;
        ASSERT_TRUE(SaveMessageSettings(DataCommandPage::Udp, settings).isEmpty());
        Socket peer = udpPeer();
        deliver(peer, "ping");
        std::string got;
        if (!k.expected.empty()) {
            ASSERT_TRUE(reply(peer, got));
            EXPECT_EQ(got, k.expected);
            EXPECT_TRUE(prompts_.shown.empty());
        } else {
            ASSERT_TRUE(waitFor([&] { return !prompts_.shown.empty(); }));
            EXPECT_TRUE(prompts_.shown.back().text.contains(S("第 3 个字符")))
                << prompts_.shown.back().text.toStdString();
            EXPECT_FALSE(ctl<QCheckBox>(id::udp::kAutoReply)->isChecked());
            deliver(peer, "ping");
            pump(100);
            EXPECT_FALSE(takeDatagram(peer, got));
            EXPECT_EQ(prompts_.shown.size(), 1u);
        }
        EXPECT_TRUE(waitFor([&] { return page_->TxCount() == int64_t(k.expected.size()); }));
        click(id::udp::kStop);
    }
    ASSERT_TRUE(SaveMessageSettings(DataCommandPage::Udp, MessageSettings{}).isEmpty());
}

TEST_F(UdpServerPageTest, DeletedPeersAreListedAnewWhenTheySendAgain)
{
    listen();
    click(id::udp::kDelete);
    EXPECT_EQ(prompts_.texts(), QStringList({S("请选择要删除的客户端!")}));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Exclamation);

    Socket a = udpPeer(), b = udpPeer();
    deliver(a, "a");
    deliver(b, "b");
    ctl<QListWidget>(id::udp::kPeerList)->setCurrentRow(0);
    click(id::udp::kDelete);
    EXPECT_EQ(peers(), QStringList({peerOf(b)}));
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    ctl<QRadioButton>(id::udp::kEchoReply)->click();
    deliver(a, "again");
    std::string got;
    ASSERT_TRUE(reply(a, got));  // still answered
    EXPECT_EQ(got, "again");
    EXPECT_EQ(peers(), QStringList({peerOf(b), peerOf(a)}));
}

// The page remembers the last sender to spare a lookup per datagram; deleting that very sender
// must not leave it remembered as listed.
TEST_F(UdpServerPageTest, ADeletedLastSenderIsListedAnewWhenItSendsAgain)
{
    listen();
    Socket a = udpPeer(), b = udpPeer();
    deliver(a, "a");
    deliver(b, "b");
    ctl<QListWidget>(id::udp::kPeerList)->setCurrentRow(1);
    click(id::udp::kDelete);
    EXPECT_EQ(peers(), QStringList({peerOf(a)}));
    deliver(b, "again");
    deliver(b, "and again");
    EXPECT_EQ(peers(), QStringList({peerOf(a), peerOf(b)}));
}

// After 删  除 no other peer may become the target: the next send, by hand or by the timer, waits
// until the user chooses one.
TEST_F(UdpServerPageTest, DeleteLeavesNoPeerSelectedSoNoSendGoesToAnotherPeer)
{
    for (int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        page_ = std::make_unique<CDlg_UdpServer>();
        page_->Create(nullptr);
        prompts_.clear();
        listen();
        Socket senders[3] = {udpPeer(), udpPeer(), udpPeer()};
        for (const Socket &p : senders)
            deliver(p, "hello");
        auto *list = ctl<QListWidget>(id::udp::kPeerList);
        list->setCurrentRow(row);
        click(id::udp::kDelete);
        ASSERT_EQ(list->count(), 2);
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_EQ(list->currentItem(), nullptr);

        setText(id::udp::kRowEdit1, QStringLiteral("x"));
        click(id::udp::kRowSend1);
        setText(id::udp::kInterval, QStringLiteral("100"));
        ctl<QCheckBox>(id::udp::kTimedSend)->click();
        ASSERT_TRUE(page_->timedSendRunning());
        pump(250);  // two ticks of the timed send
        ctl<QCheckBox>(id::udp::kTimedSend)->click();
        std::string got;
        for (const Socket &p : senders)
            EXPECT_FALSE(takeDatagram(p, got)) << got;
        EXPECT_EQ(page_->TxCount(), 0);
        EXPECT_TRUE(prompts_.shown.empty());

        // The peer the user then chooses is the one that gets the row.
        const int other = row == 0 ? 2 : 0;
        list->setCurrentRow(list->row(list->findItems(peerOf(senders[other]), Qt::MatchExactly).value(0)));
        click(id::udp::kRowSend1);
        ASSERT_TRUE(reply(senders[other], got));
        EXPECT_EQ(got, "x");
        click(id::udp::kStop);
    }
}

TEST_F(UdpServerPageTest, StopKeepsThePeersAndARestartSendsToTheSelectedOne)
{
    listen();
    Socket a = udpPeer(), b = udpPeer();
    deliver(a, "a");
    deliver(b, "b");
    click(id::udp::kStop);
    EXPECT_EQ(peers(), QStringList({peerOf(a), peerOf(b)}));
    ctl<QListWidget>(id::udp::kPeerList)->setCurrentRow(1);
    listen();
    setText(id::udp::kRowEdit1, QStringLiteral("4F 2a"));
    ctl<QCheckBox>(id::udp::kHexSend)->setChecked(true);
    click(id::udp::kRowSend1);
    std::string got;
    ASSERT_TRUE(reply(b, got));
    EXPECT_EQ(got, "\x4F\x2A");
    EXPECT_EQ(page_->TxCount(), 2);
    EXPECT_FALSE(takeDatagram(a, got));
}

TEST_F(UdpServerPageTest, ASendWhileStoppedWritesANoteAndStopsTimedSend)
{
    listen();
    Socket a = udpPeer();
    deliver(a, "a");
    click(id::udp::kStop);
    ctl<QListWidget>(id::udp::kPeerList)->setCurrentRow(0);
    setText(id::udp::kRowEdit1, QStringLiteral("x"));
    setText(id::udp::kInterval, QStringLiteral("100"));
    ctl<QCheckBox>(id::udp::kTimedSend)->click();
    ASSERT_TRUE(page_->timedSendRunning());
    click(id::udp::kRowSend1);
    EXPECT_EQ(page_->display()->GetText(0), S("数据发送失败!"));
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_EQ(page_->TxCount(), 0);
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_FALSE(ctl<QCheckBox>(id::udp::kTimedSend)->isChecked());
}

TEST_F(UdpServerPageTest, SendRowsWithoutASelectedPeerSendNothingAndSayNothing)
{
    listen();
    Socket a = udpPeer();
    deliver(a, "a");
    setText(id::udp::kRowEdit1, QStringLiteral("x"));
    click(id::udp::kRowSend1);
    pump(30);
    std::string got;
    EXPECT_FALSE(takeDatagram(a, got));
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_EQ(page_->TxCount(), 0);
}

// Each datagram is one message: checked, then answered by the rules first and the echo after;
// one whose check fails is marked and not answered.
TEST_F(UdpServerPageTest, DatagramsAreCheckedAndAnsweredByRuleFirst)
{
    MessageSettings settings;
    settings.receiveCheck = {ChecksumKind::Xor8, ByteOrder::Big};
    ASSERT_TRUE(SaveMessageSettings(DataCommandPage::Udp, settings).isEmpty());
    listenAnsweringPing(MatchKind::Prefix, 0);
    Socket peer = udpPeer();
    const std::string hi = AppendChecksum(settings.receiveCheck, "HI");
    std::string got;
    deliver(peer, AppendChecksum(settings.receiveCheck, "PING"));
    ASSERT_TRUE(reply(peer, got));
    EXPECT_EQ(got, "PONG");
    deliver(peer, hi);
    ASSERT_TRUE(reply(peer, got));
    EXPECT_EQ(got, hi);
    deliver(peer, "HI?");
    pump(100);
    EXPECT_FALSE(takeDatagram(peer, got));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 3; }));
    EXPECT_EQ(page_->display()->GetText(0), peerOf(peer) + S("[校验错误]") + " HI?\r\n");
    EXPECT_TRUE(waitFor([&] { return page_->messages().checkErrors() == 1 && page_->messages().ruleReplies() == 1; }));
    EXPECT_EQ(logCount(S(" 规则 1 应答")), 1);
}

// A rule's delay holds its reply back, and only its reply: the echo of a later datagram goes
// first; the delayed reply is then sent and counted in TX.
TEST_F(UdpServerPageTest, ARuleReplyWaitsForItsDelay)
{
    listenAnsweringPing(MatchKind::Exact, 1500);
    Socket peer = udpPeer();
    deliver(peer, "PING");
    deliver(peer, "HI");
    std::string got;
    ASSERT_TRUE(reply(peer, got));
    EXPECT_EQ(got, "HI");
    ASSERT_TRUE(reply(peer, got));
    EXPECT_EQ(got, "PONG");
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == 6; }));
    EXPECT_EQ(logCount(S(" 规则 1 应答")), 1);
}

// Senders taking turns, read many at a time (they arrive while a box holds the reader): each
// sender gets its own replies in the order it sent, and the lines, their order and the counters
// follow the datagrams one by one, with the replies of a batch sent together or, with their
// sent lines shown, each after its datagram's line.
TEST_F(UdpServerPageTest, InterleavedSendersGetTheirOwnRepliesInOrder)
{
    struct Case {
        const char *name;
        bool echo;
        bool showSent;
    };
    const int kSenders = 4, kEach = 40;  // 160 datagrams: more than two reads' worth
    for (const Case &k : {Case{"transparent", true, false}, Case{"data reply", false, false},
                          Case{"transparent, sent lines shown", true, true}}) {
        SCOPED_TRACE(k.name);
        page_ = std::make_unique<CDlg_UdpServer>();
        page_->Create(nullptr);
        prompts_.clear();
        DisplayOptions options = page_->displayOptions();
        options.showSent = k.showSent;
        page_->setDisplayOptions(options);
        ctl<QCheckBox>(id::udp::kAutoReply)->click();
        ctl<QRadioButton>(k.echo ? id::udp::kEchoReply : id::udp::kDataReply)->click();
        setText(id::udp::kRowEdit1, "ok");
        const int logged = logCount(S("UDP接收来自"));
        listen();
        std::vector<Socket> peers;
        for (int i = 0; i < kSenders; ++i)
            peers.push_back(udpPeer());
        const auto datagram = [](int sender, int n) { return "s" + std::to_string(sender) + "-" + std::to_string(n); };
        prompts_.modalMs = 300;
        QTimer::singleShot(20, [&] {
            for (int n = 0; n < kEach; ++n)
                for (int i = 0; i < kSenders; ++i)
                    ASSERT_TRUE(sendDatagramTo(peers[size_t(i)], port_, datagram(i, n)));
        });
        click(id::udp::kDelete);  // nothing selected: a box, and the reader waits behind it
        prompts_.modalMs = 0;
        int64_t received = 0, sent = 0;
        for (int n = 0; n < kEach; ++n)
            for (int i = 0; i < kSenders; ++i) {
                received += int64_t(datagram(i, n).size());
                sent += k.echo ? int64_t(datagram(i, n).size()) : 2;
            }
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == received; })) << page_->RxCount();
        for (int i = 0; i < kSenders; ++i) {
            std::string got;
            for (int n = 0; n < kEach; ++n) {
                ASSERT_TRUE(reply(peers[size_t(i)], got)) << "sender " << i << ", reply " << n;
                EXPECT_EQ(got, k.echo ? datagram(i, n) : "ok");
            }
            pump(20);
            EXPECT_FALSE(takeDatagram(peers[size_t(i)], got)) << "one reply per datagram";
        }
        EXPECT_TRUE(waitFor([&] { return page_->TxCount() == sent; })) << page_->TxCount();
        const int perDatagram = k.showSent ? 2 : 1;
        ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == kSenders * kEach * perDatagram; }));
        // The newest line is at the top: the last datagram of the last sender.
        int line = page_->display()->GetCount() - 1;
        for (int n = 0; n < kEach; ++n)
            for (int i = 0; i < kSenders; ++i) {
                const QString peer = peerOf(peers[size_t(i)]);
                ASSERT_EQ(page_->display()->GetText(line--),
                          peer + " " + QString::fromStdString(datagram(i, n)) + "\r\n");
                if (k.showSent) {
                    const QString text = page_->display()->GetText(line--);
                    EXPECT_TRUE(text.endsWith(" " + QString::fromStdString(datagram(i, n)) + "\r\n"))
                        << text.toStdString();
                }
            }
        EXPECT_EQ(logCount(S("UDP接收来自")) - logged, kSenders * kEach);
        click(id::udp::kStop);
    }
}

// While the window thread holds the display's lines, the reader does not leave the socket to
// fill up: it reads on and keeps what it reads, and once it may, it shows, logs and answers all
// of it in the order it came.
TEST_F(UdpServerPageTest, DatagramsReadWhileTheWindowHoldsTheDisplayComeInOrder)
{
    listen();
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    ctl<QRadioButton>(id::udp::kEchoReply)->click();
    Socket a = udpPeer(), b = udpPeer();
    const int kEach = 150;  // several reads' worth each
    const auto datagram = [](char who, int n) { return std::string(1, who) + std::to_string(n); };
    int64_t received = 0;
    {
        const LineStore::Hold held = page_->display()->lines()->store().hold();
        for (int n = 0; n < kEach; ++n) {
            ASSERT_TRUE(sendDatagramTo(a, port_, datagram('a', n)));
            ASSERT_TRUE(sendDatagramTo(b, port_, datagram('b', n)));
            received += int64_t(2 * datagram('a', n).size());
        }
        // Emptied by the reader meanwhile: nothing waits at the socket any more.
        const auto waiting = [&] {
            int next = 0;
            return ::ioctl(page_->engine().fd(), FIONREAD, &next) == 0 ? next : -1;
        };
        EXPECT_TRUE(waitFor([&] { return waiting() == 0; })) << waiting();
        EXPECT_EQ(page_->display()->lines()->store().entryCount(), 0);
    }
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == received; })) << page_->RxCount();
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 2 * kEach; }));
    int line = 2 * kEach - 1;
    for (int n = 0; n < kEach; ++n) {
        ASSERT_EQ(page_->display()->GetText(line--),
                  peerOf(a) + " " + QString::fromStdString(datagram('a', n)) + "\r\n");
        ASSERT_EQ(page_->display()->GetText(line--),
                  peerOf(b) + " " + QString::fromStdString(datagram('b', n)) + "\r\n");
    }
    for (auto [peer, who] : {std::pair<const Socket *, char>{&a, 'a'}, {&b, 'b'}}) {
        std::string got;
        for (int n = 0; n < kEach; ++n) {
            ASSERT_TRUE(reply(*peer, got)) << who << n;
            EXPECT_EQ(got, datagram(who, n));
        }
    }
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == received; })) << page_->TxCount();
    EXPECT_EQ(logCount(S("UDP接收来自")), 2 * kEach);
}

}  // namespace
