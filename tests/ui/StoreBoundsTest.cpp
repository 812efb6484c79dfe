// The bounds of a line store: the newest lines stay exactly as stored, the oldest go with the
// memory that held them, the views hear of every change (the model tester), and the user is told:
// the log by its bottom line, a display by one system log line.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>

#include "res/StringText.h"
#include "ui/CExtentListBox.h"
#include "ui/LineListModel.h"
#include "ui/SystemLog.h"

namespace {

QString logText(int i)
{
    return QStringLiteral("2026-12-22 10:00:00 UDP接收来自127.0.0.1:%1的数据\r\n").arg(40000 + i % 20000);
}

// The newest maxLines lines, in order, and one note at the bottom with the count dropped, at
// every flush; the note follows the count; the arena gives the old lines' blocks back.
TEST(StoreBounds, LinesBoundKeepsTheNewestAndSaysHowManyWent)
{
    LineListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setDropNote(QStringLiteral("dropped %1"));
    model.setMaxLines(100);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(model.insertPlain(0, logText(i)));
        if (i % 37 == 0)
            model.flush();
    }
    model.flush();
    ASSERT_EQ(model.count(), 101);
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(model.lineText(k), logText(999 - k)) << k;
    EXPECT_EQ(model.lineText(100), QStringLiteral("dropped 900"));
    EXPECT_EQ(model.rowCount(), 101);
    EXPECT_FALSE(model.removeLine(100));  // the note is not a line

    // Sustained: memory stays with the bound, not with what went through.
    for (int i = 1000; i < 200000; ++i)
        ASSERT_TRUE(model.insertPlain(0, logText(i)));
    model.flush();
    EXPECT_EQ(model.lineText(100), QStringLiteral("dropped 199900"));
    EXPECT_EQ(model.lineText(0), logText(199999));
    EXPECT_LT(model.heldBytes(), 4 * LineArena::kLargestBlock);

    model.reset();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.droppedLines(), 0u);
}

// A log line costs no more than its bytes and a small fixed bookkeeping when every line is new
// (20,000 peers taking turns); about one index entry when its time text and the rest repeat
// (two peers taking turns, a new second every thousand lines); next to nothing when it repeats
// the line before it (one peer).
TEST(StoreBounds, LogLinesAreStoredCompactly)
{
    constexpr int kLines = 200000;
    {
        LineListModel model;
        size_t bytes = 0;
        for (int i = 0; i < kLines; ++i) {
            const QString line = logText(i);
            bytes += size_t(line.toUtf8().size());
            ASSERT_TRUE(model.insertPlain(0, line));
        }
        const double beyond = (double(model.heldBytes()) - double(bytes)) / kLines;
        EXPECT_LE(beyond, 20.0) << "bytes per line beyond the text";
    }
    for (const int peers : {2, 1}) {
        LineListModel model;
        for (int i = 0; i < kLines; ++i) {
            const int second = i / 1000;
            ASSERT_TRUE(model.insertPlain(0, QStringLiteral("2026-12-22 10:%1:%2 UDP接收来自127.0.0.1:%3的数据\r\n")
                                                 .arg(second / 60, 2, 10, QLatin1Char('0'))
                                                 .arg(second % 60, 2, 10, QLatin1Char('0'))
                                                 .arg(40000 + i % peers)));
        }
        EXPECT_LE(double(model.heldBytes()) / kLines, peers == 1 ? 1.0 : 17.0)
            << peers << " peers: bytes per line in all";
    }
}

// A display of short lines past its bytes bound: what its store holds and what its list keeps
// per row (a header section each) stay within the bound together, and the header has a section
// for every row, no more, as rows come in at the top and go at the bottom.
TEST(StoreBounds, ADisplayAndItsListTakeNoMoreThanTheBound)
{
    CExtentListBox display;
    display.resize(400, 300);
    display.show();
    constexpr size_t kBound = 16 * LineArena::kLargestBlock;
    display.lines()->setMaxBytes(kBound);
    constexpr int kLines = 1200000;
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(display.lines()->store().appendData("10.0.0.1:7", std::to_string(i), false));
        if (i % 20000 == 0) {
            display.lines()->flush();
            ASSERT_EQ(display.verticalHeader()->count(), display.lines()->count()) << i;
            const size_t taken = display.lines()->heldBytes() + size_t(display.verticalHeader()->count()) * 8;
            ASSERT_LE(taken, kBound + 3 * LineArena::kLargestBlock) << i;
        }
    }
    display.lines()->flush();
    EXPECT_GT(display.lines()->droppedLines(), 0u);
    EXPECT_EQ(display.verticalHeader()->count(), display.lines()->count());
    EXPECT_EQ(display.GetText(0), QStringLiteral("10.0.0.1:7 %1\r\n").arg(kLines - 1));
}

