// A reply row that cannot be sent, on the two server pages: one box for a whole flood of
// receipts, 自动回复 switched off with it, and replies again once the user has fixed row 1 and
// switched it back on.
#include <QCheckBox>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "net/LocalHostEntry.h"
#include "pages/CDlg_UdpServer.h"
#include "pages/TcpServerPageFixture.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

TEST_F(TcpServerPageTest, AReplyRowThatDoesNotEncodeRaisesOneBoxAndSwitchesAutoReplyOff)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(1062)->click();
    ctl<QCheckBox>(1041)->setChecked(true);
    setText(1039, QStringLiteral("ABC"));
    prompts_.modalMs = 20;  // the box holds the page's events while open, as a real one does
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(sendAll(c, "x"));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == i; }));
    }
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入格式不符合要求!")}));
    EXPECT_FALSE(ctl<QCheckBox>(1062)->isChecked());
    EXPECT_TRUE(ctl<QWidget>(1041)->isEnabled());  // freed as the user's own click frees it
    EXPECT_EQ(page_->TxCount(), 0);

    setText(1039, QStringLiteral("41 42"));
    ctl<QCheckBox>(1062)->click();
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
        setText(1023, QString::number(port_));
        click(1024);
        ASSERT_TRUE(page_->engine().Listening());
    }
    int port_ = 0;
};

TEST_F(UdpReplyRowTest, AReplyRowThatDoesNotEncodeRaisesOneBoxForAFloodAndSwitchesAutoReplyOff)
{
    ctl<QCheckBox>(1066)->click();
    ctl<QCheckBox>(1046)->setChecked(true);
    setText(1043, QStringLiteral("G1"));
    listen();
    Socket peer = udpPeer();
    prompts_.modalMs = 20;
    constexpr int kDatagrams = 50;
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_TRUE(sendDatagramTo(peer, port_, "ping"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 4 * kDatagrams; }, 20000));
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入的16进制格式错误!")}));
    EXPECT_FALSE(ctl<QCheckBox>(1066)->isChecked());
    EXPECT_TRUE(ctl<QWidget>(1046)->isEnabled());
    std::string got;
    EXPECT_FALSE(takeDatagram(peer, got));

    setText(1043, QStringLiteral("4F"));
    ctl<QCheckBox>(1066)->click();
    ASSERT_TRUE(sendDatagramTo(peer, port_, "again"));
    ASSERT_TRUE(waitFor([&] { return takeDatagram(peer, got); }));
    EXPECT_EQ(got, "O");
    EXPECT_EQ(prompts_.shown.size(), 1u);
}

}  // namespace
