// The client page driven as a user drives it, against servers of the test's own on 127.0.0.1:
// a TCP listener it accepts from, a datagram socket it answers from, and a listener that never
// accepts for the bounded connect.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "net/SystemError.h"
#include "codec/TextCodec.h"
#include "codec/Checksum.h"
#include "pages/CDlg_Client.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/Descriptors.h"
#include "support/Loopback.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "codec/ReplyRulesFile.h"
#include "traffic/MessageSettingsDialog.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

using namespace testing_support;

namespace {

// A listening socket on 127.0.0.1 and the connections it accepted.
struct TcpServer {
    Socket listener;
    int port = 0;

    explicit TcpServer(int backlog = 8)
    {
        listener = Socket::createTcp();
        sockaddr_in address = loopbackAddress(0);
        if (bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(listener.fd(), backlog) == 0)
            port = localPort(listener);
        listener.setNonBlocking();
    }
    Socket accept(int timeoutMs = 5000)
    {
        Socket s;
        waitFor(
            [&] {
                s = Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                return s.isValid();
            },
            timeoutMs);
        return s;
    }
};

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

class ClientPageTest : public PageTest<CDlg_Client> {
protected:
    void beforePage() override { SetCurrentTimeText("26-12-22 10:11:12"); }

    // Fills host, port and protocol and presses 连  接.
    void connectTo(const QString &protocol, int port, const QString &host = QStringLiteral("127.0.0.1"))
    {
        ctl<QComboBox>(id::client::kHost)->setEditText(host);
        setText(id::client::kPort, port > 0 ? QString::number(port) : QString());
        auto *protocolBox = ctl<QComboBox>(id::client::kProtocol);
        protocolBox->setCurrentIndex(protocolBox->findText(protocol));
        click(id::client::kConnect);
    }
    // A connected TCP session with its accepted server end.
    Socket connectTcp(TcpServer &server)
    {
        connectTo(QStringLiteral("TCP"), server.port);
        Socket s = server.accept();
        EXPECT_TRUE(s.isValid());
        EXPECT_TRUE(waitFor([&] { return !page_->connecting(); }));
        return s;
    }
    // The UDP socket's first datagram tells the test server the page's port.
    int firstDatagram(const Socket &server, std::string &got)
    {
        int from = 0;
        EXPECT_TRUE(waitFor([&] { return takeDatagram(server, got, &from); }));
        return from;
    }

    // The page's message settings and reply rules, saved as their dialogs save them.
    void useMessages(const MessageSettings &settings, std::vector<ReplyRule> rules)
    {
        ASSERT_TRUE(SaveMessageSettings(DataCommandPage::Client, settings).isEmpty());
        ReplyRulesFile file;
        file.page(DataCommandPage::Client).rules = std::move(rules);
        ASSERT_TRUE(WriteReplyRulesFile(ReplyRulesPath(CurrentDirectory()), file, TextCodec("GBK")));
        ReplyRulesDialog::notifier().saved();
    }
    static ReplyRule rule(MatchKind kind, std::string pattern, std::string reply, int delayMs = 0)
    {
        ReplyRule r;
        r.kind = kind;
        r.pattern = std::move(pattern);
        r.reply = std::move(reply);
        r.delayMs = delayMs;
        return r;
    }

