// The TCP server page driven as a user drives it: fields set, buttons clicked by id, messages
// read from the scripted prompts, and real clients on 127.0.0.1 at the other end.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <random>

#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/ProcessFlags.h"
#include "support/ScriptedPrompts.h"
#include "ui/SystemLog.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "support/Loopback.h"
#include "codec/TextCodec.h"
#include "res/StringText.h"

using namespace testing_support;

namespace {

class TcpServerPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        log_ = std::make_unique<CExtentListBox>();
        SetSystemLog(log_.get());
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        page_ = std::make_unique<CDlg_TcpServer>();
        page_->Create(nullptr);
        port_ = freePort();
    }

    void TearDown() override
    {
        clients_.clear();
        page_.reset();
        SetSystemLog(nullptr);
        QDir::setCurrent(previousDir_);
        TcpServerListening = false;
    }

    template <class T>
    T *ctl(int id) const
    {
        T *w = Ctl<T>(page_.get(), id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    void click(int id) { ctl<QAbstractButton>(id)->click(); }
    void setText(int id, const QString &text) { ctl<QLineEdit>(id)->setText(text); }

    void listen()
    {
        setText(1006, QString::number(port_));
        click(1004);
        ASSERT_TRUE(TcpServerListening);
    }

    QStringList entries() const
    {
        QStringList list;
        auto *w = ctl<QListWidget>(1010);
        for (int i = 0; i < w->count(); ++i)
            list << w->item(i)->text();
        return list;
    }

    // Connects a client and waits until the page lists it.
    Socket &connectClient()
    {
        const int before = page_->connectionCount();
        clients_.push_back(std::make_unique<Socket>(connectTo(port_)));
        EXPECT_TRUE(clients_.back()->isValid());
        EXPECT_TRUE(waitFor([&] { return page_->connectionCount() == before + 1; }));
        return *clients_.back();
    }

    int logCount(const QString &part) const
    {
        int n = 0;
        for (int i = 0; i < log_->GetCount(); ++i)
            n += log_->GetText(i).contains(part) ? 1 : 0;
        return n;
    }

    QString displayLine(int index) const { return page_->display()->GetText(index); }
    QString field(int id) const { return ctl<QLineEdit>(id)->text(); }

    static int localPort(const Socket &s)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(s.fd(), reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }
    static QString peerOf(const Socket &s) { return QStringLiteral("127.0.0.1:%1").arg(localPort(s)); }

    ScriptedPrompts prompts_;
    QTemporaryDir dir_;
    QString previousDir_;
    std::unique_ptr<CExtentListBox> log_;
    std::unique_ptr<CDlg_TcpServer> page_;
    std::vector<std::unique_ptr<Socket>> clients_;
    int port_ = 0;
};

TEST_F(TcpServerPageTest, StartsWithItsDefaults)
{
    EXPECT_EQ(ctl<QComboBox>(1007)->currentText(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(field(1006), QStringLiteral("6800"));
    EXPECT_EQ(field(1040), QStringLiteral("1000"));
    EXPECT_EQ(field(1011), QStringLiteral("0"));
    EXPECT_EQ(field(1012), QStringLiteral("0"));
    EXPECT_TRUE(ctl<QRadioButton>(1063)->isChecked());
    for (int id : {1062, 1063, 1064})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
}

TEST_F(TcpServerPageTest, RefusesIncompleteParameters)
{
    struct Case {
        const char *name;
        QString port;
        bool emptyHost;
    };
    for (const Case &c : {Case{"port 0", "0", false}, Case{"empty port", "", false}, Case{"port 65536", "65536", false},
                          Case{"no host", "6800", true}}) {
        SCOPED_TRACE(c.name);
        prompts_.clear();
        if (c.emptyHost)
            ctl<QComboBox>(1007)->clear();
        setText(1006, c.port);
        click(1004);
        ASSERT_EQ(prompts_.shown.size(), 1u);
        EXPECT_EQ(prompts_.shown[0].text, S("请填写所有参数并检查侦听端口"));
        EXPECT_EQ(prompts_.shown[0].caption, S("Norvale V3.03"));
        EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Exclamation);
        EXPECT_FALSE(TcpServerListening);
        EXPECT_TRUE(ctl<QWidget>(1004)->isEnabled());
    }
}

TEST_F(TcpServerPageTest, BindFailureOnATakenPortLeavesThePageStopped)
{
    Socket other = Socket::createTcp();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other.fd(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other.fd(), 4), 0);

    setText(1006, QString::number(port_));
    click(1004);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, S("绑定失败"));
    EXPECT_EQ(prompts_.shown[0].caption, S("TCP Server提示"));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::None);
    EXPECT_FALSE(TcpServerListening);
    EXPECT_TRUE(ctl<QWidget>(1004)->isEnabled());
}

