// The TCP server page driven as a user drives it: fields set, buttons clicked by id, messages
// read from the scripted prompts, and real clients on 127.0.0.1 at the other end. Listening,
// clients, the receive path and automatic replies; the send rows are in TcpServerSendTest.cpp.
#include "pages/TcpServerPageFixture.h"
#include "res/ControlIds.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>

using namespace testing_support;

namespace {

TEST_F(TcpServerPageTest, StartsWithItsDefaults)
{
    EXPECT_EQ(ctl<QComboBox>(id::tcp::kHost)->currentText(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(field(id::tcp::kPort), QStringLiteral("6800"));
    EXPECT_EQ(field(id::tcp::kInterval), QStringLiteral("1000"));
    EXPECT_EQ(field(id::tcp::kTx), QStringLiteral("0"));
    EXPECT_EQ(field(id::tcp::kRx), QStringLiteral("0"));
    EXPECT_TRUE(ctl<QRadioButton>(id::tcp::kDataReply)->isChecked());
    for (int id : {id::tcp::kAutoReply, id::tcp::kDataReply, id::tcp::kEchoReply})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
}

TEST_F(TcpServerPageTest, BindFailureOnATakenPortLeavesThePageStopped)
{
    Socket other = listenerOn(port_);
    ASSERT_TRUE(other.isValid());

    setText(id::tcp::kPort, QString::number(port_));
    click(id::tcp::kListen);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, S("绑定失败"));
    EXPECT_EQ(prompts_.shown[0].caption, S("TCP Server提示"));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::None);
    EXPECT_FALSE(page_->refusesClose());
    EXPECT_TRUE(ctl<QWidget>(id::tcp::kListen)->isEnabled());

    // Nothing was listening, so 停 止 has no stop to log.
    click(id::tcp::kStop);
    EXPECT_EQ(logCount(S("TCP停止侦听")), 0);
    EXPECT_TRUE(ctl<QWidget>(id::tcp::kListen)->isEnabled());
}

TEST_F(TcpServerPageTest, ClientsGetIdsInOrderAndStopStartsAgainAt1000)
{
    listen();
    EXPECT_FALSE(ctl<QWidget>(id::tcp::kListen)->isEnabled());
    EXPECT_EQ(logCount(QStringLiteral(" TCP开始侦听127.0.0.1:%1 等待客户端连接\r\n").arg(port_)), 1);
    Socket &first = connectClient();
    Socket &second = connectClient();
    Socket &third = connectClient();
    EXPECT_EQ(entries(), QStringList({peerOf(first) + "-1000", peerOf(second) + "-1001", peerOf(third) + "-1002"}));
    EXPECT_EQ(logCount(S("连接到本机")), 3);
    EXPECT_TRUE(log_->GetText(0).endsWith(peerOf(third) + S("连接到本机\r\n")));
    for (int id : {id::tcp::kAutoReply, id::tcp::kDataReply, id::tcp::kEchoReply})
        EXPECT_TRUE(ctl<QWidget>(id)->isEnabled()) << id;

    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    click(id::tcp::kDisconnect);
    EXPECT_EQ(entries(), QStringList({peerOf(second) + "-1001", peerOf(third) + "-1002"}));
    EXPECT_TRUE(waitClosed(first));
    EXPECT_EQ(logCount(S("断开与服务器的连接")), 0);  // a disconnect made here is not logged
    Socket &fourth = connectClient();
    EXPECT_EQ(entries().last(), peerOf(fourth) + "-1003");

    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    EXPECT_FALSE(ctl<QWidget>(id::tcp::kHexSend)->isEnabled());
    click(id::tcp::kStop);
    EXPECT_FALSE(page_->refusesClose());
    EXPECT_TRUE(entries().isEmpty());
    for (Socket *s : {&second, &third, &fourth})
        EXPECT_TRUE(waitClosed(*s));
    EXPECT_FALSE(ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked());
    for (int id : {id::tcp::kAutoReply, id::tcp::kDataReply, id::tcp::kEchoReply})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_TRUE(ctl<QWidget>(id::tcp::kHexSend)->isEnabled());
    EXPECT_TRUE(ctl<QWidget>(id::tcp::kListen)->isEnabled());
    EXPECT_TRUE(log_->GetText(0).endsWith(QStringLiteral("TCP停止侦听127.0.0.1:%1\r\n").arg(port_)));
    click(id::tcp::kStop);  // already stopped: one stop, one line
    EXPECT_EQ(logCount(S("TCP停止侦听")), 1);

    listen();
    Socket &again = connectClient();
    EXPECT_EQ(entries(), QStringList({peerOf(again) + "-1000"}));
}

TEST_F(TcpServerPageTest, DisconnectWithoutSelectionAsksForOne)
{
    listen();
    connectClient();
    click(id::tcp::kDisconnect);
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
    EXPECT_TRUE(waitFor([&] { return field(id::tcp::kRx) == QStringLiteral("3"); }));  // refreshed within 100 ms
    EXPECT_EQ(logCount(S(" 接收来自") + peer + S("的数据\r\n")), 1);

    // A zero byte is kept like any other (drawn as a mark); the count is the whole read.
    ASSERT_TRUE(sendAll(c, std::string("A\0B", 3)));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 6; }));
    EXPECT_EQ(displayLine(0), peer + QStringView(u" A\0B\r\n", 6).toString());

    // The hex box changes only the lines that come after it.
    ctl<QCheckBox>(id::tcp::kHexDisplay)->setChecked(true);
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
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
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
    // The reader thread answers as it reads; the lines follow within the window's next pass.
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 3; })) << page_->display()->GetCount();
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
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    for (const Case &k : {Case{"empty row: the fixed text", "", false, fixed, nullptr},
                          Case{"hex row", "01 02 0A", true, std::string("\x01\x02\x0A", 3), nullptr},
                          Case{"text row", "hello", false, "hello", nullptr},
                          Case{"odd hex row", "ABC", true, "", "输入格式不符合要求!"}}) {
        SCOPED_TRACE(k.name);
        prompts_.clear();
        setText(id::tcp::kRowEdit1, k.row);
        ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(k.hex);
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
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    EXPECT_FALSE(ctl<QWidget>(id::tcp::kHexSend)->isEnabled());
    const QString peerA = peerOf(a);
    a.close();
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 1; }));
    EXPECT_EQ(logCount(peerA + S("断开与服务器的连接\r\n")), 1);
    EXPECT_TRUE(ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked());
    b.close();
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }));
    EXPECT_TRUE(waitFor([&] { return entries().isEmpty(); }));  // the list follows in the next pass
    EXPECT_FALSE(ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked());
    for (int id : {id::tcp::kAutoReply, id::tcp::kDataReply, id::tcp::kEchoReply})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_FALSE(ctl<QWidget>(id::tcp::kHexSend)->isEnabled());  // stays greyed until 停 止 or the next click
}