    QString logLine(int i) const { return log_->GetText(i); }
    QByteArray recordingFile() const
    {
        QFile f(QDir(dir_.path()).filePath(QStringLiteral("logclient.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
};

TEST_F(ClientPageTest, StartsWithItsDefaults)
{
    EXPECT_EQ(ctl<QComboBox>(id::client::kHost)->currentText(), QString());
    EXPECT_EQ(field(id::client::kPort), QString());
    auto *protocol = ctl<QComboBox>(id::client::kProtocol);
    ASSERT_EQ(protocol->count(), 4);
    EXPECT_EQ(protocol->itemText(0), QString());
    EXPECT_EQ(protocol->itemText(1), QStringLiteral("TCP"));
    EXPECT_EQ(protocol->itemText(2), QStringLiteral("UDP"));
    EXPECT_EQ(protocol->itemText(3), QStringLiteral("TLS"));  // ours, after the two
    EXPECT_EQ(protocol->currentIndex(), -1);
    EXPECT_EQ(field(id::client::kInterval), QStringLiteral("1000"));
    EXPECT_EQ(field(id::client::kTx), QStringLiteral("0"));
    EXPECT_EQ(field(id::client::kRx), QStringLiteral("0"));
}

TEST_F(ClientPageTest, RefusesIncompleteParameters)
{
    struct Case {
        const char *name;
        QString host, protocol;
        int port;
    };
    for (const Case &c : {Case{"empty protocol item", "127.0.0.1", "", 7000},
                          Case{"empty port", "127.0.0.1", "TCP", -1}, Case{"port 0", "127.0.0.1", "TCP", 0},
                          Case{"port 65536", "127.0.0.1", "UDP", 65536}, Case{"empty host", "", "TCP", 7000}}) {
        SCOPED_TRACE(c.name);
        prompts_.clear();
        ctl<QComboBox>(id::client::kHost)->setEditText(c.host);
        setText(id::client::kPort, c.port < 0 ? QString() : QString::number(c.port));
        auto *protocolBox = ctl<QComboBox>(id::client::kProtocol);
        protocolBox->setCurrentIndex(protocolBox->findText(c.protocol));
        click(id::client::kConnect);
        ASSERT_EQ(prompts_.texts(), QStringList({S("输入参数不全!")}));
        EXPECT_EQ(prompts_.shown[0].caption, S("Norvale V3.03"));
        EXPECT_FALSE(page_->engine().EverOpened());
        EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
    }
    EXPECT_EQ(log_->GetCount(), 0);
}

TEST_F(ClientPageTest, ARefusedConnectWritesTheBareLineAndTheBox)
{
    const int port = freePort();  // nobody listens there
    connectTo(QStringLiteral("TCP"), port);
    ASSERT_TRUE(waitFor([&] { return !prompts_.shown.empty(); }));
    EXPECT_EQ(prompts_.texts(), QStringList({S("无法连接服务器!")}));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Exclamation);
    ASSERT_GE(log_->GetCount(), 1);
    EXPECT_EQ(logLine(0), S("无法连接服务器!"));  // no time, no line end
    EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
    EXPECT_TRUE(ctl<QWidget>(id::client::kProtocol)->isEnabled());
    EXPECT_TRUE(page_->isEnabled());
}

TEST_F(ClientPageTest, ATcpSessionSendsReceivesAndSeesTheServerClose)
{
    TcpServer server;
    Socket s = connectTcp(server);
    EXPECT_EQ(logLine(0),
              QStringLiteral("26-12-22 10:11:12 成功连接到127.0.0.1的%1端口 连接方式为TCP!\r\n").arg(server.port));
    for (int id : {id::client::kHost, id::client::kPort, id::client::kProtocol, id::client::kConnect})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;

    setText(id::client::kRowEdit1, QStringLiteral("hello"));
    click(id::client::kRowSend1);
    std::string got;
    ASSERT_TRUE(readAtLeast(s, got, 5));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(page_->TxCount(), 5);

    ASSERT_TRUE(sendAll(s, "ABC"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    const QString serverEnd = QStringLiteral("127.0.0.1:%1").arg(server.port);
    EXPECT_EQ(page_->display()->GetText(0), serverEnd + " ABC\r\n");

    setText(id::client::kInterval, QStringLiteral("100"));
    ctl<QCheckBox>(id::client::kTimedSend)->click();
    ASSERT_TRUE(page_->timedSendRunning());
    s.close();
    ASSERT_TRUE(waitFor([&] { return logCount(S("服务器主动断开")) == 1; }));
    pump(300);  // the closed socket stays readable: the line must not repeat
    EXPECT_EQ(logCount(S("服务器主动断开")), 1);
    EXPECT_EQ(logLine(0), QStringLiteral("26-12-22 10:11:12 ") + serverEnd + S("服务器主动断开\r\n"));
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_FALSE(ctl<QCheckBox>(id::client::kTimedSend)->isChecked());
    for (int id : {id::client::kHost, id::client::kPort, id::client::kProtocol, id::client::kConnect})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_FALSE(page_->engine().IsOpen());  // a new 连  接 makes the next connection
}

// A server that resets an established connection: the close is logged with the server's
// address, which the reset socket can no longer tell.
TEST_F(ClientPageTest, AResetConnectionIsLoggedWithTheServersAddress)
{
    TcpServer server;
    Socket s = connectTcp(server);
    ASSERT_TRUE(sendAll(s, "up"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2; }));
    resetClose(s);
    ASSERT_TRUE(waitFor([&] { return logCount(S("服务器主动断开")) == 1; }));
    EXPECT_EQ(logLine(0), QStringLiteral("26-12-22 10:11:12 127.0.0.1:%1").arg(server.port) + S("服务器主动断开\r\n"));
}

// No descriptor left for a socket: the bare line and the box, for both protocols.
TEST_F(ClientPageTest, NoSocketForTheConnectGivesTheBareLineAndTheBox)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    for (const char *protocol : {"TCP", "UDP"}) {
        SCOPED_TRACE(protocol);
        prompts_.clear();
        log_->ResetContent();
        const int next = ::dup(0);  // the lowest free descriptor number
        ASSERT_GE(next, 0);
        ::close(next);
        rlimit tight = before;
        tight.rlim_cur = rlim_t(next);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        connectTo(QString::fromLatin1(protocol), 7000);
        ::setrlimit(RLIMIT_NOFILE, &before);
        EXPECT_EQ(prompts_.texts(), QStringList({S("无法创建服务器socket!")}));
        ASSERT_EQ(log_->GetCount(), 1);
        EXPECT_EQ(logLine(0), S("无法创建服务器socket!"));
        EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
    }
}

// The server accepts and resets before the page has looked at its connect: the connect still
// succeeded, and the close follows it.
TEST_F(ClientPageTest, AServerThatResetsAtOnceIsAConnectionThatCloses)
{
    TcpServer server;
    connectTo(QStringLiteral("TCP"), server.port);
    Socket s;
    for (int i = 0; i < 500 && !s.isValid(); ++i) {  // without running the event loop
        s = Socket(::accept4(server.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!s.isValid())
            ::usleep(2000);
    }
    ASSERT_TRUE(s.isValid());
    resetClose(s);
    ASSERT_TRUE(waitFor([&] { return logCount(S("服务器主动断开")) == 1; }));
    pump(100);
    // The reset socket has no remote end any more: the line names the server connected to.
    EXPECT_EQ(logCount(QStringLiteral("127.0.0.1:%1").arg(server.port) + S("服务器主动断开\r\n")), 1);
    EXPECT_EQ(logCount(S("成功连接到")), 1);
    EXPECT_EQ(logCount(S("无法连接服务器!")), 0);
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
}

TEST_F(ClientPageTest, DisconnectWritesItsLineEveryTime)
{
    TcpServer server;
    Socket s = connectTcp(server);
    click(id::client::kDisconnect);
    click(id::client::kDisconnect);
    EXPECT_EQ(logCount(S(" 用户主动与服务器断开\r\n")), 2);
    EXPECT_TRUE(waitClosed(s));
    EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
    EXPECT_FALSE(page_->engine().IsOpen());
}

// A send without a connection says so, with the text of the chosen protocol's send without a
// socket, and nothing goes out or is counted: before any 连  接, after 断  开 and after a 连  接
// that failed.
TEST_F(ClientPageTest, SendsWithoutAConnectionSaySo)
{
    setText(id::client::kRowEdit1, QStringLiteral("x"));
    click(id::client::kRowSend1);
    EXPECT_EQ(prompts_.texts(), QStringList({S("套接字为空,无法发送!")}));

    TcpServer server;
    Socket s = connectTcp(server);
    click(id::client::kDisconnect);
    prompts_.clear();
    click(id::client::kRowSend1);
    EXPECT_EQ(prompts_.texts(), QStringList({S("套接字为空,无法发送!")}));
    EXPECT_EQ(page_->TxCount(), 0);

    connectTo(QStringLiteral("TCP"), freePort());  // nobody listens there
    ASSERT_TRUE(waitFor([&] { return prompts_.count(S("无法连接服务器!")) == 1; }));
    prompts_.clear();
    click(id::client::kRowSend1);
    EXPECT_EQ(prompts_.texts(), QStringList({S("套接字为空,无法发送!")}));

    Socket udp = udpPeer();
    prompts_.answers.push_back(PromptAnswer::No);
    connectTo(QStringLiteral("UDP"), localPort(udp));
    click(id::client::kDisconnect);
    prompts_.clear();
    click(id::client::kRowSend1);
    EXPECT_EQ(prompts_.texts(), QStringList({S("数据发送失败")}));
    EXPECT_EQ(page_->TxCount(), 0);
    std::string got;
    readAvailable(s, got);
    EXPECT_TRUE(got.empty());
}

// A server that closes only its sending side still reads. After its close nothing goes over the
// old connection: not a TCP send, and not a UDP send once the protocol field is free again.
TEST_F(ClientPageTest, AfterTheServersCloseNothingGoesOverTheOldConnection)
{
    TcpServer server;
    Socket s = connectTcp(server);
    ASSERT_EQ(::shutdown(s.fd(), SHUT_WR), 0);
    ASSERT_TRUE(waitFor([&] { return logCount(S("服务器主动断开")) == 1; }));
    setText(id::client::kRowEdit1, QStringLiteral("row"));
    click(id::client::kRowSend1);
    auto *protocol = ctl<QComboBox>(id::client::kProtocol);
    protocol->setCurrentIndex(protocol->findText(QStringLiteral("UDP")));
    click(id::client::kRowSend1);
    pump(50);
    std::string got;
    readAvailable(s, got);
    EXPECT_EQ(got, "");
    EXPECT_EQ(page_->TxCount(), 0);
    EXPECT_EQ(prompts_.texts(), QStringList({S("套接字为空,无法发送!"), S("数据发送失败")}));
}

// A server that does not read: what the connection cannot take goes later, in order, and is
// counted when it goes.
TEST_F(ClientPageTest, TcpSendsTheSocketCannotTakeGoLaterInOrder)
{
    TcpServer server;
    Socket s = connectTcp(server);
    int small = 4096;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(page_->engine().fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        const QString row = QString(250, QChar('a' + i % 26));
        setText(id::client::kRowEdit1, row);
        click(id::client::kRowSend1);
        expected += row.toStdString();
    }
    EXPECT_LT(page_->TxCount(), int64_t(expected.size()));
    EXPECT_TRUE(page_->engine().HasPending());
    std::string got;
    ASSERT_TRUE(readAtLeast(s, got, expected.size(), 20000)) << got.size();
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == int64_t(expected.size()); }));
}

TEST_F(ClientPageTest, AUdpSessionShowsRepliesWholeWhateverTheirSize)
{
    Socket server = udpPeer();
    prompts_.answers.push_back(PromptAnswer::No);
    connectTo(QStringLiteral("UDP"), localPort(server));
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, S("是否需要系统记录收发数据？"));
    EXPECT_EQ(prompts_.shown[0].caption, S("TCP Server提示"));
    EXPECT_EQ(prompts_.shown[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Exclamation);
    EXPECT_EQ(
        logLine(0),
        QStringLiteral("26-12-22 10:11:12 成功连接到127.0.0.1的%1端口 连接方式为UDP!\r\n").arg(localPort(server)));
    // The datagrams go to the address given at 连  接: host and port are greyed as for TCP.
    for (int id : {id::client::kHost, id::client::kPort, id::client::kProtocol, id::client::kConnect})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;

    setText(id::client::kRowEdit1, QStringLiteral("hi"));
    click(id::client::kRowSend1);
    std::string got;
    const int pagePort = firstDatagram(server, got);
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(page_->TxCount(), 2);

    const QString peer = QStringLiteral("127.0.0.1:%1 ").arg(localPort(server));
    int64_t rx = 0;
    for (size_t size : {size_t(4), size_t(128), size_t(129), size_t(200), size_t(65507)}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'z');
        bytes.front() = 'A';
        bytes.back() = 'Z';
        ASSERT_TRUE(sendDatagramTo(server, pagePort, bytes));
        rx += int64_t(size);
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == rx; })) << page_->RxCount();
        EXPECT_EQ(page_->display()->GetText(0), peer + QString::fromStdString(bytes) + "\r\n");
    }
    EXPECT_EQ(page_->display()->GetCount(), 5);
    EXPECT_TRUE(prompts_.shown.size() == 1u);          // no box for any
    EXPECT_EQ(recordingFile(), QByteArray("<none>"));  // No: the file is not touched
    click(id::client::kDisconnect);
    for (int id : {id::client::kHost, id::client::kPort, id::client::kProtocol, id::client::kConnect})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;
}