TEST_F(TcpServerPageTest, ClientsGetIdsInOrderAndStopStartsAgainAt1000)
{
    listen();
    EXPECT_FALSE(ctl<QWidget>(1004)->isEnabled());
    EXPECT_EQ(logCount(QStringLiteral(" TCP开始侦听127.0.0.1:%1 等待客户端连接\r\n").arg(port_)), 1);
    Socket &first = connectClient();
    Socket &second = connectClient();
    Socket &third = connectClient();
    EXPECT_EQ(entries(), QStringList({peerOf(first) + "-1000", peerOf(second) + "-1001", peerOf(third) + "-1002"}));
    EXPECT_EQ(logCount(S("连接到本机")), 3);
    EXPECT_TRUE(log_->GetText(0).endsWith(peerOf(third) + S("连接到本机\r\n")));
    for (int id : {1062, 1063, 1064})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;

    ctl<QListWidget>(1010)->setCurrentRow(0);
    click(1009);
    EXPECT_EQ(entries(), QStringList({peerOf(second) + "-1001", peerOf(third) + "-1002"}));
    EXPECT_TRUE(waitClosed(first));
    EXPECT_EQ(logCount(S("断开与服务器的连接")), 0);  // a disconnect made here is not logged
    Socket &fourth = connectClient();
    EXPECT_EQ(entries().last(), peerOf(fourth) + "-1003");

    ctl<QCheckBox>(1062)->click();
    EXPECT_FALSE(ctl<QWidget>(1041)->isEnabled());
    click(1005);
    EXPECT_FALSE(TcpServerListening);
    EXPECT_TRUE(entries().isEmpty());
    for (Socket *s : {&second, &third, &fourth})
        EXPECT_TRUE(waitClosed(*s));
    EXPECT_FALSE(ctl<QCheckBox>(1062)->isChecked());
    for (int id : {1062, 1063, 1064})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_TRUE(ctl<QWidget>(1041)->isEnabled());
    EXPECT_TRUE(ctl<QWidget>(1004)->isEnabled());
    EXPECT_TRUE(log_->GetText(0).endsWith(QStringLiteral("TCP停止侦听127.0.0.1:%1\r\n").arg(port_)));

    listen();
    Socket &again = connectClient();
    EXPECT_EQ(entries(), QStringList({peerOf(again) + "-1000"}));
}

TEST_F(TcpServerPageTest, DisconnectWithoutSelectionAsksForOne)
{
    listen();
    connectClient();
    click(1009);
    ASSERT_EQ(prompts_.texts(), QStringList({S("请选择需要断开的客户端!")}));
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(TcpServerPageTest, ShowsEachReadAsALineAndCountsIt)
{
    listen();
    Socket &c = connectClient();
    const QString peer = peerOf(c);
    ASSERT_TRUE(sendAll(c, "ABC"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    EXPECT_EQ(displayLine(0), peer + " ABC\r\n");
    EXPECT_TRUE(waitFor([&] { return field(1012) == QStringLiteral("3"); }));  // refreshed within 100 ms
    EXPECT_EQ(logCount(S(" 接收来自") + peer + S("的数据\r\n")), 1);

    // A zero byte ends the text shown; the count is the whole read.
    ASSERT_TRUE(sendAll(c, std::string("A\0B", 3)));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 6; }));
    EXPECT_EQ(displayLine(0), peer + " A\r\n");

    // The hex box changes only the lines that come after it.
    ctl<QCheckBox>(1022)->setChecked(true);
    ASSERT_TRUE(sendAll(c, "AB"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 8; }));
    EXPECT_EQ(displayLine(0), peer + " 41 42 \r\n");
    EXPECT_EQ(displayLine(2), peer + " ABC\r\n");
    EXPECT_EQ(page_->TxCount(), 0);  // nothing answered with auto-reply off
    std::string got;
    pump(50);
    readAvailable(c, got);
    EXPECT_TRUE(got.empty());
}