// Lines from many peers (a new sender every few lines, as a port scan gives): held bytes stay
// within the bound and three blocks, the newest lines are whole with their own peers, and
// droppingStarted comes once.
TEST(StoreBounds, BytesBoundDropsTheOldestWithTheirPeers)
{
    LineListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy started(&model, &LineListModel::droppingStarted);
    constexpr size_t kBound = 4 * LineArena::kLargestBlock;
    model.setMaxBytes(kBound);
    auto peerOf = [](int i) { return QStringLiteral("10.0.%1.%2:%3").arg(i / 7 % 256).arg(i / 1792 % 256).arg(i % 5); };
    auto bytesOf = [](int i) { return std::string(size_t(100 + i % 57), char('a' + i % 26)); };
    constexpr int kLines = 150000;
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(model.insertData(0, peerOf(i), bytesOf(i), i % 3 == 0));
        if (i % 1000 == 0)
            model.flush();
        ASSERT_LE(model.heldBytes(), kBound + 3 * LineArena::kLargestBlock) << i;
    }
    model.flush();
    EXPECT_EQ(started.count(), 1);
    EXPECT_GT(model.droppedLines(), 0u);
    EXPECT_EQ(uint64_t(model.count()) + model.droppedLines(), uint64_t(kLines));  // no note here
    for (int k = 0; k < model.count(); k += 97) {
        const int i = kLines - 1 - k;
        const LineView v = model.line(k);
        ASSERT_EQ(std::string(v.text), peerOf(i).toStdString()) << k;
        ASSERT_EQ(std::string(v.payload), bytesOf(i)) << k;
    }
}

// A display that starts dropping says so once in the system log; the log itself does not.
TEST(StoreBounds, DisplayDroppingIsLoggedOnce)
{
    CExtentListBox log;
    SetSystemLog(&log);
    CExtentListBox display;
    display.lines()->setMaxBytes(2 * LineArena::kLargestBlock);
    const std::string bytes(1000, 'z');
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20000; ++i)
            display.InsertData(0, QStringLiteral("127.0.0.1:1"), reinterpret_cast<const uint8_t *>(bytes.data()),
                               bytes.size(), false);
        EXPECT_EQ(log.GetCount(), round + 1);
        EXPECT_TRUE(log.GetText(0).contains(S(str::kDisplayDropping).arg(2 * LineArena::kLargestBlock)))
            << log.GetText(0).toStdString();
        display.ResetContent();  // a new episode after 清空数据
    }
    SetSystemLog(nullptr);
}

}  // namespace

// A display that drops block after block at its bound keeps its view in step: the rows' header
// holds as many rows as the model, of the one height, so that the bottom pixel row is the oldest
// line kept, after drops, a removal by index and an emptying alike.
TEST(StoreBounds, ViewFollowsDropsRowForRow)
{
    CExtentListBox display;
    display.resize(400, 300);
    display.lines()->setMaxBytes(2 * LineArena::kLargestBlock);
    QHeaderView *rows = display.verticalHeader();
    const int height = rows->defaultSectionSize();
    auto inStep = [&](const char *when) {
        const int n = display.lines()->rowCount();
        ASSERT_EQ(rows->count(), n) << when;
        ASSERT_EQ(rows->length(), n * height) << when;
        if (n == 0)
            return;
        display.scrollToBottom();
        ASSERT_EQ(rows->logicalIndexAt(rows->length() - 1 - rows->offset()), n - 1) << when;
        ASSERT_EQ(display.model()->data(display.model()->index(n - 1, 0)).toString(), display.GetText(n - 1)) << when;
    };
    const std::string bytes(120, 'q');
    for (int i = 0; i < 60000; ++i) {
        ASSERT_EQ(display.InsertData(0, QStringLiteral("127.0.0.1:%1").arg(i),
                                     reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), false),
                  0);
        if (i % 5000 == 4999) {
            display.lines()->flush();
            inStep("flood");
        }
    }
    ASSERT_GT(display.lines()->droppedLines(), 0u);
    const int before = display.GetCount();
    ASSERT_EQ(display.DeleteString(before / 2), before - 1);
    inStep("removal by index");
    ASSERT_EQ(display.InsertString(3, QStringLiteral("placed")), 3);
    inStep("insertion by index");
    display.ResetContent();
    inStep("emptied");
    for (int i = 0; i < 10; ++i)
        display.AddString(QString::number(i));
    display.lines()->flush();
    inStep("refilled");
}