TEST_F(ClientPageTest, ARecordedUdpSessionWritesLogclientTxt)
{
    Socket server = udpPeer();
    auto session = [&](const QString &time, const std::string &reply) {
        SetCurrentTimeText(time.toStdString());
        prompts_.answers.push_back(PromptAnswer::Yes);
        connectTo(QStringLiteral("UDP"), localPort(server));
        ASSERT_TRUE(page_->recordingOn());
        ctl<QCheckBox>(id::client::kHexSend)->setChecked(false);
        setText(id::client::kRowEdit1, QStringLiteral("hi 你"));
        click(id::client::kRowSend1);
        std::string got;
        const int pagePort = firstDatagram(server, got);
        ctl<QCheckBox>(id::client::kHexSend)->setChecked(true);
        setText(id::client::kRowEdit2, QStringLiteral("4F 2a"));
        click(id::client::kRowSend2);
        ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }));
        const int64_t rx = page_->RxCount();
        ASSERT_TRUE(sendDatagramTo(server, pagePort, reply));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == rx + int64_t(reply.size()); }));
        click(id::client::kDisconnect);
        click(id::client::kRowSend1);  // after 断  开 nothing more is recorded
        pump(20);
    };
    session(QStringLiteral("26-12-22 10:00:00"), "one");
    const QByteArray peer = QStringLiteral("127.0.0.1:%1").arg(localPort(server)).toLatin1();
    const std::string gbk = TextCodec("GBK").encode("你");
    const QByteArray first =
        QByteArray("26-12-22 10:00:00\r\n*----------------------UDP CLIENT----------------------*\r\n") +
        "CLIENT->SERVER  hi " + QByteArray(gbk.data(), qsizetype(gbk.size())) + "\r\n" + "CLIENT->SERVER  4F2a\r\n" +
        "SERVER->CLIENT  " + peer + " one\r\n";
    EXPECT_EQ(recordingFile(), first);
    session(QStringLiteral("26-12-22 10:05:00"), "two");
    const QByteArray second =
        QByteArray("26-12-22 10:05:00\r\n*----------------------UDP CLIENT----------------------*\r\n") +
        "CLIENT->SERVER  hi " + QByteArray(gbk.data(), qsizetype(gbk.size())) + "\r\n" + "CLIENT->SERVER  4F2a\r\n" +
        "SERVER->CLIENT  " + peer + " two\r\n";
    EXPECT_EQ(recordingFile(), first + second);
}