TEST_F(TcpServerPageTest, ABurstArrivesAsReadsOfAtMost1536BytesEachEchoed)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(1062)->click();
    ctl<QRadioButton>(1064)->click();
    std::string burst(4000, '\0');
    std::mt19937 rng(7);
    for (char &b : burst)
        b = char('a' + rng() % 26);
    // One send while the page is not reading, so the whole burst is waiting at its first read.
    ASSERT_EQ(c.send(burst), ssize_t(burst.size()));
    std::string echoed;
    ASSERT_TRUE(readAtLeast(c, echoed, burst.size()));
    EXPECT_EQ(echoed, burst);
    EXPECT_EQ(page_->TxCount(), 4000);
    ASSERT_EQ(page_->display()->GetCount(), 3);
    const int prefix = peerOf(c).size() + 1;
    EXPECT_EQ(displayLine(2).size() - prefix - 2, 1536);
    EXPECT_EQ(displayLine(1).size() - prefix - 2, 1536);
    EXPECT_EQ(displayLine(0).size() - prefix - 2, 928);
}

TEST_F(TcpServerPageTest, DataReplyAnswersEveryReadWithRowOne)
{
    struct Case {
        const char *name;
        QString row;
        bool hex;
        std::string expected;
        const char *message;
    };
    const std::string fixed = TextCodec("GBK").encode("服务器自己进行数据回复");
    ASSERT_EQ(fixed.size(), 22u);
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(1062)->click();
    for (const Case &k : {Case{"empty row: the fixed text", "", false, fixed, nullptr},
                          Case{"hex row", "01 02 0A", true, std::string("\x01\x02\x0A", 3), nullptr},
                          Case{"text row", "hello", false, "hello", nullptr},
                          Case{"odd hex row", "ABC", true, "", "输入格式不符合要求!"}}) {
        SCOPED_TRACE(k.name);
        prompts_.clear();
        setText(1039, k.row);
        ctl<QCheckBox>(1041)->setChecked(k.hex);
        const int64_t tx = page_->TxCount();
        const int64_t rx = page_->RxCount();
        ASSERT_TRUE(sendAll(c, "x"));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == rx + 1; }));
        std::string got;
        if (!k.expected.empty()) {
            ASSERT_TRUE(readAtLeast(c, got, k.expected.size()));
        }
        pump(30);
        readAvailable(c, got);
        EXPECT_EQ(got, k.expected);
        EXPECT_EQ(page_->TxCount() - tx, int64_t(k.expected.size()));
        EXPECT_EQ(prompts_.texts(), k.message ? QStringList({S(k.message)}) : QStringList());
    }
}

TEST_F(TcpServerPageTest, LastClientGoneUnchecksAndDisablesAutoReply)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    ctl<QCheckBox>(1062)->click();
    EXPECT_FALSE(ctl<QWidget>(1041)->isEnabled());
    const QString peerA = peerOf(a);
    a.close();
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 1; }));
    EXPECT_EQ(logCount(peerA + S("断开与服务器的连接\r\n")), 1);
    EXPECT_TRUE(ctl<QCheckBox>(1062)->isChecked());
    b.close();
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(ctl<QCheckBox>(1062)->isChecked());
    for (int id : {1062, 1063, 1064})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_FALSE(ctl<QWidget>(1041)->isEnabled());  // stays greyed until 停 止 or the next click
}

TEST_F(TcpServerPageTest, SendRowGoesToTheSelectedClientOrToAll)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    setText(1039, QStringLiteral("hi"));
    click(1080);  // nothing selected: nothing sent, nothing said
    pump(30);
    std::string gotA, gotB;
    readAvailable(a, gotA);
    EXPECT_TRUE(gotA.empty());
    EXPECT_TRUE(prompts_.shown.empty());

    ctl<QListWidget>(1010)->setCurrentRow(1);
    click(1080);
    ASSERT_TRUE(readAtLeast(b, gotB, 2));
    EXPECT_EQ(gotB, "hi");
    EXPECT_EQ(page_->TxCount(), 2);

    ctl<QCheckBox>(1065)->setChecked(true);
    setText(1043, QStringLiteral("4F 2a"));
    ctl<QCheckBox>(1041)->setChecked(true);
    click(1081);
    gotA.clear();
    gotB.clear();
    ASSERT_TRUE(readAtLeast(a, gotA, 2));
    ASSERT_TRUE(readAtLeast(b, gotB, 2));
    EXPECT_EQ(gotA, "\x4F\x2A");
    EXPECT_EQ(gotB, "\x4F\x2A");
    EXPECT_EQ(page_->TxCount(), 6);
}

