// The line store: what goes in comes back byte for byte, in list order, whatever the mix of
// kinds, peers and sizes, across the arena's blocks; peer texts are not stored once per line.
#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/LineListModel.h"

namespace {

struct Expected {
    ListLine::Kind kind;
    std::string text;
    std::string payload;
};

void expectLines(const LineListModel &model, const std::vector<Expected> &topFirst)
{
    ASSERT_EQ(model.count(), int(topFirst.size()));
    for (int i = 0; i < model.count(); ++i) {
        const LineView v = model.line(i);
        EXPECT_EQ(v.kind, topFirst[size_t(i)].kind) << i;
        EXPECT_EQ(std::string(v.text), topFirst[size_t(i)].text) << i;
        EXPECT_EQ(std::string(v.payload), topFirst[size_t(i)].payload) << i;
    }
}

TEST(LineListModel, GivesBackEveryLineAsStoredAcrossBlocks)
{
    LineListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<Expected> topFirst;
    const QString peers[] = {QStringLiteral("127.0.0.1:40000"), QStringLiteral("127.0.0.1:40001"), QString()};
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(size_t(i % 700), char('a' + i % 26));
        if (i % 7 == 0)
            bytes += std::string("\0\r\n\xFF", 4);
        if (i % 5 == 0) {
            const QString text = QString::fromUtf8("行 %1\r\n").arg(i);
            ASSERT_TRUE(model.insertPlain(0, text));
            topFirst.insert(topFirst.begin(), {ListLine::Plain, text.toStdString(), {}});
        } else {
            const QString &peer = peers[i % 3];
            ASSERT_TRUE(model.insertData(0, peer, bytes, i % 2 == 0));
            topFirst.insert(topFirst.begin(),
                            {i % 2 == 0 ? ListLine::DataHex : ListLine::DataText, peer.toStdString(), bytes});
        }
        if (i % 500 == 0)
            model.flush();
    }
    model.flush();
    expectLines(model, topFirst);
    EXPECT_GT(model.arenaBytes(), LineArena::kLargestBlock / 2);  // many blocks in play

    // In the middle and at the end; removal; the bytes of a data line as exported.
    ASSERT_TRUE(model.insertData(5, QStringLiteral("10.0.0.1:1"), "mid", false));
    topFirst.insert(topFirst.begin() + 5, {ListLine::DataText, "10.0.0.1:1", "mid"});
    ASSERT_TRUE(model.insertPlain(model.count(), QStringLiteral("bottom")));
    topFirst.push_back({ListLine::Plain, "bottom", {}});
    ASSERT_TRUE(model.removeLine(2));
    topFirst.erase(topFirst.begin() + 2);
    EXPECT_FALSE(model.insertPlain(model.count() + 1, QStringLiteral("nowhere")));
    EXPECT_FALSE(model.removeLine(model.count()));
    expectLines(model, topFirst);
    EXPECT_EQ(model.lineBytes(4), QByteArray("10.0.0.1:1 mid\r\n"));

    model.reset();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.arenaBytes(), 0u);
}

// A flush may leave the newest lines pending: the views get the older ones, in order, and the
// rest at the next flush. Line numbers stay with their lines while the oldest are dropped.
TEST(LineListModel, AFlushCanLeaveTheNewestLinesPending)
{
    LineListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setMaxLines(8);
    for (int i = 0; i < 6; ++i)
        model.insertPlain(0, QString::number(i));
    EXPECT_EQ(model.flush(2), 4);
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.viewLine(0).text, "3");
    EXPECT_EQ(model.viewLine(3).text, "0");
    EXPECT_EQ(model.flush(10), 0);
    EXPECT_EQ(model.pending(), 2);
    for (int i = 6; i < 10; ++i)
        model.insertPlain(0, QString::number(i));
    EXPECT_EQ(model.flush(), 6);
    ASSERT_EQ(model.rowCount(), 8);
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(model.viewLine(row).text, std::to_string(9 - row)) << row;
    EXPECT_EQ(model.firstLineNumber(), 2u);  // lines 0 and 1 went
    EXPECT_EQ(model.lineFromOldest(0).text, "2");
    model.reset();
    EXPECT_EQ(model.firstLineNumber(), 0u);
}

// A line from a peer that sent before costs its bytes and its index entry, not its peer text
// again, also when several peers take turns.
TEST(LineListModel, PeerTextsAreKeptOncePerPeer)
{
    LineListModel model;
    const std::string bytes(128, 'x');
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i)
        ASSERT_TRUE(model.insertData(0, QStringLiteral("192.168.100.200:%1").arg(40000 + i % 8), bytes, false));
    const size_t data = size_t(kLines) * bytes.size();
    EXPECT_LT(model.arenaBytes(), data + data / 50 + 2 * LineArena::kLargestBlock);
    EXPECT_EQ(std::string(model.line(0).text), "192.168.100.200:40007");
    EXPECT_EQ(std::string(model.line(kLines - 1).text), "192.168.100.200:40000");
}

// A zero byte is data like any other: the line's text (what is drawn and copied) and its bytes
// (what is exported and recorded) hold everything after it.
TEST(LineListModel, ZeroBytesHideNothing)
{
    LineListModel model;
    const std::string tcp("A\0B\r\nC", 6);
    const std::string udp("x\r\n\0tail", 8);
    ASSERT_TRUE(model.insertData(0, QStringLiteral("127.0.0.1:1"), tcp, false));
    ASSERT_TRUE(model.insertData(0, QStringLiteral("127.0.0.1:2"), udp, false));
    EXPECT_EQ(model.lineBytes(1), QByteArray("127.0.0.1:1 A\0B\r\nC\r\n", 20));
    EXPECT_EQ(model.lineBytes(0), QByteArray("127.0.0.1:2 x\r\n\0tail\r\n", 22));
    EXPECT_EQ(model.lineText(0), QString::fromUtf8("127.0.0.1:2 x\r\n\0tail\r\n", 22));
}

}  // namespace