// logclient.txt is opened for each line and closed after it: a few hundred recorded sends and
// replies leave the process with no more descriptors than it had before them.
TEST_F(ClientPageTest, RecordedLinesLeaveNoDescriptorOpen)
{
    constexpr int kLines = 300;
    Socket server = udpPeer();
    prompts_.answers.push_back(PromptAnswer::Yes);
    connectTo(QStringLiteral("UDP"), localPort(server));
    ASSERT_TRUE(page_->recordingOn());
    setText(id::client::kRowEdit1, QStringLiteral("ping"));
    click(id::client::kRowSend1);
    std::string got;
    const int pagePort = firstDatagram(server, got);
    const int before = OpenDescriptors();
    for (int i = 0; i < kLines; ++i) {
        click(id::client::kRowSend1);
        const int64_t rx = page_->RxCount();
        ASSERT_TRUE(sendDatagramTo(server, pagePort, "pong"));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == rx + 4; })) << i;
    }
    EXPECT_LT(OpenDescriptors(), before + kLines / 10);
    EXPECT_EQ(recordingFile().count("CLIENT->SERVER  ping\r\n"), kLines + 1);
    EXPECT_EQ(recordingFile().count(" pong\r\n"), kLines);
    EXPECT_TRUE(page_->recordingOn());
}