TEST_F(TcpServerPageTest, GroupSendOfAnOddHexRowTellsEachClientAndStopsTimedSend)
{
    listen();
    for (int i = 0; i < 3; ++i)
        connectClient();
    ctl<QCheckBox>(1065)->setChecked(true);
    ctl<QCheckBox>(1041)->setChecked(true);
    setText(1039, QStringLiteral("ABC"));
    ctl<QCheckBox>(1038)->click();
    ASSERT_TRUE(page_->timedSendRunning());
    click(1080);
    EXPECT_EQ(prompts_.count(S("输入格式不符合要求!")), 3);
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_FALSE(ctl<QCheckBox>(1038)->isChecked());

    // A bad digit ends the whole send at the first client.
    prompts_.clear();
    setText(1039, QStringLiteral("0x41"));
    click(1080);
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入的16进制格式错误!")}));
}

TEST_F(TcpServerPageTest, TimedSendNeedsAtLeast100Milliseconds)
{
    for (const QString &interval : {QStringLiteral("99"), QString()}) {
        prompts_.clear();
        setText(1040, interval);
        ctl<QCheckBox>(1038)->click();
        EXPECT_EQ(prompts_.texts(), QStringList({S("发送时间间隔太短!")})) << interval.toStdString();
        EXPECT_FALSE(ctl<QCheckBox>(1038)->isChecked());
        EXPECT_FALSE(page_->timedSendRunning());
    }
    prompts_.clear();
    setText(1040, QStringLiteral("100"));
    ctl<QCheckBox>(1038)->click();
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_TRUE(page_->timedSendRunning());
    ctl<QCheckBox>(1038)->click();
    EXPECT_FALSE(page_->timedSendRunning());
}

TEST_F(TcpServerPageTest, TimedSendSendsTheFilledRowsInOrderOnEveryTick)
{
    listen();
    Socket &c = connectClient();
    ctl<QListWidget>(1010)->setCurrentRow(0);
    setText(1039, QStringLiteral("1"));
    setText(1044, QStringLiteral("3"));
    setText(1040, QStringLiteral("100"));
    ctl<QCheckBox>(1038)->click();
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 6));
    ctl<QCheckBox>(1038)->click();
    EXPECT_EQ(got.substr(0, 6), "131313");
}