// Clients that all close at once cost one rebuild of the list between them, not one each, and
// the clients left keep their entries as they were listed at accept.
TEST_F(TcpServerPageTest, ABurstOfClosesRebuildsTheListOnce)
{
    listen();
    constexpr int kClosing = 40;
    for (int i = 0; i < kClosing + 2; ++i)
        connectClient();
    const QStringList before = entries();
    int rebuilds = 0;
    QObject::connect(page_.get(), &CDlg_TcpServer::clientListChanged, [&] { ++rebuilds; });
    for (int i = 1; i <= kClosing; ++i)
        clients_[size_t(i)]->close();
    // Wait, without running the event loop, until the server side has seen every close.
    std::vector<pollfd> fds;
    for (const QString &entry : before)
        fds.push_back(
            {page_->engine().FindClientSocket(TcpServerEngine::ClientIdOfEntry(entry.toStdString())), POLLIN, 0});
    auto closedSeen = [&] {
        ::poll(fds.data(), nfds_t(fds.size()), 0);
        return std::count_if(fds.begin(), fds.end(), [](const pollfd &p) { return p.revents != 0; });
    };
    for (int i = 0; i < 500 && closedSeen() < kClosing; ++i)
        QThread::msleep(2);
    ASSERT_EQ(closedSeen(), kClosing);
    // The reader thread sees them as they come and hands each over: all of them are on their way.
    for (int i = 0; i < 500 && page_->readerConnectionCount() > 2; ++i)
        QThread::msleep(2);
    ASSERT_EQ(page_->readerConnectionCount(), 2);
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 2 && entries().size() == 2; }));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(entries(), QStringList({before.first(), before.last()}));
    EXPECT_EQ(logCount(S("断开与服务器的连接")), kClosing);
}

