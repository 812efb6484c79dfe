// A reply row that cannot be sent, on the two server pages: one box for a whole flood of
// receipts, 自动回复 switched off with it, and replies again once the user has fixed row 1 and
// switched it back on.
#include <QCheckBox>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "net/LocalHostEntry.h"
#include "pages/CDlg_UdpServer.h"
#include "pages/TcpServerPageFixture.h"
#include "res/ControlIds.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

TEST_F(TcpServerPageTest, AReplyRowThatDoesNotEncodeRaisesOneBoxAndSwitchesAutoReplyOff)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(true);
    setText(id::tcp::kRowEdit1, QStringLiteral("ABC"));
    prompts_.modalMs = 20;  // the box holds the page's events while open, as a real one does
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(sendAll(c, "x"));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == i; }));
    }
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入格式不符合要求!")}));
    EXPECT_FALSE(ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked());
    EXPECT_TRUE(ctl<QWidget>(id::tcp::kHexSend)->isEnabled());  // freed as the user's own click frees it
    EXPECT_EQ(page_->TxCount(), 0);

    setText(id::tcp::kRowEdit1, QStringLiteral("41 42"));
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ASSERT_TRUE(sendAll(c, "y"));
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 2));
    EXPECT_EQ(got, "AB");
    EXPECT_EQ(prompts_.shown.size(), 1u);
}

class UdpReplyRowTest : public PageTest<CDlg_UdpServer> {
protected:
    void beforePage() override { SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}}); }
    void listen()
    {
        Socket probe = udpPeer();
        port_ = localPort(probe);
        probe.close();
        setText(id::udp::kPort, QString::number(port_));
        click(id::udp::kListen);
        ASSERT_TRUE(page_->engine().Listening());
    }
    int port_ = 0;
};

TEST_F(UdpReplyRowTest, AReplyRowThatDoesNotEncodeRaisesOneBoxForAFloodAndSwitchesAutoReplyOff)
{
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    ctl<QCheckBox>(id::udp::kHexSend)->setChecked(true);
    setText(id::udp::kRowEdit1, QStringLiteral("G1"));
    listen();
    Socket peer = udpPeer();
    prompts_.modalMs = 20;
    constexpr int kDatagrams = 50;
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_TRUE(sendDatagramTo(peer, port_, "ping"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 4 * kDatagrams; }, 20000));
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入的16进制格式错误!")}));
    EXPECT_FALSE(ctl<QCheckBox>(id::udp::kAutoReply)->isChecked());
    EXPECT_TRUE(ctl<QWidget>(id::udp::kHexSend)->isEnabled());
    std::string got;
    EXPECT_FALSE(takeDatagram(peer, got));

    setText(id::udp::kRowEdit1, QStringLiteral("4F"));
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    ASSERT_TRUE(sendDatagramTo(peer, port_, "again"));
    ASSERT_TRUE(waitFor([&] { return takeDatagram(peer, got); }));
    EXPECT_EQ(got, "O");
    EXPECT_EQ(prompts_.shown.size(), 1u);
}

}  // namespace
