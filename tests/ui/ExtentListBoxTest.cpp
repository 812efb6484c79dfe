#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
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
        const QString text = LineListModel::text(line);
        const int shaped = fm.horizontalAdvance(text) + fm.averageCharWidth();
        const int width = list.lineWidth(line);
        EXPECT_GE(width, shaped) << text.left(60).toStdString();
        // A stored line end is measured as two characters, while shaping gives it no width.
        const int lineEnd = text.endsWith(QStringLiteral("\r\n")) && line.kind == ListLine::Plain
                                ? fm.horizontalAdvance(u'\r') + fm.horizontalAdvance(u'\n') + 2
                                : 0;
        EXPECT_LE(width, shaped + lineEnd + text.size() / 8 + 2) << text.left(60).toStdString();
    }
}

struct Step {
    enum Op { Insert, Add, Delete, Reset } op;
    int index = 0;
    QString text;
};

struct ExtentCase {
    const char *name;
    std::vector<Step> steps;
    QString widest;   // the line the extent follows afterwards; "" for an extent of 0
    int count;        // lines left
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
                   kMid, 2},
        ExtentCase{"DeleteOfAnotherKeeps",
                   {{S::Insert, 0, kMid}, {S::Insert, 0, kLong}, {S::Insert, 0, kShort}, {S::Delete, 2, {}}},
                   kLong, 2},
        ExtentCase{"EmptyLinesDoNotCountAfterDelete", {{S::Insert, 0, {}}, {S::Insert, 0, kLong}, {S::Delete, 0, {}}},
                   {}, 1},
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