// Sends `bytes` from a thread of its own, for a client whose sends may wait in the kernel while
// the page does not read it; `done` says whether all went (within 20 s).
std::thread sendOnAThread(const Socket &c, const std::string &bytes, std::atomic<bool> &done)
{
    return std::thread([&c, &bytes, &done] {
        std::string_view rest = bytes;
        for (int i = 0; i < 20000 && !rest.empty(); ++i) {
            pollfd p{c.fd(), POLLOUT, 0};
            if (::poll(&p, 1, 1) != 1)
                continue;
            if (const ssize_t n = c.send(rest); n > 0)
                rest.remove_prefix(size_t(n));
        }
        done = rest.empty();
    });
}

// The echo of a client that does not read: what the socket cannot take waits in order and is
// counted only when it goes out, and the page reads that client no more until it has gone out,
// so no reply is ever dropped; the client finally gets every byte and TX says so.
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
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    std::string sent;
    for (int i = 0; i < 64; ++i)
        sent += std::string(4096, char('A' + i % 26));
    // The client's sends wait in the kernel once the page stops reading it: they go on a thread.
    std::atomic<bool> allSent{false};
    std::thread writer = sendOnAThread(c, sent, allSent);
    const auto accounted = [&] {
        return page_->RxCount() > 0 && page_->RxCount() == page_->TxCount() + int64_t(page_->engine().QueuedBytes());
    };
    // Every byte read is sent or waits in the out-queue, and the reading stops with it.
    ASSERT_TRUE(waitFor([&] { return page_->engine().HasPending(1000) && accounted(); }, 20000));
    pump(200);
    EXPECT_LT(page_->RxCount(), int64_t(sent.size()));
    EXPECT_TRUE(accounted());
    std::string echoed;
    EXPECT_TRUE(readAtLeast(c, echoed, sent.size(), 20000)) << echoed.size();
    writer.join();
    EXPECT_TRUE(allSent);
    EXPECT_TRUE(echoed == sent);
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == int64_t(sent.size()); }));
    EXPECT_EQ(page_->RxCount(), int64_t(sent.size()));
    EXPECT_EQ(logCount(S("发送队列已满")), 0);
}

// A client held for its echo is read again as soon as 自动回复 goes off, though it still reads
// nothing: the page shows and counts all it sent, and what waited goes out as it can.
TEST_F(TcpServerPageTest, SwitchingAutoReplyOffReadsAHeldClientAgain)
{
    listen();
    Socket &c = connectClient();
    int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(page_->engine().FindClientSocket(1000), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    const std::string sent(1 << 20, 'h');
    std::atomic<bool> allSent{false};
    std::thread writer = sendOnAThread(c, sent, allSent);
    EXPECT_TRUE(waitFor([&] { return page_->engine().HasPending(1000) && page_->RxCount() > 0; }, 20000));
    pump(100);
    EXPECT_LT(page_->RxCount(), int64_t(sent.size()));
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    EXPECT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(sent.size()); }, 20000)) << page_->RxCount();
    writer.join();
    EXPECT_TRUE(allSent);
    std::string echoed;
    EXPECT_TRUE(readAtLeast(c, echoed, size_t(page_->TxCount()) + page_->engine().QueuedBytes()));
    EXPECT_EQ(echoed, sent.substr(0, echoed.size()));
}

