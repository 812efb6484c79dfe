#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QtMath>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"

namespace {

const QString kLong = QStringLiteral("192.168.100.200:65535 一行很长的接收数据 0123456789ABCDEF0123456789");
const QString kMid = QStringLiteral("127.0.0.1:6800 中等长度");
const QString kShort = QStringLiteral("ok");

// The extent the list must have for a widest line: the list's own measure of it.
int expectedExtent(const CExtentListBox &list, const QString &widest)
{
    return list.lineWidth(ListLine{widest, {}, ListLine::Plain});
}

// A line's width is its advance plus one average character, so that its last character never
// touches the edge. The list adds up per-character advances instead of shaping each line, which may
// come out a little wider than the shaped whole, never narrower. Measured in the pages' own font.
TEST(ExtentListBox, LineWidthIsTheAdvancePlusOneAverageCharacter)
{
    CExtentListBox list;
    list.setFont(DialogFont(10));
    const QFontMetrics fm(list.font());
    EXPECT_EQ(list.lineWidth(ListLine{QString(), {}, ListLine::Plain}), fm.averageCharWidth());
    QByteArray bytes;
    for (int i = 0; i < 1536; ++i)
        bytes += char(i * 7);
    const std::vector<ListLine> lines = {
        {QStringLiteral("192.168.1.20:3341 GET /index.html HTTP/1.1"), {}, ListLine::Plain},
        {QStringLiteral("2026-12-22 02:10:28 Norvale V3.03 启动成功\r\n"), {}, ListLine::Plain},
        {kLong, {}, ListLine::Plain},
        {kMid, {}, ListLine::Plain},
        {QStringLiteral("127.0.0.1:6800"), bytes, ListLine::DataHex},
        {QStringLiteral("127.0.0.1:6800"), QByteArray(1536, 'x'), ListLine::DataText},
    };
    for (const ListLine &line : lines) {
        LineListModel model;
        model.insertLine(0, line);
        // What is drawn: the line's own final CR LF is not, so it is not measured either.
        const QString drawn = list.displayText(model.line(0));
        const int shaped = fm.horizontalAdvance(drawn) + fm.averageCharWidth();
        const int width = list.lineWidth(line);
        EXPECT_GE(width, shaped) << drawn.left(60).toStdString();
        EXPECT_LE(width, shaped + drawn.size() / 8 + 2) << drawn.left(60).toStdString();
    }
}

// ---- what is drawn ---------------------------------------------------------------------------

struct DrawnCase {
    const char *name;
    QString stored;
    QString drawn;
};

void PrintTo(const DrawnCase &c, std::ostream *os)
{
    *os << c.name;
}

class DrawnForm : public ::testing::TestWithParam<DrawnCase> {};

// The whole line is drawn: a line break or control character inside it becomes a mark instead of
// ending the row; only the line's own final CR LF is left out.
TEST_P(DrawnForm, MarksControlsAndDropsOnlyTheOwnLineEnd)
{
    CExtentListBox list;
    EXPECT_EQ(list.displayForm(GetParam().stored), GetParam().drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DrawnForm,
    ::testing::Values(DrawnCase{"CrLfInside", QStringLiteral("127.0.0.1:5000 GET / HTTP/1.1\r\nHost: example\r\n"),
                                QString::fromUtf8("127.0.0.1:5000 GET / HTTP/1.1↵Host: example")},
                      DrawnCase{"OnlyTheLastCrLfIsTheLineEnd", QStringLiteral("a\r\n\r\n"), QString::fromUtf8("a↵")},
                      DrawnCase{"LoneCrAndLoneLf", QStringLiteral("a\rb\nc\r\r\nd"), QString::fromUtf8("a↵b↵c↵↵d")},
                      DrawnCase{"TabIsABlank", QStringLiteral("one\ttwo\nthree"), QString::fromUtf8("one two↵three")},
                      DrawnCase{"OtherControls",
                                QStringLiteral("a\x01"
                                               "b\x1b[0m\x7f"),
                                QString::fromUtf8("a·b·[0m·")},
                      DrawnCase{"NoLineEnd", QString::fromUtf8("数据发送失败!"), QString::fromUtf8("数据发送失败!")},
                      DrawnCase{"LoneFinalLfIsData", QStringLiteral("x\n"), QString::fromUtf8("x↵")},
                      DrawnCase{"ZeroBytesAreControls", QString::fromUtf8("A\0B\r\n\0tail\r\n", 12),
                                QString::fromUtf8("A·B↵·tail")}),
    [](const auto &info) { return std::string(info.param.name); });

// A line is measured as it is drawn: the same width as a plain line holding the drawn form, by
// the fast per-byte path (ASCII) and by the general one (GBK text, plain lines) alike.
TEST(ExtentListBox, MeasuresWhatIsDrawn)
{
    CExtentListBox list;
    list.setFont(DialogFont(10));
    const QString peer = QStringLiteral("127.0.0.1:5000");
    const std::vector<ListLine> lines = {
        {peer, QByteArray("GET / HTTP/1.1\r\nHost: example\r\n\r\n"), ListLine::DataText},
        {peer, QByteArray("one\ttwo\nthree\x01\r"), ListLine::DataText},
        {peer, QByteArray("\xD6\xD0\r\n\xCE\xC4"), ListLine::DataText},
        {QStringLiteral("note\r\nsecond\x02\r\n"), {}, ListLine::Plain},
        {QString::fromUtf8("日志\r\n行\r\n"), {}, ListLine::Plain},
    };
    for (const ListLine &line : lines) {
        LineListModel model;
        model.insertLine(0, line);
        const QString drawn = list.displayText(model.line(0));
        EXPECT_EQ(list.lineWidth(line), list.lineWidth(ListLine{drawn, {}, ListLine::Plain})) << drawn.toStdString();
    }
    // The part after an embedded line break counts.
    const int whole = list.lineWidth(lines[0]);
    const int head = list.lineWidth(ListLine{peer + QStringLiteral(" GET / HTTP/1.1"), {}, ListLine::Plain});
    EXPECT_GT(whole, head + QFontMetrics(list.font()).horizontalAdvance(QStringLiteral("Host: example")));
}

// The right edge of the ink of the first row, in viewport pixels; -1 without ink.
int inkRight(CExtentListBox &list)
{
    list.lines()->flush();
    QCoreApplication::processEvents();
    const QImage image = list.viewport()->grab().toImage();
    const QRgb background = image.pixel(image.width() - 1, 2);
    const int rowHeight = list.verticalHeader()->defaultSectionSize();
    int right = -1;
    for (int y = 0; y < rowHeight && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < qGray(background) - 80)
                right = std::max(right, x);
    return right;
}

struct PaintedCase {
    const char *name;
    QByteArray data;     // received bytes with something inside that is not text
    QByteArray blanked;  // the same with one blank per drawn mark
    QString marks;       // what the marks are, for the shift they make against blanks
    bool tabStops = false;
};

void PrintTo(const PaintedCase &c, std::ostream *os)
{
    *os << c.name;
}

class PaintedLine : public ::testing::TestWithParam<PaintedCase> {};

// Painting agrees with the measure: the text after a line break or tab is drawn where the walk
// puts it, compared with the same text with blanks in place of the marks.
TEST_P(PaintedLine, DrawsTheTextAfterTheMark)
{
    const PaintedCase &c = GetParam();
    auto paint = [&](const QByteArray &data) {
        CExtentListBox list;
        list.setFont(DialogFont(10));
        list.setTabStops(c.tabStops);
        list.resize(900, 80);
        list.InsertData(0, QStringLiteral("127.0.0.1:5000"), reinterpret_cast<const uint8_t *>(data.constData()),
                        size_t(data.size()), false);
        return std::pair{inkRight(list), list.horizontalExtent()};
    };
    const auto [marked, markedExtent] = paint(c.data);
    const auto [blanked, blankedExtent] = paint(c.blanked);
    CExtentListBox probe;
    probe.setFont(DialogFont(10));
    probe.setTabStops(c.tabStops);
    qreal shift = 0;
    for (QChar m : c.marks) {
        qsizetype i = 0;
        const QString one(m);
        qsizetype j = 0;
        const QString blank(QLatin1Char(' '));
        shift += probe.advanceAt(one, i, 0) - probe.advanceAt(blank, j, 0);
    }
    ASSERT_GT(blanked, 0);
    EXPECT_NEAR(marked, blanked + shift, 2.0) << "ink ends at " << marked << ", blanks version at " << blanked;
    EXPECT_NEAR(markedExtent, blankedExtent + shift, 2.0);
    EXPECT_LE(marked, markedExtent);
}

INSTANTIATE_TEST_SUITE_P(Rows, PaintedLine,
                         ::testing::Values(PaintedCase{"CrLf", "GET / HTTP/1.1\r\nHost: example",
                                                       "GET / HTTP/1.1 Host: example", QString::fromUtf8("↵")},
                                           PaintedCase{"TwoBreaksAndAControl",
                                                       "a\nb\rc\x01"
                                                       "d",
                                                       "a b c d", QString::fromUtf8("↵↵·")},
                                           PaintedCase{"TabWithoutStops", "one\ttwo", "one two", QStringLiteral(" ")}),
                         [](const auto &info) { return std::string(info.param.name); });

// With tab stops, a tab reaches the next stop (every 8 average characters from the row's start)
// in the measure and on screen.
TEST(ExtentListBox, TabStopsAreMeasuredAndPaintedAlike)
{
    CExtentListBox list;
    list.setFont(DialogFont(10));
    list.resize(900, 80);
    list.InsertString(0, QStringLiteral("a\tb"));
    const int withoutStops = list.horizontalExtent();
    list.setTabStops(true);
    const QFontMetricsF fm(list.font());
    const qreal stop = list.tabStopWidth();
    EXPECT_EQ(stop, 8 * QFontMetrics(list.font()).averageCharWidth());
    EXPECT_EQ(list.horizontalExtent(),
              qCeil(stop + fm.horizontalAdvance(QLatin1Char('b'))) + list.lineWidth(ListLine{}));
    EXPECT_GT(list.horizontalExtent(), withoutStops);
    const int ink = inkRight(list);
    EXPECT_NEAR(ink, stop + fm.horizontalAdvance(QLatin1Char('b')), 3.0);
    // Two tabs from inside the first stop: the second stop.
    list.ResetContent();
    list.InsertString(0, QStringLiteral("abc\t\tX"));
    EXPECT_EQ(list.horizontalExtent(),
              qCeil(2 * stop + fm.horizontalAdvance(QLatin1Char('X'))) + list.lineWidth(ListLine{}));
    list.setTabStops(false);
    EXPECT_LT(list.horizontalExtent(), qCeil(2 * stop));
}

struct Step {
    enum Op { Insert, Add, Delete, Reset } op;
    int index = 0;
    QString text;
};

struct ExtentCase {
    const char *name;
    std::vector<Step> steps;
    QString widest;  // the line the extent follows afterwards; "" for an extent of 0
    int count;       // lines left
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExtentCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExtentRules : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(ExtentRules, ExtentFollowsTheWidestLine)
{
    CExtentListBox list;
    for (const Step &s : GetParam().steps) {
        switch (s.op) {
        case Step::Insert: list.InsertString(s.index, s.text); break;
        case Step::Add: list.AddString(s.text); break;
        case Step::Delete: list.DeleteString(s.index); break;
        case Step::Reset: list.ResetContent(); break;
        }
    }
    const QString &widest = GetParam().widest;
    EXPECT_EQ(list.horizontalExtent(), widest.isEmpty() ? 0 : expectedExtent(list, widest));
    EXPECT_EQ(list.GetCount(), GetParam().count);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Operations, ExtentRules,
    ::testing::Values(
        ExtentCase{"LongInsertWidens", {{S::Insert, 0, kLong}}, kLong, 1},
        ExtentCase{"ShorterInsertLeavesIt", {{S::Insert, 0, kLong}, {S::Insert, 0, kShort}}, kLong, 2},
        ExtentCase{"LaterLongerInsertWidensAgain", {{S::Insert, 0, kShort}, {S::Insert, 0, kLong}}, kLong, 2},
        ExtentCase{"DeleteOfTheWidestShrinks",
                   {{S::Insert, 0, kMid}, {S::Insert, 0, kLong}, {S::Insert, 0, kShort}, {S::Delete, 1, {}}},
                   kMid,
                   2},
        ExtentCase{"DeleteOfAnotherKeeps",
                   {{S::Insert, 0, kMid}, {S::Insert, 0, kLong}, {S::Insert, 0, kShort}, {S::Delete, 2, {}}},
                   kLong,
                   2},
        ExtentCase{
            "EmptyLinesDoNotCountAfterDelete", {{S::Insert, 0, {}}, {S::Insert, 0, kLong}, {S::Delete, 0, {}}}, {}, 1},
        ExtentCase{"ResetContentGivesZero", {{S::Insert, 0, kLong}, {S::Insert, 0, kMid}, {S::Reset, 0, {}}}, {}, 0},
        ExtentCase{"AddStringWidens", {{S::Add, 0, kMid}, {S::Add, 0, kLong}, {S::Add, 0, kShort}}, kLong, 3},
        ExtentCase{"FailedInsertLeavesTheExtent", {{S::Insert, 0, kShort}, {S::Insert, 5, kLong}}, kShort, 1},
        ExtentCase{"FailedDeleteLeavesTheExtent", {{S::Insert, 0, kLong}, {S::Delete, 3, {}}}, kLong, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExtentListBox, ResultsAndOrderOfTheListOperations)
{
    CExtentListBox list;
    EXPECT_EQ(list.InsertString(0, QStringLiteral("first")), 0);
    EXPECT_EQ(list.InsertString(0, QStringLiteral("second")), 0);
    EXPECT_EQ(list.AddString(QStringLiteral("bottom")), 2);
    EXPECT_EQ(list.InsertString(-1, QStringLiteral("end")), 3);
    EXPECT_EQ(list.InsertString(9, QStringLiteral("nowhere")), CExtentListBox::kError);
    EXPECT_EQ(list.GetText(0), QStringLiteral("second"));
    EXPECT_EQ(list.GetText(1), QStringLiteral("first"));
    EXPECT_EQ(list.GetText(2), QStringLiteral("bottom"));
    EXPECT_EQ(list.GetText(3), QStringLiteral("end"));
    EXPECT_EQ(list.GetText(4), QString());
    EXPECT_EQ(list.DeleteString(1), 3);  // the count left
    EXPECT_EQ(list.DeleteString(-1), CExtentListBox::kError);
    EXPECT_EQ(list.GetText(1), QStringLiteral("bottom"));
}

TEST(ExtentListBox, DirAddsTheMatchingFileNamesAndFollowsTheWidest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("a_much_longer_file_name.txt"),
                               QStringLiteral("other.log")};
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.txt")));  // a directory is not a file

    CExtentListBox list;
    list.InsertString(0, kShort);
    EXPECT_EQ(list.Dir(dir.filePath(QStringLiteral("*.txt"))), 2);  // the index of the last name added
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetText(1), names[0]);
    EXPECT_EQ(list.GetText(2), names[1]);
    EXPECT_EQ(list.horizontalExtent(), expectedExtent(list, names[1]));

    EXPECT_EQ(list.Dir(dir.filePath(QStringLiteral("*.none"))), CExtentListBox::kError);
    EXPECT_EQ(list.GetCount(), 3);
}

}  // namespace