TEST_F(ClientPageTest, AnUnwritableRecordingFileLeavesRecordingOffAndTheConnectionOn)
{
    struct Case {
        const char *name;
        bool readOnlyDirectory;  // else logclient.txt is a directory, which not even root can write
    };
    for (const Case &c : {Case{"read-only directory", true}, Case{"logclient.txt is a directory", false}}) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyDirectory && ::geteuid() == 0)
            continue;  // root writes into read-only directories
        QTemporaryDir where;
        if (c.readOnlyDirectory)
            ASSERT_TRUE(QFile::setPermissions(where.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        else
            ASSERT_TRUE(QDir(where.path()).mkdir(QStringLiteral("logclient.txt")));
        QDir::setCurrent(where.path());
        log_->ResetContent();
        Socket server = udpPeer();
        prompts_.answers.push_back(PromptAnswer::Yes);
        connectTo(QStringLiteral("UDP"), localPort(server));
        EXPECT_FALSE(page_->recordingOn());
        EXPECT_EQ(logCount(S("无法写入记录文件")), 1);
        // The user, who has just asked for the recording, hears of it on the page too.
        ASSERT_EQ(prompts_.shown.size(), 2u);
        EXPECT_EQ(prompts_.shown[1].text,
                  S("无法写入记录文件,本次连接不记录收发数据:") + QDir(where.path()).filePath("logclient.txt") + ": " +
                      QString::fromStdString(SystemErrorText(c.readOnlyDirectory ? EACCES : EISDIR)));
        prompts_.clear();
        EXPECT_TRUE(logLine(0).contains(S("连接方式为UDP!")));
        setText(id::client::kRowEdit1, QStringLiteral("hi"));
        click(id::client::kRowSend1);
        std::string got;
        firstDatagram(server, got);
        EXPECT_EQ(got, "hi");
        click(id::client::kDisconnect);
        QDir::setCurrent(dir_.path());
        QFile::setPermissions(where.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EXPECT_EQ(page_->TxCount(), ::geteuid() == 0 ? 2 : 4);
}

// The recording file moved away or replaced by a folder during the connection: one log line,
// recording off for the rest of the connection, the connection goes on; the moved file is not
// made again.
TEST_F(ClientPageTest, ARecordingFileLostDuringTheConnectionStopsTheRecordingOnce)
{
    struct Case {
        const char *name;
        bool replaceByFolder;
    };
    for (const Case &c : {Case{"moved away", false}, Case{"replaced by a folder", true}}) {
        SCOPED_TRACE(c.name);
        log_->ResetContent();
        QDir here(dir_.path());
        here.remove(QStringLiteral("moved.txt"));
        here.rmdir(QStringLiteral("logclient.txt"));
        here.remove(QStringLiteral("logclient.txt"));
        Socket server = udpPeer();
        prompts_.answers.push_back(PromptAnswer::Yes);
        connectTo(QStringLiteral("UDP"), localPort(server));
        ASSERT_TRUE(page_->recordingOn());
        setText(id::client::kRowEdit1, QStringLiteral("one"));
        click(id::client::kRowSend1);
        std::string got;
        const int pagePort = firstDatagram(server, got);
        ASSERT_TRUE(here.rename(QStringLiteral("logclient.txt"), QStringLiteral("moved.txt")));
        if (c.replaceByFolder) {
            ASSERT_TRUE(here.mkdir(QStringLiteral("logclient.txt")));
        }
        const QByteArray kept = [&] {
            QFile f(here.filePath(QStringLiteral("moved.txt")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        setText(id::client::kRowEdit1, QStringLiteral("two"));
        click(id::client::kRowSend1);
        ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }));
        EXPECT_EQ(got, "two");  // the connection goes on
        EXPECT_FALSE(page_->recordingOn());
        ASSERT_EQ(logCount(S("收发数据记录已停止: ")), 1);
        const int reason = c.replaceByFolder ? EISDIR : ENOENT;
        EXPECT_EQ(logLine(0), QStringLiteral("26-12-22 10:11:12 ") + S("收发数据记录已停止: ") +
                                  here.filePath(QStringLiteral("logclient.txt")) + ": " +
                                  QString::fromStdString(SystemErrorText(reason)) + "\r\n");
        click(id::client::kRowSend1);
        ASSERT_TRUE(sendDatagramTo(server, pagePort, "back"));
        const int64_t rx = page_->RxCount();
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == rx + 4; }));
        EXPECT_EQ(logCount(S("收发数据记录已停止: ")), 1);
        EXPECT_EQ(QFileInfo(here.filePath(QStringLiteral("logclient.txt"))).isDir(), c.replaceByFolder);
        EXPECT_EQ(QFile::exists(here.filePath(QStringLiteral("logclient.txt"))), c.replaceByFolder);
        QFile moved(here.filePath(QStringLiteral("moved.txt")));
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), kept);
        EXPECT_TRUE(kept.endsWith("CLIENT->SERVER  one\r\n"));
        click(id::client::kDisconnect);
    }
}

