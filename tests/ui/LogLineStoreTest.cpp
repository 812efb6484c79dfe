// Log lines in the line store: a line that begins with a time text is kept as that time text and
// the rest, each shared with the lines around it that repeat it. Whatever the form, a line comes
// back byte for byte as text, as exported bytes and as measured; the shared texts go with the
// lines that use them.
#include <gtest/gtest.h>

#include <string>

#include "codec/TextCodec.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"
#include "ui/LineListModel.h"
#include "ui/SystemLog.h"

namespace {

struct StoredLine {
    const char *name;
    QString text;
    bool shared;  // kept as shared texts: repeating it costs only an index entry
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
    // A repeated line costs its index entry alone once its texts are kept.
    const size_t before = lines->heldBytes();
    constexpr int kMore = 1000;
    const int more = utf8.size() > 4096 ? 2 : kMore;
    for (int i = 0; i < more; ++i)
        ASSERT_TRUE(lines->insertPlain(0, row.text));
    const double perLine = double(lines->heldBytes() - before) / more;
    if (row.shared) {
        EXPECT_LE(perLine, 16.0);
    } else {
        EXPECT_GE(perLine, double(utf8.size()));
    }
    EXPECT_EQ(lines->lineText(more - 1), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineForm,
    ::testing::Values(
        StoredLine{"Ascii", QStringLiteral("2026-12-22 11:11:48 127.0.0.1:40000 closed\r\n"), true},
        StoredLine{"Chinese", QStringLiteral("2026-12-22 11:11:48 UDP接收来自127.0.0.1:40000的数据\r\n"), true},
        StoredLine{"Ipv6Peer", QStringLiteral("2026-12-22 11:11:48 接收来自[fe80::1%lo]:40000的数据\r\n"), true},
        StoredLine{"BreaksAndTabsAfterTheTime", QStringLiteral("2026-12-22 11:11:48 \ta\rb\nc\r\n\x01\r\n"), true},
        StoredLine{"TimeAlone", QStringLiteral("2026-12-22 11:11:48 "), true},
        StoredLine{"WithoutTheTime", QStringLiteral("无法创建SOCKET"), false},
        StoredLine{"AlmostATime", QStringLiteral("2026-12-22 11:11:4x 接收来自127.0.0.1:1的数据\r\n"), false},
        StoredLine{"Empty", QString(), true},
        StoredLine{"OneMegabyte", megabyteLine(), false}),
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

}  // namespace
