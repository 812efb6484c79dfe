// The extent is not measured per line at receive time, yet it is exact whenever it is used: once
// the event loop has had its turn, before the user scrolls sideways, and when it is read. The fast
// measures (per-byte tables, GBK pairs) give what painting walks, for every code page.
#include <QScrollBar>
#include <QTest>
#include <QtMath>
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/TextCodec.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"

namespace {

const QString kPeer = QStringLiteral("127.0.0.1:40000");

void insert(CExtentListBox &list, const std::string &bytes, bool hex = false)
{
    list.InsertData(0, kPeer, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), hex);
}

// A flood of lines of one length with one wider line in the middle: right after the inserts the
// view's extent has not counted them (nothing was measured per line), and the first press on the
// horizontal scroll bar finds the extent of the widest line.
TEST(LazyExtent, ExactBeforeTheUserCanScroll)
{
    CExtentListBox list;
    list.setFont(DialogFont(10));
    list.resize(400, 200);
    list.show();
    const std::string wide(3000, 'W');
    for (int i = 0; i < 5000; ++i)
        insert(list, i == 2500 ? wide : std::string(100, 'a' + i % 26));
    EXPECT_EQ(list.unmeasuredLines(), 5000);
    EXPECT_EQ(list.shownExtent(), 0);

    QScrollBar *bar = list.horizontalScrollBar();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), bar->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    EXPECT_EQ(list.unmeasuredLines(), 0);
    CExtentListBox probe;
    probe.setFont(list.font());
    probe.InsertData(0, kPeer, reinterpret_cast<const uint8_t *>(wide.data()), wide.size(), false);
    EXPECT_EQ(list.shownExtent(), probe.horizontalExtent());
}

// Left to itself, the list measures in slices while the event loop runs, and a later, narrower
// flood leaves the extent where the widest line put it.
TEST(LazyExtent, CatchesUpWhenTheLoopIsIdle)
{
    CExtentListBox list;
    list.setFont(DialogFont(10));
    insert(list, std::string(1536, 'x'), true);
    for (int i = 0; i < 20000; ++i)
        insert(list, std::string(64, 'y'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.unmeasuredLines() == 0; }, 5000));
    const int widest = list.shownExtent();
    EXPECT_EQ(widest, list.lineWidth(list.lines()->line(list.GetCount() - 1)));
    EXPECT_EQ(list.horizontalExtent(), widest);
    // Narrower lines are skipped by their bound, and a deletion still rescans.
    list.DeleteString(list.GetCount() - 1);
    EXPECT_LT(list.horizontalExtent(), widest);
}

struct WidestCase {
    const char *name;
    bool chineseWidest;  // a long line of Chinese text is the widest, not the ASCII one
};

void PrintTo(const WidestCase &c, std::ostream *os)
{
    *os << c.name;
}

class LearnOnlyWhatCanWiden : public ::testing::TestWithParam<WidestCase> {};

// Lines of Chinese text, each of characters the font has not been asked about, beside a wider
// line of ASCII: each line is too long in bytes for its byte count alone to settle it, yet walked
// with every unknown character at the widest glyph it cannot pass the ASCII line. So the font is
// asked about none of their characters (learning them is what measuring costs), and the extent is
// still that of the widest line; a Chinese line that is the widest is measured exactly.
TEST_P(LearnOnlyWhatCanWiden, AndTheExtentIsExact)
{
    TextCodec::setCurrent("GBK");
    const QFont font = DialogFont(10);
    const QFontMetricsF fm(font);
    std::vector<std::string> chinese;
    for (int i = 0; i < 40; ++i) {
        std::string bytes;
        for (int k = 0; k < 600; ++k) {
            const int c = (i * 600 + k) % (72 * 94);  // every character of GB2312's 72 rows in turn
            bytes += {char(0xB0 + c / 94), char(0xA1 + c % 94)};
        }
        chinese.push_back(bytes);
    }
    const double chineseWidth = 600 * fm.horizontalAdvance(QChar(0x4E2D));
    const int ascii = int(1.5 * chineseWidth / fm.horizontalAdvance(QLatin1Char('W')));
    CExtentListBox list;
    list.setFont(font);
    insert(list, std::string(size_t(ascii), 'W'));
    for (const std::string &bytes : chinese)
        insert(list, bytes);
    if (GetParam().chineseWidest)
        insert(list, chinese[0] + chinese[1] + chinese[2]);
    const int learntBefore = list.learntCharacters();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.unmeasuredLines() == 0; }, 10000));

    CExtentListBox probe;
    probe.setFont(font);
    int widest = 0;
    for (int i = 0; i < list.GetCount(); ++i)
        widest = std::max(widest, probe.lineWidth(list.lines()->line(i)));
    // No bound from the bytes alone can settle a Chinese line: the walk must.
    ASSERT_GT(qreal(chinese[0].size()) * fm.maxWidth(), probe.lineWidth(list.lines()->line(list.GetCount() - 1)));
    EXPECT_EQ(list.horizontalExtent(), widest);
    if (GetParam().chineseWidest)
        EXPECT_GE(list.learntCharacters() - learntBefore, 1800);  // the widest line's own characters
    else
        EXPECT_LT(list.learntCharacters() - learntBefore, 10);
}

