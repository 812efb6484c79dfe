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

// Hidden (another page is in front), the list has nothing to paint ahead: the flush is at once.
TEST(PaintAhead, AListThatCannotBeSeenFlushesAtOnce)
{
    CExtentListBox list;
    list.setFont(DialogFont(18));
    Paints paints;
    list.viewport()->installEventFilter(&paints);
    std::mt19937 random(8);
    const std::string bytes = randomGbk(random, 80);
    for (int i = 0; i < 50; ++i)
        list.InsertData(0, kPeer, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.model()->rowCount() == 50; }, 2000));
    EXPECT_EQ(paints.onePixel, 0);
}

// Scrolled down to older lines, the user reads them: new lines do not come into view, and
// nothing is drawn ahead for them.
TEST(PaintAhead, NothingIsDrawnAheadWhileTheViewIsScrolledDown)
{
    CExtentListBox list;
    list.setFont(DialogFont(10));
    list.resize(400, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    for (int i = 0; i < 200; ++i)
        list.AddString(QString::number(i));
    list.lines()->flush();
    QCoreApplication::processEvents();
    list.verticalScrollBar()->setValue(50);
    Paints paints;
    list.viewport()->installEventFilter(&paints);
    for (int i = 0; i < 20; ++i)
        list.InsertString(0, QStringLiteral("新的一行 %1").arg(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.model()->rowCount() == 220; }, 2000));
    EXPECT_EQ(paints.onePixel, 0);
}

}  // namespace