// A box of the page holds its reader: nothing is read, shown or answered while it is open, and
// what arrived meanwhile is read after it closes.
TEST_F(TcpServerPageTest, NothingIsReadWhileABoxOfThePageIsOpen)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    ASSERT_TRUE(sendAll(c, "first"));
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 5));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 1; }));
    prompts_.modalMs = 300;
    int shownInBox = -1;
    int64_t sentInBox = -1;
    std::string early;
    QTimer::singleShot(20, [&] { ASSERT_TRUE(sendAll(c, "one two three")); });
    QTimer::singleShot(250, [&] {
        shownInBox = page_->display()->GetCount();
        sentInBox = page_->TxCount();
        readAvailable(c, early);
    });
    click(id::tcp::kDisconnect);  // nothing selected: its box
    prompts_.modalMs = 0;
    EXPECT_EQ(prompts_.texts(), QStringList({S("请选择需要断开的客户端!")}));
    EXPECT_EQ(shownInBox, 1);
    EXPECT_EQ(sentInBox, 5);
    EXPECT_EQ(early, "");
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 5 + 13; })) << page_->RxCount();
    EXPECT_EQ(displayLine(0), peerOf(c) + " one two three\r\n");
    got.clear();
    ASSERT_TRUE(readAtLeast(c, got, 13));
    EXPECT_EQ(got, "one two three");
}

// Bytes that queue up for the page (here while a box holds it) are read in large blocks: the
// lines are exactly those that reads of 1536 bytes give on the same queued bytes, one log line
// each, and the echo is the same bytes.
TEST_F(TcpServerPageTest, AQueuedStreamGivesTheLinesOf1536ByteReads)
{
    std::string stream(150000, '\0');
    std::mt19937 rng(11);
    for (char &b : stream)
        b = char('a' + rng() % 26);
    int large = 1 << 20;  // capped by the system, still room for the whole stream
    const auto queuedOn = [](int fd) {
        int n = 0;
        ::ioctl(fd, FIONREAD, &n);
        return size_t(n);
    };
    // The reference: the same bytes queued on a connection of its own, read 1536 at a time.
    LoopbackPair pair = connectLoopback();
    ASSERT_TRUE(pair.server.isValid());
    ::setsockopt(pair.server.fd(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    ASSERT_EQ(pair.client.send(stream), ssize_t(stream.size()));
    for (int i = 0; i < 500 && queuedOn(pair.server.fd()) < stream.size(); ++i)
        QThread::msleep(2);
    ASSERT_EQ(queuedOn(pair.server.fd()), stream.size());
    QStringList expected;
    char buffer[1536];
    for (ssize_t n; (n = ::recv(pair.server.fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        expected.prepend(QString::fromLatin1(buffer, int(n)));
    ASSERT_GT(expected.size(), 90);

    listen();
    Socket &c = connectClient();
    const int serverSide = page_->engine().FindClientSocket(1000);
    ::setsockopt(serverSide, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    prompts_.modalMs = 50;
    QTimer::singleShot(10, [&] {
        ASSERT_EQ(c.send(stream), ssize_t(stream.size()));
        for (int i = 0; i < 500 && queuedOn(serverSide) < stream.size(); ++i)
            QThread::msleep(2);
    });
    click(id::tcp::kDisconnect);  // its box holds the reader while the stream queues
    std::string echoed;
    ASSERT_TRUE(readAtLeast(c, echoed, stream.size(), 20000)) << echoed.size();
    EXPECT_TRUE(echoed == stream);
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == expected.size(); }));
    const QString peer = peerOf(c);
    for (int i = 0; i < expected.size(); ++i)
        ASSERT_EQ(displayLine(i), peer + " " + expected[i] + "\r\n") << i;
    EXPECT_EQ(logCount(S(" 接收来自") + peer + S("的数据\r\n")), expected.size());
    EXPECT_EQ(page_->TxCount(), int64_t(stream.size()));
}

// A window that does not take what the reader hands over (here: busy, then under a box) makes
// the reader wait for it rather than pile up lines: the client's sends wait in the kernel, the
// box still opens and closes, and in the end every byte is shown and counted.
TEST_F(TcpServerPageTest, AWindowThatFallsBehindSlowsTheReadingAndLosesNothing)
{
    listen();
    Socket &c = connectClient();
    const std::string block(1 << 16, 'w');
    constexpr int kBlocks = 512;  // 32 MiB, four times what may wait for the window
    std::atomic<int> written{0};
    std::thread writer([&] {
        std::string_view rest;
        for (int i = 0; i < 30000 && written < kBlocks; ++i) {
            if (rest.empty())
                rest = block;
            pollfd p{c.fd(), POLLOUT, 0};
            if (::poll(&p, 1, 1) != 1)
                continue;
            if (const ssize_t n = c.send(rest); n > 0)
                rest.remove_prefix(size_t(n));
            if (rest.empty())
                ++written;
        }
    });
    QThread::msleep(500);  // the window busy elsewhere: nothing taken
    EXPECT_LT(written.load(), kBlocks);
    prompts_.modalMs = 50;
    click(id::tcp::kDisconnect);  // nothing selected: its box pauses a reader that waits
    prompts_.modalMs = 0;
    EXPECT_EQ(prompts_.texts(), QStringList({S("请选择需要断开的客户端!")}));
    EXPECT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(kBlocks) * int64_t(block.size()); }, 30000))
        << page_->RxCount();
    writer.join();
    EXPECT_EQ(written.load(), kBlocks);
    EXPECT_TRUE(waitFor([&] { return page_->display()->GetCount() >= kBlocks * int(block.size() / 1536); }));
}

