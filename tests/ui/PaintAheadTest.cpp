// Before a flush brings new lines into a list that can be seen, their rows are drawn ahead in
// one-pixel repaints, so that the glyphs they need are cached before the real paint; the flush
// waits for that and lines that come in meanwhile follow at the next one. Nothing is lost or
// reordered, and a list that cannot be seen flushes at once.
#include <QEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"

namespace {

const QString kPeer = QStringLiteral("127.0.0.1:40000");

// GBK text of random characters (most of them new to a font size nobody has drawn yet).
std::string randomGbk(std::mt19937 &random, size_t pairs)
{
    std::string bytes;
    for (size_t i = 0; i < pairs; ++i) {
        bytes += char(0xB0 + random() % 0x28);
        bytes += char(0xA1 + random() % 0x5E);
    }
    return bytes;
}

// Counts the viewport's paints of one pixel (a rehearsal's) and of more.
struct Paints : QObject {
    int onePixel = 0;
    int larger = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            ++(r.width() == 1 && r.height() == 1 ? onePixel : larger);
        }
        return false;
    }
};

TEST(PaintAhead, RowsComingIntoViewAreDrawnAheadAndEveryLineArrivesInOrder)
{
    CExtentListBox list;
    list.setFont(DialogFont(17));
    list.resize(900, 600);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    Paints paints;
    list.viewport()->installEventFilter(&paints);

    // Lines keep coming while the list flushes and paints ahead.
    std::mt19937 random(7);
    std::vector<std::string> sent;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (int k = 0; k < 5 && sent.size() < 600; ++k) {
            sent.push_back(randomGbk(random, 60));
            list.InsertData(0, kPeer, reinterpret_cast<const uint8_t *>(sent.back().data()), sent.back().size(), false);
        }
    });
    feed.start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() >= 600 && list.lines()->pending() == 0; }, 20000));
    feed.stop();
    EXPECT_GT(paints.onePixel, 0);
    ASSERT_EQ(list.model()->rowCount(), 600);
    for (int row = 0; row < 600; ++row)
        ASSERT_EQ(std::string(list.lines()->viewLine(row).payload), sent[size_t(599 - row)]) << row;
}

struct NoRehearsalCase {
    const char *name;
    bool shown;
    int scrolledTo;   // the vertical scroll bar's value before the new lines
    bool asciiLines;  // the new lines are printable ASCII
};

void PrintTo(const NoRehearsalCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoRehearsal : public ::testing::TestWithParam<NoRehearsalCase> {};

// Nothing is drawn ahead, and the flush comes at once, when the new lines do not come into view
// (the list is hidden behind another page, or scrolled down to older lines the user reads) or
// when they are ASCII, whose few glyphs the first paints cache.
TEST_P(NoRehearsal, TheFlushComesAtOnce)
{
    const NoRehearsalCase &c = GetParam();
    CExtentListBox list;
    list.setFont(DialogFont(18));
    list.resize(400, 200);
    if (c.shown) {
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    for (int i = 0; i < 200; ++i)
        list.AddString(QString::number(i));
    list.lines()->flush();
    QCoreApplication::processEvents();
    list.verticalScrollBar()->setValue(c.scrolledTo);
    Paints paints;
    list.viewport()->installEventFilter(&paints);
    std::mt19937 random(8);
    const std::string bytes = c.asciiLines ? std::string("GET / HTTP/1.1\r\n\x01") : randomGbk(random, 80);
    for (int i = 0; i < 50; ++i)
        list.InsertData(0, kPeer, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.model()->rowCount() == 250; }, 2000));
    EXPECT_EQ(paints.onePixel, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoRehearsal,
                         ::testing::Values(NoRehearsalCase{"Hidden", false, 0, false},
                                           NoRehearsalCase{"ScrolledDown", true, 50, false},
                                           NoRehearsalCase{"AsciiLines", true, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