// A listener that never accepts, its backlog already full, drops further SYNs: the connect
// stays pending until the bound. Meanwhile the window runs, the page takes no input, and the
// timed send left running from an earlier session sends nothing on the half-open socket.
TEST_F(ClientPageTest, AConnectToABlackHoleIsBoundedAndTheWindowRunsMeanwhile)
{
    TcpServer blackHole(0);
    std::vector<Socket> fillers;
    for (int i = 0; i < 8; ++i) {
        Socket f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopbackAddress(blackHole.port);
        ::connect(f.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(std::move(f));
    }
    pump(50);

    TcpServer live;
    Socket s = connectTcp(live);
    setText(id::client::kRowEdit1, QStringLiteral("x"));
    setText(id::client::kInterval, QStringLiteral("100"));
    ctl<QCheckBox>(id::client::kTimedSend)->click();
    click(id::client::kDisconnect);  // 断  开 leaves the timed send running
    ASSERT_TRUE(page_->timedSendRunning());
    const int64_t tx = page_->TxCount();

    page_->setConnectTimeoutMs(600);
    page_->show();
    PaintCounter paints;
    page_->installEventFilter(&paints);
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++ticks;
        page_->update();
    });
    probe.start(10);
    connectTo(QStringLiteral("TCP"), blackHole.port);
    ASSERT_TRUE(page_->connecting());
    EXPECT_FALSE(page_->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !prompts_.shown.empty(); }, 5000));
    probe.stop();
    EXPECT_GT(ticks, 5);         // the event loop ran while the connect waited
    EXPECT_GT(paints.count, 3);  // and the page was painted
    // The timed send still running may tick once more, now on no socket: it says so and stops.
    const QStringList texts = prompts_.texts();
    EXPECT_EQ(texts.first(), S("无法连接服务器!"));
    EXPECT_LE(texts.size(), 2);
    if (texts.size() == 2) {
        EXPECT_EQ(texts.last(), S("套接字为空,无法发送!"));
    }
    EXPECT_EQ(logLine(0), S("无法连接服务器!"));
    EXPECT_EQ(page_->TxCount(), tx);
    EXPECT_TRUE(page_->isEnabled());
    EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
    EXPECT_FALSE(page_->connecting());
}

