// A send row carries what a send can: a long TCP row goes whole, a UDP row goes whole up to the
// largest datagram, and a longer one gets the send failure with its reason in the system log.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "net/SystemError.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "traffic/ClientSession.h"

using namespace testing_support;

namespace {

class RowLengthTest : public ClientSessionTest {
protected:
    static QString row(int length)
    {
        QString text(length, QLatin1Char('r'));
        for (int i = 0; i < length; i += 1000)
            text[i] = QLatin1Char('0' + (i / 1000) % 10);  // a cut shows in the bytes that arrive
        return text;
    }
};

TEST_F(RowLengthTest, ALongTcpRowGoesWhole)
{
    Socket server = connectTcp();
    ASSERT_TRUE(server.isValid());
    const QString text = row(100000);
    setText(id::client::kRowEdit1, text);
    click(id::client::kRowSend1);
    std::string got;
    ASSERT_TRUE(readAtLeast(server, got, 100000));
    EXPECT_TRUE(got == text.toStdString()) << got.size();
    EXPECT_TRUE(waitFor([&] { return page_->TxCount() == 100000; }));
}

TEST_F(RowLengthTest, AUdpRowGoesWholeUpToTheLargestDatagramAndALongerOneSaysWhyNot)
{
    constexpr int kLargest = 65507;  // an IPv4 datagram's payload
    Socket server = udpPeer();
    int big = 1 << 20;
    ::setsockopt(server.fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    connectUdp(server);
    const QString largest = row(kLargest);
    setText(id::client::kRowEdit1, largest);
    click(id::client::kRowSend1);
    std::string got;
    ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }));
    EXPECT_TRUE(got == largest.toStdString()) << got.size();
    EXPECT_EQ(page_->TxCount(), kLargest);

    prompts_.clear();
    setText(id::client::kRowEdit1, row(kLargest + 1));
    click(id::client::kRowSend1);
    EXPECT_EQ(prompts_.texts(), QStringList({S("数据发送失败")}));
    EXPECT_EQ(logCount(S("数据发送失败: 127.0.0.1:%1: %2")
                           .arg(localPort(server))
                           .arg(QString::fromStdString(SystemErrorText(EMSGSIZE)))),
              1);
    EXPECT_EQ(page_->TxCount(), kLargest);
    pump(20);
    EXPECT_FALSE(takeDatagram(server, got));
}

}  // namespace
