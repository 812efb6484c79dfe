// Log lines in the line store: a line that begins with a time text is kept as that time text and
// the rest, each shared with the lines around it that repeat it. Whatever the form, a line comes
// back byte for byte as text, as exported bytes and as measured; the shared texts go with the
// lines that use them.
#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "codec/TextCodec.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/LineListModel.h"
#include "ui/SystemLog.h"

namespace {

// What the same line once more costs: counted on in the line before it, an index entry of its
// own, or its whole text again.
enum class Repeat { Counted, Entry, Whole };

struct StoredLine {
    const char *name;
    QString text;
    Repeat repeat;
};

void PrintTo(const StoredLine &line, std::ostream *os)
{
    *os << line.name;
}

QString megabyteLine()
{
    QString rest;
    for (int i = 0; rest.size() < (1 << 20); ++i)
        rest += i % 3 == 0 ? QStringLiteral("接收") : QStringLiteral("data\t");
    return QStringLiteral("2026-12-22 11:11:48 ") + rest + QStringLiteral("\r\n");
}

class LogLineForm : public ::testing::TestWithParam<StoredLine> {};

TEST_P(LogLineForm, ComesBackByteForByte)
{
    const StoredLine &row = GetParam();
    const QByteArray utf8 = row.text.toUtf8();
    const std::string codePage = TextCodec::current().encode({utf8.constData(), size_t(utf8.size())});
    CExtentListBox log;
    log.setFont(DialogFont(10));
    SetSystemLog(&log);
    constexpr int kRepeats = 3;
    for (int i = 0; i < kRepeats; ++i)
        AppendLogLine(row.text);
    SetSystemLog(nullptr);
    LineListModel *lines = log.lines();
    ASSERT_EQ(lines->count(), kRepeats);
    for (int i = 0; i < kRepeats; ++i) {
        EXPECT_EQ(log.GetText(i), row.text) << i;
        EXPECT_EQ(lines->lineBytes(i), QByteArray::fromStdString(codePage)) << i;
    }
    // Measured as the whole line is, with and without tab stops.
    const LineView whole{ListLine::Plain, {utf8.constData(), size_t(utf8.size())}, {}};
    for (bool tabStops : {false, true}) {
        log.setTabStops(tabStops);
        EXPECT_EQ(log.lineWidth(lines->line(0)), log.lineWidth(whole)) << tabStops;
    }
    // Once its texts are kept, a log line that repeats the one before it is only counted.
    const size_t before = lines->heldBytes();
    constexpr int kMore = 1000;
    const int more = utf8.size() > 4096 ? 2 : kMore;
    for (int i = 0; i < more; ++i)
        ASSERT_TRUE(lines->insertPlain(0, row.text));
    const double perLine = double(lines->heldBytes() - before) / more;
    switch (row.repeat) {
    case Repeat::Counted: EXPECT_LE(perLine, 1.0); break;
    case Repeat::Entry: EXPECT_LE(perLine, 16.0); break;
    case Repeat::Whole: EXPECT_GE(perLine, double(utf8.size())); break;
    }
    EXPECT_EQ(lines->lineText(more - 1), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineForm,
    ::testing::Values(
        StoredLine{"Ascii", QStringLiteral("2026-12-22 11:11:48 127.0.0.1:40000 closed\r\n"), Repeat::Counted},
        StoredLine{"Chinese", QStringLiteral("2026-12-22 11:11:48 UDP接收来自127.0.0.1:40000的数据\r\n"),
                   Repeat::Counted},
        StoredLine{"Ipv6Peer", QStringLiteral("2026-12-22 11:11:48 接收来自[fe80::1%lo]:40000的数据\r\n"),
                   Repeat::Counted},
        StoredLine{"BreaksAndTabsAfterTheTime", QStringLiteral("2026-12-22 11:11:48 \ta\rb\nc\r\n\x01\r\n"),
                   Repeat::Counted},
        StoredLine{"TimeAlone", QStringLiteral("2026-12-22 11:11:48 "), Repeat::Counted},
        StoredLine{"WithoutTheTime", QStringLiteral("无法创建SOCKET"), Repeat::Whole},
        StoredLine{"AlmostATime", QStringLiteral("2026-12-22 11:11:4x 接收来自127.0.0.1:1的数据\r\n"), Repeat::Whole},
        StoredLine{"Empty", QString(), Repeat::Entry}, StoredLine{"OneMegabyte", megabyteLine(), Repeat::Whole}),
    [](const auto &info) { return std::string(info.param.name); });

QString lineFrom(int peer, int second)
{
    return QStringLiteral("2026-12-22 10:%1:%2 UDP接收来自127.0.%3.%4:%5的数据\r\n")
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'))
        .arg(peer / 256 % 256)
        .arg(peer % 256)
        .arg(40000 + peer / 65536);
}

// A flood from 300,000 different peers under a bound of 1,000 lines: what is held follows the
// lines kept (their texts go with the blocks they left behind), not the 24 MB that went
// through, and the newest lines are whole; emptying gives everything back.
TEST(LogLineStore, SharedTextsGoWithTheLinesThatUseThem)
{
    LineListModel model;
    constexpr size_t kBound = 1000;
    model.setMaxLines(kBound);
    constexpr int kPeers = 300000;
    for (int i = 0; i < kPeers; ++i) {
        ASSERT_TRUE(model.insertPlain(0, lineFrom(i, i / 5000)));
        if (i % 10000 == 0) {
            ASSERT_LE(model.heldBytes(), 6 * LineArena::kLargestBlock) << i;
        }
    }
    model.flush();
    EXPECT_LE(model.heldBytes(), 6 * LineArena::kLargestBlock);
    EXPECT_LT(model.sharedTexts(), size_t(kPeers) / 2);
    for (int k = 0; k < int(kBound); k += 111)
        ASSERT_EQ(model.lineText(k), lineFrom(kPeers - 1 - k, (kPeers - 1 - k) / 5000)) << k;
    model.reset();
    EXPECT_EQ(model.sharedTexts(), 0u);
    EXPECT_EQ(model.heldBytes(), 0u);
}

// Lines that repeat the line before them (a flood from one peer within a second) are counted in
// one entry: under a bound that drops the oldest part of such runs, with lines placed and removed
// by index in between, every line is where it was put, the views hear of every change, and a run
// costs one entry however long it is.
TEST(LogLineStore, RepeatedLinesAreCountedOnInOneEntry)
{
    LineListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setDropNote(QStringLiteral("dropped %1"));
    constexpr size_t kBound = 2000;
    model.setMaxLines(kBound);
    std::deque<QString> topFirst;
    uint64_t inserted = 0;
    auto add = [&](const QString &text) {
        ASSERT_TRUE(model.insertPlain(0, text));
        topFirst.push_front(text);
        ++inserted;
    };
    for (int i = 0; i < 1500; ++i) {
        // Runs of 1 to 40 lines, peers taking turns, now and then a line without the time.
        const int run = 1 + i * 7 % 40;
        const QString line = lineFrom(i % 3, i / 100);
        for (int k = 0; k < run; ++k)
            add(line);
        if (i % 13 == 0)
            add(QStringLiteral("无法连接"));
        if (i % 50 == 0)
            model.flush();
        if (i == 1000) {  // by index, in the middle of runs
            model.flush();
            ASSERT_TRUE(model.insertPlain(7, lineFrom(9, 1)));
            topFirst.insert(topFirst.begin() + 7, lineFrom(9, 1));
            ASSERT_TRUE(model.removeLine(3));
            topFirst.erase(topFirst.begin() + 3);
            ++inserted;
        }
    }
    model.flush();
    ASSERT_EQ(model.count(), int(kBound) + 1);
    for (int k = 0; k < int(kBound); ++k)
        ASSERT_EQ(model.lineText(k), topFirst[size_t(k)]) << k;
    EXPECT_EQ(model.lineText(int(kBound)), QStringLiteral("dropped %1").arg(inserted - 1 - kBound));

    // One run of a million lines costs about one entry.
    LineListModel flood;
    const QString same = lineFrom(1, 2);
    for (int i = 0; i < 1000000; ++i)
        ASSERT_TRUE(flood.insertPlain(0, same));
    EXPECT_LT(flood.heldBytes(), 2 * LineArena::kFirstBlock);
    EXPECT_EQ(flood.lineText(999999), lineFrom(1, 2));
    EXPECT_EQ(flood.lineText(0), lineFrom(1, 2));
}

}  // namespace