INSTANTIATE_TEST_SUITE_P(Widest, LearnOnlyWhatCanWiden,
                         ::testing::Values(WidestCase{"AsciiLine", false}, WidestCase{"ChineseLine", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// GBK text of many characters the font has not measured yet: learning their advances takes
// milliseconds, so a slice that runs out of time stops learning mid-line and leaves the line
// unmeasured; the advance it gave is flagged and nothing wrong is kept. The list still ends exact.
TEST(LazyExtent, CharactersNewToTheFontDoNotStretchASlice)
{
    std::string bytes;
    for (int lead = 0xB0; lead <= 0xD7 && bytes.size() < 6000; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail)
            bytes += {char(lead), char(trail)};
    LineListModel model;
    model.insertData(0, kPeer, bytes, false);
    const LineView line = model.line(0);

    LineMeasure measure;
    measure.setFont(DialogFont(10));
    measure.setDeadline(1);  // long past
    measure.advance(line);
    EXPECT_TRUE(measure.takeCut());
    measure.setDeadline(0);
    const qreal exact = measure.advance(line);
    EXPECT_FALSE(measure.takeCut());
    LineMeasure fresh;
    fresh.setFont(DialogFont(10));
    EXPECT_EQ(exact, fresh.advance(line));
    measure.setDeadline(1);  // every character learnt: nothing left to cut
    EXPECT_EQ(measure.advance(line), exact);
    EXPECT_FALSE(measure.takeCut());

    CExtentListBox list;
    list.setFont(DialogFont(11));  // characters new to this size too
    for (int i = 0; i < 50; ++i)
        insert(list, bytes.substr(size_t(i) * 2 % 400));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.unmeasuredLines() == 0; }, 10000));
    CExtentListBox probe;
    probe.setFont(list.font());
    insert(probe, bytes);
    EXPECT_EQ(list.shownExtent(), probe.horizontalExtent());
}

// The first non-ASCII line after a code page is chosen checks the fast walk against the decoder
// on a sample of every kind of byte, which learns hundreds of characters. Under a deadline the
// check learns only what the slice allows and goes on in the next one: no slice is stretched by
// it, and slices that each run out of time still end at the exact advance.
TEST(LazyExtent, CheckingTheCodePageDoesNotStretchASlice)
{
    TextCodec::setCurrent("GBK");
    std::string bytes;
    for (int trail = 0xA1; trail <= 0xFE; ++trail)
        bytes += {char(0xC4), char(trail)};
    LineListModel model;
    model.insertData(0, kPeer, bytes, false);
    const LineView line = model.line(0);

    LineMeasure measure;
    measure.setFont(DialogFont(10));
    const int learnt = measure.learntCharacters();
    measure.setDeadline(1);  // long past: one thing learnt, and no more
    measure.advance(line);
    EXPECT_TRUE(measure.takeCut());
    EXPECT_LE(measure.learntCharacters(), learnt + 1);

    qreal width = 0;
    bool cut = true;
    for (int slice = 0; slice < 100000 && cut; ++slice) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        measure.setDeadline(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + 200000);  // 0.2 ms
        width = measure.advance(line);
        cut = measure.takeCut();
    }
    ASSERT_FALSE(cut);
    LineMeasure fresh;
    fresh.setFont(DialogFont(10));
    EXPECT_EQ(width, fresh.advance(line));
}

struct CodePageCase {
    const char *name;
    const char *codePage;
};

void PrintTo(const CodePageCase &c, std::ostream *os)
{
    *os << c.name;
}

class FastMeasure : public ::testing::TestWithParam<CodePageCase> {
protected:
    void TearDown() override { TextCodec::setCurrent("GBK"); }
};

// Random bytes (every byte value, CR LF and lone breaks, tabs, zero bytes, GBK pairs valid and
// not, a lead byte at the very end) measure as painting walks their drawn form, with and without
// tab stops.
TEST_P(FastMeasure, AgreesWithWhatIsPainted)
{
    TextCodec::setCurrent(GetParam().codePage);
    ASSERT_EQ(TextCodec::current().codePage(), GetParam().codePage);
    std::mt19937 random(7);
    for (bool stops : {false, true}) {
        CExtentListBox list;
        list.setFont(DialogFont(10));
        list.setTabStops(stops);
        for (int n = 0; n < 40; ++n) {
            std::string bytes(size_t(random() % 700), '\0');
            for (char &c : bytes)
                c = char(random());
            if (n % 5 == 0 && !bytes.empty())
                bytes.back() = '\x81';
            if (n % 7 == 0)
                bytes += "\r\nA\tB\rC\n";
            LineListModel model;
            model.insertData(0, kPeer, bytes, false);
            const QString drawn = list.displayText(model.line(0));
            qreal walked = 0;
            for (qsizetype i = 0; i < drawn.size();)
                walked = list.advanceAt(drawn, i, walked);
            const int painted = qCeil(walked - 0.01) + QFontMetrics(list.font()).averageCharWidth();
            EXPECT_NEAR(list.lineWidth(model.line(0)), painted, 1) << "line " << n << " stops " << stops;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, FastMeasure,
                         ::testing::Values(CodePageCase{"Gbk", "GBK"}, CodePageCase{"Utf8", "UTF-8"},
                                           CodePageCase{"SingleByte", "CP1252"},
                                           CodePageCase{"GbkFourByte", "GB18030"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