TEST_F(TcpServerPageTest, DataCommandBoxesFillRowsFromTheFile)
{
    // Missing file: the box is cleared again with the message.
    ctl<QCheckBox>(1097)->click();
    EXPECT_FALSE(ctl<QCheckBox>(1097)->isChecked());
    EXPECT_EQ(prompts_.texts(), QStringList({S("未找到命令行配置信息，请在‘命令编辑’模块中进行配置！")}));

    QFile file(QDir(dir_.path()).filePath(QStringLiteral("datacmd.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[TCP]\r\ndata1=" + QByteArray(600, 'x') + "\r\ndata3=  \"quoted\"  \r\n[UDP]\r\ndata2=udp");
    file.close();
    prompts_.clear();
    ctl<QCheckBox>(1097)->click();
    EXPECT_TRUE(ctl<QCheckBox>(1097)->isChecked());
    EXPECT_EQ(field(1039), QString(511, QLatin1Char('x')));
    setText(1043, QStringLiteral("typed"));
    ctl<QCheckBox>(1095)->click();  // no data2 in [TCP]: emptied, box stays checked
    EXPECT_TRUE(ctl<QCheckBox>(1095)->isChecked());
    EXPECT_EQ(field(1043), QString());
    ctl<QCheckBox>(1096)->click();
    EXPECT_EQ(field(1044), QStringLiteral("quoted"));
    ctl<QCheckBox>(1097)->click();  // unchecked: the row is emptied
    EXPECT_EQ(field(1039), QString());
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TcpServerPageTest, ExportWritesTheLinesNewestFirstToANameEndingInTxt)
{
    click(1055);
    EXPECT_EQ(prompts_.texts(), QStringList({S("不能导出空数据！")}));

    listen();
    Socket &c = connectClient();
    ASSERT_TRUE(sendAll(c, "one"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    ASSERT_TRUE(sendAll(c, "two"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 6; }));
    page_->display()->InsertString(0, S("数据发送失败!"));  // a note: no peer, no line end
    ASSERT_TRUE(sendAll(c, "three"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 11; }));

    const QByteArray peer = peerOf(c).toLatin1();
    const QByteArray expected = peer + " three\r\n" + TextCodec::current().encode("数据发送失败!").c_str() + peer +
                                " two\r\n" + peer + " one\r\n";
    QTemporaryDir elsewhere;
    struct Case {
        QString typed, written;
    };
    for (const Case &k : {Case{"log.txt", "log.txt.txt"}, Case{"log", "log.txt"}, Case{"log", "log.txt"}}) {
        prompts_.clear();
        prompts_.fileNames.push_back(elsewhere.filePath(k.typed));
        click(1055);
        QFile out(elsewhere.filePath(k.written));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << k.written.toStdString();
        EXPECT_EQ(out.readAll(), expected);
        EXPECT_EQ(prompts_.texts(), QStringList({S("数据导出完成！")}));
        EXPECT_EQ(QDir::currentPath(), dir_.path());
    }
    prompts_.clear();
    click(1055);  // cancelled: nothing written, nothing said
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TcpServerPageTest, DoubleClickCopiesTheDataWithoutThePeer)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(1022)->setChecked(true);
    ASSERT_TRUE(sendAll(c, "AB"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2; }));
    page_->display()->SetCurSel(0);
    page_->CopyDisplayLine();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("41 42 \r\n"));
    page_->display()->InsertString(0, S("数据发送失败!"));
    page_->display()->SetCurSel(0);
    page_->CopyDisplayLine();
    EXPECT_EQ(QApplication::clipboard()->text(), S("数据发送失败!"));
}

TEST_F(TcpServerPageTest, CountersAndDisplayClearSeparately)
{
    listen();
    Socket &c = connectClient();
    ASSERT_TRUE(sendAll(c, "abc"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    click(1013);
    EXPECT_EQ(field(1012), QStringLiteral("0"));
    EXPECT_EQ(field(1011), QStringLiteral("0"));
    EXPECT_EQ(page_->display()->GetCount(), 1);
    ASSERT_TRUE(sendAll(c, "de"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2; }));
    click(1054);
    EXPECT_EQ(page_->display()->GetCount(), 0);
    EXPECT_EQ(page_->display()->horizontalExtent(), 0);
    EXPECT_TRUE(waitFor([&] { return field(1012) == QStringLiteral("2"); }));
}

// The echo of a client that does not read: what the socket cannot take waits in order and is
// counted only when it goes out, so the client finally gets every byte and TX says so.
TEST_F(TcpServerPageTest, EchoToASlowReaderLosesNothingAndCountsOnlyWhatWentOut)
{
    listen();
    Socket &c = connectClient();
    // Small buffers at both ends, so the echo outruns what the connection holds.
    int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int serverSide = page_->engine().FindClientSocket(1000);
    ASSERT_GE(serverSide, 0);
    ::setsockopt(serverSide, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ctl<QCheckBox>(1062)->click();
    ctl<QRadioButton>(1064)->click();
    std::string sent;
    for (int i = 0; i < 64; ++i)
        sent += std::string(4096, char('A' + i % 26));
    ASSERT_TRUE(sendAll(c, sent, 20000));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(sent.size()); }, 20000));
    EXPECT_LT(page_->TxCount(), int64_t(sent.size()));  // the client has not read yet
    EXPECT_TRUE(page_->engine().HasPending(1000));
    std::string echoed;
    EXPECT_TRUE(readAtLeast(c, echoed, sent.size(), 20000)) << echoed.size();
    EXPECT_TRUE(echoed == sent);
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == int64_t(sent.size()); }));
}

