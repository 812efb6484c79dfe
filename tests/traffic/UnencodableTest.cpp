// A row with a character the code page lacks is refused whole, with a box that names the
// character, instead of going out with a '?' the user never typed: the send rows of the client,
// and the data reply of a server, which is switched off with its one box.
#include <QCheckBox>
#include <gtest/gtest.h>

#include "pages/TcpServerPageFixture.h"
#include "res/ControlIds.h"
#include "traffic/ClientSession.h"

using namespace testing_support;

namespace {

const QString kEmojiRow = QStringLiteral("A") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("B");

QString refusal()
{
    return S("字符“%1”(U+%2)不在代码页%3中,数据未发送").arg(QString::fromUcs4(U"\U0001F600"), "1F600", "GBK");
}

class UnencodableRowTest : public ClientSessionTest {};

TEST_F(UnencodableRowTest, ASendRowIsRefusedWithTheCharacterNamed)
{
    Socket server = udpPeer();
    connectUdp(server);
    setText(id::client::kRowEdit1, QStringLiteral("ok"));
    setText(id::client::kRowEdit2, kEmojiRow);
    ctl<QCheckBox>(id::client::kTimedSend)->click();
    ASSERT_TRUE(page_->timedSendRunning());
    prompts_.clear();
    click(id::client::kRowSend2);
    EXPECT_EQ(prompts_.texts(), QStringList({refusal()}));
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_EQ(page_->TxCount(), 0);
    pump(20);
    std::string got;
    EXPECT_FALSE(takeDatagram(server, got));

    // In a rotation the other rows still go.
    prompts_.clear();
    click(id::client::kSendAll);
    ASSERT_TRUE(waitFor([&] { return page_->rotationRunning() == false && takeDatagram(server, got); }));
    EXPECT_EQ(got, "ok");
    EXPECT_EQ(prompts_.texts(), QStringList({refusal()}));
    EXPECT_EQ(field(id::client::kRowEdit2), kEmojiRow);  // the row is left as typed
}

TEST_F(TcpServerPageTest, ADataReplyRowWithACharacterTheCodePageLacksIsRefusedOnce)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    setText(id::tcp::kRowEdit1, kEmojiRow);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(sendAll(c, "x"));
        ASSERT_TRUE(waitFor([&] { return page_->RxCount() == i; }));
    }
    EXPECT_EQ(prompts_.texts(), QStringList({refusal()}));
    EXPECT_FALSE(ctl<QCheckBox>(id::tcp::kAutoReply)->isChecked());
    pump(20);
    std::string got;
    readAvailable(c, got);
    EXPECT_EQ(got, "");
    EXPECT_EQ(page_->TxCount(), 0);
}

}  // namespace
