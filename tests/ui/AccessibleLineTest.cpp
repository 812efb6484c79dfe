// What a screen reader or UI automation reads for a row of a data display or the system log: the
// row as it is drawn, marks and decoding included, never the raw bytes (which a zero byte cuts
// short on the accessibility bus and a CR reads out as a line break).
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

#include "ui/CExtentListBox.h"

namespace {

struct LineCase {
    const char *name;
    std::string bytes;  // a received line's bytes, or a log line's text
    enum Kind { Text, Hex, Log } kind;
    bool tabStops;
    const char *read;  // what the row is read as
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class AccessibleLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(AccessibleLine, RowIsReadAsItIsDrawn)
{
    const LineCase &c = GetParam();
    CExtentListBox list;
    list.setTabStops(c.tabStops);
    list.resize(500, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    if (c.kind == LineCase::Log)  // text the program wrote, with its own line end
        list.InsertString(0, QString::fromStdString(c.bytes));
    else
        list.InsertData(0, QStringLiteral("127.0.0.1:57070"), reinterpret_cast<const uint8_t *>(c.bytes.data()),
                        c.bytes.size(), c.kind == LineCase::Hex);
    list.lines()->flush();
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    ASSERT_EQ(table->tableInterface()->rowCount(), 1);
    QAccessibleInterface *cell = table->tableInterface()->cellAt(0, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.read));
    EXPECT_EQ(cell->text(QAccessible::Name), list.displayText(list.lines()->line(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AccessibleLine,
    ::testing::Values(
        LineCase{"ZeroByteAndCrLf", std::string("A\0B\r\nC", 6), LineCase::Text, false, "127.0.0.1:57070 A·B↵C"},
        LineCase{"LoneCrAndUndecodable", "X\xffY\rZ", LineCase::Text, false, "127.0.0.1:57070 X\xef\xbf\xbdY↵Z"},
        LineCase{"TabWithoutStops", "a\tb", LineCase::Text, false, "127.0.0.1:57070 a b"},
        LineCase{"TabWithStops", "a\tb\n", LineCase::Text, true, "127.0.0.1:57070 a\tb↵"},
        LineCase{"Gbk", "\xc4\xe3\xba\xc3", LineCase::Text, false, "127.0.0.1:57070 你好"},
        LineCase{"HexRow", std::string("\0\r", 2), LineCase::Hex, false, "127.0.0.1:57070 00 0D "},
        LineCase{"LogLineWithBreak", "2027-01-04 23:50:00 a\rb\x01\r\n", LineCase::Log, false,
                 "2027-01-04 23:50:00 a↵b·"}));

}  // namespace