// A Prompts that behaves like a modal box: its own event loop runs while it is "open".
TEST_F(TcpServerPageTest, ABadReplyRowUnderAFloodNeverStacksBoxes)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    ctl<QCheckBox>(1062)->click();
    ctl<QCheckBox>(1041)->setChecked(true);
    setText(1039, QStringLiteral("G1"));
    prompts_.modalMs = 20;
    for (int i = 0; i < 200; ++i) {
        sendAll(a, "flood");
        sendAll(b, "flood");
    }
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2000; }, 20000));
    EXPECT_EQ(prompts_.maxDepth, 1);
    EXPECT_GE(prompts_.shown.size(), 1u);
    EXPECT_EQ(page_->TxCount(), 0);
}

// A box of the user's own send holds the socket events too: what arrives meanwhile is read once
// it closes, and a bad reply row then gets its own box, never one stacked on the first.
TEST_F(TcpServerPageTest, DataArrivingUnderASendRowBoxWaitsForItToClose)
{
    listen();
    Socket &a = connectClient();
    connectClient();
    ctl<QCheckBox>(1062)->click();
    ctl<QCheckBox>(1065)->setChecked(true);
    ctl<QCheckBox>(1041)->setChecked(true);
    setText(1039, QStringLiteral("ABC"));
    prompts_.modalMs = 50;
    ASSERT_TRUE(sendAll(a, "early"));
    click(1080);  // the data is waiting while the box of the first client is open
    EXPECT_EQ(prompts_.count(S("输入格式不符合要求!")), 2);
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 5; }));
    EXPECT_TRUE(waitFor([&] { return prompts_.count(S("输入格式不符合要求!")) == 3; }));
    EXPECT_EQ(prompts_.maxDepth, 1);
    EXPECT_EQ(page_->TxCount(), 0);
}

TEST_F(TcpServerPageTest, ClientsThatResetWhileAnsweredDoNotHurtThePage)
{
    listen();
    for (int round = 0; round < 30; ++round) {
        Socket c = connectTo(port_);
        ASSERT_TRUE(c.isValid());
        const QString entry = peerOf(c);
        ASSERT_TRUE(waitFor([&] { return entries().join(QLatin1Char(' ')).contains(entry + "-"); }));
        if (!ctl<QCheckBox>(1062)->isChecked())
            ctl<QCheckBox>(1062)->click();
        ctl<QRadioButton>(1064)->click();
        c.send(std::string(100000, 'r'));
        resetClose(c);
    }
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }, 20000));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(page_->engine().Empty());
}

// Many clients connecting, sending and closing, some at once after connecting, while the page
// echoes: in the end every socket is closed and the list shows exactly what is connected.
TEST_F(TcpServerPageTest, ChurnOfClientsEndsWithTheListMatchingTheConnections)
{
    listen();
    std::vector<Socket> open;
    std::mt19937 rng(42);
    for (int i = 0; i < 240; ++i) {
        Socket s = connectTo(port_);
        ASSERT_TRUE(s.isValid());
        switch (rng() % 3) {
        case 0:
            s.close();  // closes right after connecting
            break;
        case 1:
            sendAll(s, "churn");
            s.close();
            break;
        default:
            sendAll(s, "stay");
            open.push_back(std::move(s));
            break;
        }
        if (i % 20 == 0 && page_->connectionCount() > 0 && !ctl<QCheckBox>(1062)->isChecked()) {
            ctl<QCheckBox>(1062)->click();
            ctl<QRadioButton>(1064)->click();
        }
        pump(1);
    }
    // Every connection is handed to the page (and logged) before it can close there.
    ASSERT_TRUE(waitFor([&] { return logCount(S("连接到本机")) == 240; }, 30000)) << logCount(S("连接到本机"));
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == int(open.size()); }, 30000))
        << page_->connectionCount() << " vs " << open.size();
    EXPECT_EQ(entries().size(), int(open.size()));
    EXPECT_EQ(int(page_->engine().Clients().size()), int(open.size()));
    for (Socket &s : open) {
        s.close();
    }
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }, 30000));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(page_->engine().Empty());
    click(1005);
    EXPECT_FALSE(TcpServerListening);
}

}  // namespace
