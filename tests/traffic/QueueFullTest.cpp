// A peer that does not read fills the connection's out-queue. While 定时发送 runs, the first
// refusal is logged once and stops the timed send; later refusals add nothing; the drain of the
// queue is logged once, and what was taken all arrives. For the client and the TCP server.
#include <QCheckBox>
#include <gtest/gtest.h>

#include "pages/TcpServerPageFixture.h"
#include "res/ControlIds.h"
#include "traffic/ClientSession.h"
#include "ui/Clock.h"

using namespace testing_support;

namespace {

const QString kFull = QStringLiteral("发送队列已满,数据未发送");
const QString kDrained = QStringLiteral("发送队列已清空,可以继续发送");

// The page's side of the connection takes little at a time, so its queue fills first. (The peer's
// receive buffer is left as it is: one shrunk to a few KiB reopens its window so reluctantly that
// the drain could take minutes.)
void setSendBuffer(int sending, int size)
{
    ::setsockopt(sending, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

class ClientQueueTest : public ClientSessionTest {};

TEST_F(ClientQueueTest, AFullQueueIsLoggedOncePerEpisodeAndStopsTimedSend)
{
    Socket server = connectTcp();
    ASSERT_TRUE(server.isValid());
    setSendBuffer(page_->engine().fd(), 4096);
    const QString row(1 << 20, QLatin1Char('q'));  // three rows a tick: the 4 MiB queue fills in two
    for (int id : {id::client::kRowEdit1, id::client::kRowEdit2, id::client::kRowEdit3})
        setText(id, row);
    setText(id::client::kInterval, QStringLiteral("100"));
    ctl<QCheckBox>(id::client::kTimedSend)->click();
    ASSERT_TRUE(waitFor([&] { return logCount(kFull) > 0; }, 10000));
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_FALSE(ctl<QCheckBox>(id::client::kTimedSend)->isChecked());
    pump(300);
    click(id::client::kRowSend1);  // refused again, within the same episode
    EXPECT_EQ(logCount(kFull), 1);
    EXPECT_EQ(logCount(kDrained), 0);

    setSendBuffer(page_->engine().fd(), 1 << 20);  // the server reads now, and fast
    std::string got;
    ASSERT_TRUE(waitFor(
        [&] {
            readAvailable(server, got);
            return !page_->engine().HasPending() && logCount(kDrained) > 0;
        },
        20000));
    EXPECT_EQ(logCount(kDrained), 1);
    EXPECT_EQ(log_->GetText(0), QString::fromStdString(CurrentTimeText()) +
                                    QStringLiteral(" 127.0.0.1:%1 ").arg(listenerPort()) + kDrained + "\r\n");
    ASSERT_TRUE(readAtLeast(server, got, size_t(page_->TxCount())));
    EXPECT_EQ(got.size(), size_t(page_->TxCount()));
    EXPECT_EQ(logCount(kFull), 1);
}

TEST_F(TcpServerPageTest, AFullQueueIsLoggedOncePerEpisodeAndStopsTimedSend)
{
    page_->engine().setQueueLimits(64 << 10, 1 << 20);
    listen();
    Socket &c = connectClient();
    setSendBuffer(page_->engine().FindClientSocket(1000), 4096);
    const QString row(32 << 10, QLatin1Char('q'));
    for (int id : {id::tcp::kRowEdit1, id::tcp::kRowEdit2, id::tcp::kRowEdit3})
        setText(id, row);
    ctl<QCheckBox>(id::tcp::kGroupSend)->setChecked(true);  // to every client
    setText(id::tcp::kInterval, QStringLiteral("100"));
    ctl<QCheckBox>(id::tcp::kTimedSend)->click();
    ASSERT_TRUE(waitFor([&] { return logCount(kFull) > 0; }, 10000));
    EXPECT_FALSE(page_->timedSendRunning());
    pump(300);
    click(id::tcp::kRowSend1);
    EXPECT_EQ(logCount(peerOf(c) + " " + kFull), 1);
    EXPECT_EQ(logCount(kDrained), 0);

    setSendBuffer(page_->engine().FindClientSocket(1000), 1 << 20);
    std::string got;
    ASSERT_TRUE(waitFor(
        [&] {
            readAvailable(c, got);
            return !page_->engine().HasPending(1000) && logCount(kDrained) > 0;
        },
        20000));
    EXPECT_EQ(logCount(peerOf(c) + " " + kDrained), 1);
    ASSERT_TRUE(readAtLeast(c, got, size_t(page_->TxCount())));
    EXPECT_EQ(got.size(), size_t(page_->TxCount()));
    EXPECT_EQ(logCount(kFull), 1);
}

}  // namespace