// The client's TCP stream framed by idle gaps (the page's timer ends each message), answered by
// its rules, which it has no 自动回复 for.
TEST_F(ClientPageTest, IdleGapFramesAreAnsweredByTheRules)
{
    MessageSettings settings;
    settings.frame.mode = FrameMode::IdleGap;
    settings.frame.gapMs = 50;
    useMessages(settings, {rule(MatchKind::Exact, "READY", "GO\\n")});
    TcpServer server;
    Socket s = connectTcp(server);
    ASSERT_TRUE(sendAll(s, "READY"));  // nothing after it: only the page's timer can end it
    std::string got;
    ASSERT_TRUE(readAtLeast(s, got, 3));
    EXPECT_EQ(got, "GO\n");
    const QString serverEnd = QStringLiteral("127.0.0.1:%1").arg(server.port);
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 1; }));
    EXPECT_EQ(page_->display()->GetText(0), serverEnd + " READY\r\n");
    EXPECT_EQ(page_->TxCount(), 3);
}

// The bytes the kernel holds for the page's socket, not yet read.
int queuedBytes(int fd)
{
    int n = -1;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// While a box of the page is open nothing of the connection is read: the bytes wait in the
// socket, no line and no count appears. After it closes the queued stream is read in large
// blocks, and its lines are exactly those that reads of 1536 bytes give on the same queue.
TEST_F(ClientPageTest, NothingIsReadWhileABoxOfThePageIsOpenAndAQueuedStreamReadsAsFixedReads)
{
    TcpServer server;
    Socket s = connectTcp(server);
    const int fd = page_->engine().fd();
    int room = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    constexpr size_t kRead = ClientEngine::kReadSize;
    const size_t total = 2 * ClientReceiver::kBlockSize + 700;  // across blocks, and a short end
    std::string stream(total, '\0');
    for (size_t i = 0; i < total; ++i)
        stream[i] = char('a' + (i / kRead * 7 + i) % 26);  // no two reads alike
    int queuedInBox = -1;
    int shownInBox = -1;
    int64_t rxInBox = -1;
    prompts_.modalMs = 50;
    QTimer::singleShot(10, [&] {
        ASSERT_TRUE(sendAll(s, stream));
        waitFor([&] { return queuedBytes(fd) == int(total); });
        pump(100);  // a reader that went on reading meanwhile would take some now
        queuedInBox = queuedBytes(fd);
        shownInBox = page_->display()->GetCount();
        rxInBox = page_->RxCount();
    });
    setText(id::client::kInterval, QStringLiteral("10"));
    ctl<QCheckBox>(id::client::kTimedSend)->click();  // too short: the page's box
    prompts_.modalMs = 0;
    EXPECT_EQ(prompts_.texts(), QStringList({S("发送时间间隔太短!")}));
    EXPECT_EQ(queuedInBox, int(total));
    EXPECT_EQ(shownInBox, 0);
    EXPECT_EQ(rxInBox, 0);
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(total); })) << page_->RxCount();
    const QString peer = QStringLiteral("127.0.0.1:%1 ").arg(server.port);
    const int lines = int((total + kRead - 1) / kRead);
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == lines; })) << page_->display()->GetCount();
    for (int i = 0; i < lines; ++i) {  // the oldest line at the bottom
        const std::string read = stream.substr(size_t(i) * kRead, kRead);
        ASSERT_EQ(page_->display()->GetText(lines - 1 - i), peer + QString::fromStdString(read) + "\r\n") << i;
    }
}