// A Prompts that behaves like a modal box: its own event loop runs while it is "open".
TEST_F(TcpServerPageTest, ABadReplyRowUnderAFloodNeverStacksBoxes)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(true);
    setText(id::tcp::kRowEdit1, QStringLiteral("G1"));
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
TEST_F(TcpServerPageTest, ClientsThatResetWhileAnsweredDoNotHurtThePage)
{
    listen();
    for (int round = 0; round < 30; ++round) {
        Socket c = connectTo(port_);
        ASSERT_TRUE(c.isValid());
        const QString entry = peerOf(c);
        ASSERT_TRUE(waitFor([&] { return entries().join(QLatin1Char(' ')).contains(entry + "-"); }));
        if (!ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked())
            ctl<QCheckBox>(id::tcp::kAutoReply)->click();
        ctl<QRadioButton>(id::tcp::kEchoReply)->click();
        c.send(std::string(100000, 'r'));
        resetClose(c);
    }
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }, 20000));
    EXPECT_TRUE(waitFor([&] { return entries().isEmpty(); }));  // the list follows in the next pass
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
        if (i % 20 == 0 && page_->connectionCount() > 0 && !ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked()) {
            ctl<QCheckBox>(id::tcp::kAutoReply)->click();
            ctl<QRadioButton>(id::tcp::kEchoReply)->click();
        }
        pump(1);
    }
    // Every connection is handed to the page (and logged) before it can close there.
    ASSERT_TRUE(waitFor([&] { return logCount(S("连接到本机")) == 240; }, 30000)) << logCount(S("连接到本机"));
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == int(open.size()); }, 30000))
        << page_->connectionCount() << " vs " << open.size();
    EXPECT_TRUE(waitFor([&] { return entries().size() == int(open.size()); })) << entries().size();
    for (const QString &entry : entries())  // the engine still holds every client listed
        EXPECT_NE(page_->engine().FindClientSocket(TcpServerEngine::ClientIdOfEntry(entry.toStdString())), -1)
            << entry.toStdString();
    for (Socket &s : open) {
        s.close();
    }
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }, 30000));
    EXPECT_TRUE(waitFor([&] { return entries().isEmpty(); }));  // the list follows in the next pass
    EXPECT_TRUE(page_->engine().Empty());
    click(id::tcp::kStop);
    EXPECT_FALSE(page_->refusesClose());
}

}  // namespace