// Over UDP a datagram is one message: checked (marked and counted, never answered when it
// fails) and answered by the page's rules, to its sender, at once or after the rule's delay; a
// datagram no rule matches gets no answer (the client has no 自动回复).
TEST_F(ClientPageTest, UdpDatagramsAreCheckedAndAnsweredByRule)
{
    MessageSettings settings;
    settings.receiveCheck = {ChecksumKind::Xor8, ByteOrder::Big};
    useMessages(settings, {rule(MatchKind::Prefix, "PING", "PONG"), rule(MatchKind::Prefix, "SLOW", "LATE", 400)});

    Socket server = udpPeer();
    prompts_.answers.push_back(PromptAnswer::No);
    connectTo(QStringLiteral("UDP"), localPort(server));
    setText(id::client::kRowEdit1, QStringLiteral("hi"));
    click(id::client::kRowSend1);
    std::string got;
    const int pagePort = firstDatagram(server, got);
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(localPort(server));
    struct Case {
        std::string datagram;
        QString line;  // as shown
    };
    const std::vector<Case> cases = {
        {AppendChecksum(settings.receiveCheck, "SLOW"), peer + " SLOW"},
        {AppendChecksum(settings.receiveCheck, "PING"), peer + " PING"},
        {"PING?", peer + S("[校验错误]") + " PING?"},                 // a bad check: marked, not answered
        {AppendChecksum(settings.receiveCheck, "HI"), peer + " HI"},  // no rule matches
    };
    int64_t rx = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(sendDatagramTo(server, pagePort, c.datagram));
        rx += int64_t(c.datagram.size());
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == rx; })) << rx;
        EXPECT_TRUE(page_->display()->GetText(0).startsWith(c.line)) << page_->display()->GetText(0).toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }));
    EXPECT_EQ(got, "PONG");  // the later datagram's answer comes before the delayed one
    ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }));
    EXPECT_EQ(got, "LATE");
    pump(100);
    EXPECT_FALSE(takeDatagram(server, got));
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == 2 + 4 + 4; })) << page_->TxCount();
    EXPECT_EQ(page_->messages().checkErrors(), 1);
    EXPECT_EQ(page_->messages().ruleReplies(), 2);
    EXPECT_EQ(logCount(S(" 规则 1 应答")), 1);
    EXPECT_EQ(logCount(S(" 规则 2 应答")), 1);
}

// A framed TCP stream on the reader: messages cut across writes and several in one, a check
// error marked and counted and left unanswered, a rule's answer, and what the framing holds when
// the user disconnects shown as incomplete.
TEST_F(ClientPageTest, AFramedStreamIsShownCheckedAndAnsweredByMessage)
{
    MessageSettings settings;
    settings.frame.mode = FrameMode::Delimiter;
    settings.frame.delimiter = "\n";
    settings.frame.keepDelimiter = false;
    settings.frame.waitMs = 0;  // a partial message waits for the stream's end
    settings.receiveCheck = {ChecksumKind::Xor8, ByteOrder::Big};
    useMessages(settings, {rule(MatchKind::Prefix, "PING", "PONG")});
    TcpServer server;
    Socket s = connectTcp(server);
    const std::string pingMessage = AppendChecksum(settings.receiveCheck, "PING");
    const std::string hi = AppendChecksum(settings.receiveCheck, "HI");
    const std::string stream = pingMessage + "\n" + "BAD?\n" + hi + "\n" + "tail";
    const size_t cut = 2;  // the first message across two writes
    ASSERT_TRUE(sendAll(s, stream.substr(0, cut)));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(cut); }));
    ASSERT_TRUE(sendAll(s, stream.substr(cut)));
    std::string got;
    ASSERT_TRUE(readAtLeast(s, got, 4));
    EXPECT_EQ(got, "PONG");
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(stream.size()); }));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 3; }));
    click(id::client::kDisconnect);
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(server.port);
    const QStringList expected = {
        peer + S("[不完整]") + " tail\r\n", peer + " " + QString::fromLatin1(hi.data(), qsizetype(hi.size())) + "\r\n",
        peer + S("[校验错误]") + " BAD?\r\n",
        peer + " " + QString::fromLatin1(pingMessage.data(), qsizetype(pingMessage.size())) + "\r\n"};
    ASSERT_EQ(page_->display()->GetCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(page_->display()->GetText(i), expected[i]) << i;
    EXPECT_EQ(page_->messages().checkErrors(), 1);
    EXPECT_EQ(page_->messages().ruleReplies(), 1);
    EXPECT_EQ(page_->TxCount(), 4);
    readAvailable(s, got);
    EXPECT_EQ(got, "PONG");  // nothing more: neither the bad message nor the held one is answered
}

}  // namespace
