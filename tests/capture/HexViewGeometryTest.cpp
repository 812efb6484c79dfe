// The hex view's arithmetic without a widget: rows and their texts, the page size, scrolling, the
// caret's moves by key and by click, and a randomized run that checks the invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "capture/HexViewGeometry.h"

namespace {

using G = HexViewGeometry;
constexpr int kCw = 8;   // character width the tests measure with
constexpr int kLh = 20;  // line height
constexpr int kHexX = 9 * kCw;
constexpr int kTextX = (9 + 3 * 16) * kCw;

std::vector<uint8_t> pattern(int n)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[size_t(i)] = uint8_t(i * 7 + 3);
    return bytes;
}

// A view of the given bytes at 16 per row, `lines` whole lines high, its layout measured.
struct View {
    G g;
    std::vector<uint8_t> bytes;

    explicit View(std::vector<uint8_t> data, int lines = 10, int width = 800) : bytes(std::move(data))
    {
        g.SetBytesPerRow(16);
        g.setClientSize(width, lines * kLh + kLh / 2);  // half a line spare: only whole rows count
        g.SetData(bytes.data(), int32_t(bytes.size()));
        g.MeasureLayout(kCw, kLh);
    }
    explicit View(int n, int lines = 10) : View(pattern(n), lines) {}

    // Clicks that place the caret as a user would.
    void clickHigh(int byte) { ASSERT_TRUE(click(kHexX + 3 * col(byte) * kCw + 1, row(byte))); }
    void clickLow(int byte) { ASSERT_TRUE(click(kHexX + (3 * col(byte) + 1) * kCw + 1, row(byte))); }
    void clickText(int byte) { ASSERT_TRUE(click(kTextX + col(byte) * kCw + 1, row(byte))); }
    bool click(int x, int rowNumber) { return g.HitTest(x, rowNumber * kLh + 3); }
    int col(int byte) const { return (byte - g.TopIndex()) % 16; }
    int row(int byte) const { return (byte - g.TopIndex()) / 16; }
    void key(int code, bool shift = false, bool ctrl = false)
    {
        // The widget raises the flag for every key that reaches it; the key's moves lower it.
        g.setKeyMoveFlag(1);
        g.KeyDown(code, shift, ctrl);
    }
};

// ---- Rows ------------------------------------------------------------------------------------

TEST(HexViewRows, EmptyDataGivesAWhiteViewWithNoRows)
{
    for (const uint8_t *bytes : {static_cast<const uint8_t *>(nullptr), reinterpret_cast<const uint8_t *>("x")}) {
        G g;
        g.setClientSize(600, 300);
        g.SetData(bytes, 0);
        EXPECT_FALSE(g.hasData());
        EXPECT_FALSE(g.layoutNeeded());
        g.MeasureLayout(kCw, kLh);
        EXPECT_EQ(g.visibleRowCount(), 0);
        EXPECT_EQ(g.visibleText(), "");
        EXPECT_FALSE(g.HitTest(100, 5));
        g.Scroll(G::ScrollRequest::LineDown);
        g.KeyDown(G::VkRight, false, false);
        EXPECT_EQ(g.TopIndex(), 0);
        EXPECT_FALSE(g.verticalBar().enabled);
    }
}

TEST(HexViewRows, TwentyBytesShowTwoRowsWithPadsOnTheSecond)
{
    const std::string request = "GET / HTTP/1.1\r\nHost";
    ASSERT_EQ(request.size(), 20u);
    View v(std::vector<uint8_t>(request.begin(), request.end()));
    ASSERT_EQ(v.g.visibleRowCount(), 2);
    const G::RowText first = v.g.rowText(0), second = v.g.rowText(1);
    EXPECT_EQ(first.offset, "00000000");
    EXPECT_EQ(first.hex, "47 45 54 20 2F 20 48 54 54 50 2F 31 2E 31 0D 0A ");
    EXPECT_EQ(first.text, "GET / HTTP/1.1..");
    EXPECT_EQ(second.offset, "00000010");
    EXPECT_EQ(second.hex, "48 6F 73 74 " + std::string(12 * 3, ' '));
    EXPECT_EQ(second.text, "Host");
    EXPECT_EQ(v.g.visibleText(), "00000000 " + first.hex + first.text + "\n00000010 " + second.hex + "Host");
}

struct ByteCase {
    const char *name;
    uint8_t byte;
    const char *hex;
    const char *text;
};
void PrintTo(const ByteCase &c, std::ostream *os) { *os << c.name; }

class HexViewByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(HexViewByte, ShowsInBothColumns)
{
    View v(std::vector<uint8_t>{GetParam().byte});
    const G::RowText row = v.g.rowText(0);
    EXPECT_EQ(row.hex.substr(0, 3), GetParam().hex);
    EXPECT_EQ(row.hex.substr(3), std::string(15 * 3, ' '));
    EXPECT_EQ(row.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(, HexViewByte,
                         ::testing::Values(ByteCase{"LetterA", 0x41, "41 ", "A"}, ByteCase{"LineFeed", 0x0A, "0A ", "."},
                                           ByteCase{"Zero", 0x00, "00 ", "."}, ByteCase{"Blank", 0x20, "20 ", " "},
                                           ByteCase{"Tilde", 0x7E, "7E ", "~"}, ByteCase{"Delete", 0x7F, "7F ", "."},
                                           ByteCase{"HighBit", 0x80, "80 ", "."}, ByteCase{"AllOnes", 0xFF, "FF ", "."}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Layout ----------------------------------------------------------------------------------

struct PageCase {
    const char *name;
    int length;
    int lines;  // whole lines the view has room for
    int linesPerPage;
};
void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }

class HexViewPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(HexViewPage, LinesPerPage)
{
    View v(GetParam().length, GetParam().lines);
    EXPECT_EQ(v.g.LinesPerPage(), GetParam().linesPerPage);
    EXPECT_EQ(v.g.HexColumnX(), kHexX);
    EXPECT_EQ(v.g.TextColumnX(), kTextX);
}

INSTANTIATE_TEST_SUITE_P(, HexViewPage,
                         ::testing::Values(
                             // Shorter than the view: (length + 8) / 16, plus one for a partial row.
                             PageCase{"TwentyFiveBytes", 25, 10, 3}, PageCase{"TwentyBytes", 20, 10, 2},
                             PageCase{"ThirtyTwoBytes", 32, 10, 2}, PageCase{"OneByte", 1, 10, 1},
                             // Longer: the lines that fit.
                             PageCase{"LongerThanTheView", 4096, 10, 10},
                             // A view lower than a line still pages by one line.
                             PageCase{"ViewLowerThanALine", 4096, 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewLayout, ResizingKeepsThePageUntilTheLayoutIsMeasuredAgain)
{
    View v(4096, 10);
    v.g.setClientSize(800, 20 * kLh);
    EXPECT_FALSE(v.g.layoutNeeded());
    EXPECT_EQ(v.g.LinesPerPage(), 10);
    EXPECT_EQ(v.g.visibleRowCount(), 20);  // rows are drawn to the new height all the same
    v.g.SetBytesPerRow(16);
    ASSERT_TRUE(v.g.layoutNeeded());
    v.g.MeasureLayout(kCw, kLh);
    EXPECT_EQ(v.g.LinesPerPage(), 20);
}

TEST(HexViewLayout, ScrollBarRangePageAndPosition)
{
    View v(100, 3);  // six whole rows and one of four bytes; three lines a page
    G::VerticalBar bar = v.g.verticalBar();
    EXPECT_EQ(bar.maximum, 4);  // seven rows, page 3: the thumb stops at 4
    EXPECT_EQ(bar.pageStep, 3);
    EXPECT_EQ(bar.value, 0);
    EXPECT_TRUE(bar.enabled);
    v.g.Scroll(G::ScrollRequest::ThumbTrack, 2);
    EXPECT_EQ(v.g.TopIndex(), 32);
    EXPECT_EQ(v.g.verticalBar().value, 2);
    v.g.Scroll(G::ScrollRequest::ThumbTrack, 99);  // never beyond the thumb's last position
    EXPECT_EQ(v.g.TopIndex(), 64);

    View shortView(20);
    bar = shortView.g.verticalBar();
    EXPECT_EQ(bar.maximum, 0);
    EXPECT_FALSE(bar.enabled);
}

struct ThumbCase {
    const char *name;
    int length, lines;
    int maximum;
};
void PrintTo(const ThumbCase &c, std::ostream *os) { *os << c.name; }

class HexViewThumb : public ::testing::TestWithParam<ThumbCase> {};

// The thumb at the bottom shows the last row, the one a partial row of data makes included, and
// the view at its last page (Page Down's, from an odd TopIndex) puts the thumb at the bottom.
TEST_P(HexViewThumb, AtTheBottomShowsTheLastRow)
{
    const ThumbCase &c = GetParam();
    View v(c.length, c.lines);
    ASSERT_EQ(v.g.verticalBar().maximum, c.maximum);
    v.g.Scroll(G::ScrollRequest::ThumbTrack, c.maximum);
    const int rows = v.g.visibleRowCount();
    ASSERT_GT(rows, 0);
    EXPECT_GE(v.g.rowStart(rows - 1) + 16, c.length);
    EXPECT_EQ(v.g.verticalBar().value, c.maximum);

    v.g.Scroll(G::ScrollRequest::ThumbTrack, 0);
    for (int i = 0; i < 100; ++i)
        v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.verticalBar().value, c.maximum);
}

INSTANTIATE_TEST_SUITE_P(, HexViewThumb,
                         ::testing::Values(ThumbCase{"PacketOf1028Bytes", 1028, 6, 59},
                                           ThumbCase{"PacketOf124Bytes", 124, 7, 1},
                                           ThumbCase{"WholeRowsOnly", 4096, 10, 246},
                                           ThumbCase{"OneByteOverAPage", 97, 6, 1},
                                           ThumbCase{"EverythingFits", 40, 10, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Scrolling -------------------------------------------------------------------------------

TEST(HexViewScroll, PageDownNearTheEndShowsTheLastPageFromAnOddTopIndex)
{
    View v(100, 3);
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.TopIndex(), 48);
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.TopIndex(), 52);  // length - 3 rows, not a multiple of 16
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.TopIndex(), 52);
    ASSERT_EQ(v.g.visibleRowCount(), 3);
    EXPECT_EQ(v.g.rowText(0).offset, "00000034");
    EXPECT_EQ(v.g.rowText(1).offset, "00000044");
    EXPECT_EQ(v.g.rowText(2).offset, "00000054");
    EXPECT_EQ(v.g.rowText(2).text.size(), 16u);  // bytes 84..99, the last of the data
    EXPECT_EQ(v.g.rowText(0).hex.substr(0, 3), "6F ");  // byte 52 = 52 * 7 + 3 mod 256
    EXPECT_EQ(v.g.verticalBar().value, 4);  // the thumb at the bottom

    v.g.Scroll(G::ScrollRequest::LineUp);
    EXPECT_EQ(v.g.TopIndex(), 36);
    v.g.Scroll(G::ScrollRequest::PageUp);
    EXPECT_EQ(v.g.TopIndex(), 0);  // not below 0
}

TEST(HexViewScroll, LineDownStopsOnceTheLastRowIsOnTheFirstPageOfTheEnd)
{
    View v(100, 3);
    for (int i = 0; i < 10; ++i)
        v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.TopIndex(), 64);  // rows 64, 80 and the four bytes from 96
    EXPECT_EQ(v.g.visibleRowCount(), 3);
}

TEST(HexViewScroll, CaretFollowsOnlyWhileKeyMoveFlagIsDown)
{
    View v(4096, 10);
    v.clickHigh(20);
    v.g.setKeyMoveFlag(0);
    v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.CaretIndex(), 36);  // same place on the screen
    EXPECT_EQ(v.g.CaretY(), 1 * kLh);
    v.g.setKeyMoveFlag(1);
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.TopIndex(), 176);
    EXPECT_EQ(v.g.CaretIndex(), 36);  // stays on its byte, now above the view
    EXPECT_LT(v.g.CaretY(), 0);
}

TEST(HexViewScroll, AFollowingCaretNeverLeavesTheData)
{
    View v(100, 3);
    v.clickHigh(47);  // last byte of the page
    v.g.setKeyMoveFlag(0);
    for (int i = 0; i < 5; ++i)
        v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.TopIndex(), 64);
    EXPECT_EQ(v.g.CaretIndex(), 99);  // 47 + 64 would be past the end
}

// ---- Keys ------------------------------------------------------------------------------------

enum Start { High, Low, TextCol };
struct MoveCase {
    const char *name;
    int byte;
    Start start;
    int key;
    int caret;
    G::EditMode mode;
};
void PrintTo(const MoveCase &c, std::ostream *os) { *os << c.name; }

class HexViewMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(HexViewMove, ArrowKeys)
{
    const MoveCase &c = GetParam();
    View v(60);
    if (c.start == High)
        v.clickHigh(c.byte);
    else if (c.start == Low)
        v.clickLow(c.byte);
    else
        v.clickText(c.byte);
    ASSERT_EQ(v.g.CaretIndex(), c.byte);
    v.key(c.key);
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    , HexViewMove,
    ::testing::Values(MoveCase{"RightFromHighToLowOfTheSameByte", 5, High, G::VkRight, 5, G::LowNibble},
                      MoveCase{"RightFromLowToHighOfTheNextByte", 5, Low, G::VkRight, 6, G::HighNibble},
                      MoveCase{"LeftFromLowToHighOfTheSameByte", 5, Low, G::VkLeft, 5, G::HighNibble},
                      MoveCase{"LeftFromHighToLowOfThePreviousByte", 5, High, G::VkLeft, 4, G::LowNibble},
                      MoveCase{"LeftAtTheHighNibbleOfByteZeroGivesItsLowNibble", 0, High, G::VkLeft, 0, G::LowNibble},
                      MoveCase{"RightAtTheLastLowNibbleStaysOnTheLastByte", 59, Low, G::VkRight, 59, G::HighNibble},
                      MoveCase{"RightAcrossARowEnd", 15, Low, G::VkRight, 16, G::HighNibble},
                      MoveCase{"DownOneRow", 5, High, G::VkDown, 21, G::HighNibble},
                      MoveCase{"DownFromTheLastRowStays", 50, Low, G::VkDown, 50, G::LowNibble},
                      MoveCase{"UpFromTheFirstRowGoesToByteZero", 5, High, G::VkUp, 0, G::HighNibble},
                      MoveCase{"TextRightByAByte", 5, TextCol, G::VkRight, 6, G::Text},
                      MoveCase{"TextLeftByAByte", 5, TextCol, G::VkLeft, 4, G::Text},
                      MoveCase{"TextRightAtTheEndStays", 59, TextCol, G::VkRight, 59, G::Text}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewKeys, ArrowsDoNothingInTheOffsetColumn)
{
    View v(4096, 5);
    ASSERT_TRUE(v.click(10, 2));
    ASSERT_EQ(v.g.editMode(), G::Address);
    ASSERT_EQ(v.g.CaretIndex(), 32);
    for (int key : {G::VkDown, G::VkUp, G::VkLeft, G::VkRight}) {
        for (bool shift : {false, true}) {
            v.g.KeyDown(key, shift, false);
            EXPECT_EQ(v.g.CaretIndex(), 32) << key << shift;
            EXPECT_EQ(v.g.TopIndex(), 0);
            EXPECT_EQ(v.g.editMode(), G::Address);
        }
    }
}

struct ShiftCase {
    const char *name;
    int key;
    int byte;  // caret on this byte's high nibble, no selection
    int selEnd;
    int caret;
    G::EditMode mode;
};
void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

class HexViewShift : public ::testing::TestWithParam<ShiftCase> {};

// With Shift an arrow moves one step, as without it, and the selection ends at the caret (through
// its byte when moving on in the hex column).
TEST_P(HexViewShift, MovesOneStepAndEndsTheSelectionAtTheCaret)
{
    const ShiftCase &c = GetParam();
    View v(4096, 10);
    v.clickHigh(c.byte);
    v.key(c.key, true);
    EXPECT_EQ(v.g.SelStart(), c.byte);
    EXPECT_EQ(v.g.SelEnd(), c.selEnd);
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(, HexViewShift,
                         ::testing::Values(ShiftCase{"DownOneRow", G::VkDown, 2, 19, 18, G::HighNibble},
                                           ShiftCase{"UpOneRow", G::VkUp, 34, 18, 18, G::HighNibble},
                                           ShiftCase{"RightOneNibble", G::VkRight, 3, 4, 3, G::LowNibble},
                                           ShiftCase{"LeftOneNibble", G::VkLeft, 3, 2, 2, G::LowNibble}),
                         [](const auto &info) { return std::string(info.param.name); });

struct PageKeyCase {
    const char *name;
    int length, lines;
    int start;    // the caret on this byte's high nibble
    int presses;  // of Page Down
    int top, caret;
};
void PrintTo(const PageKeyCase &c, std::ostream *os) { *os << c.name; }

class HexViewPageDown : public ::testing::TestWithParam<PageKeyCase> {};

// Page Down takes the caret a page on and the view with it, so the caret keeps its row on the
// screen; once less than a page is left the view shows the last rows and the caret goes to the
// last row in its column. The last byte is then always on the screen.
TEST_P(HexViewPageDown, MovesAPageAndReachesTheLastRow)
{
    const PageKeyCase &c = GetParam();
    View v(c.length, c.lines);
    v.clickHigh(c.start);
    const int onScreen = v.g.CaretIndex() - v.g.TopIndex();
    for (int i = 0; i < c.presses; ++i) {
        const int32_t top = v.g.TopIndex();
        v.key(G::VkNext);
        ASSERT_TRUE(v.g.caret().shown) << "press " << i;
        if (v.g.TopIndex() - top == v.g.LinesPerPage() * 16) {
            EXPECT_EQ(v.g.CaretIndex() - v.g.TopIndex(), onScreen) << "press " << i;
        }
    }
    EXPECT_EQ(v.g.TopIndex(), c.top);
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), G::HighNibble);
    const int rows = v.g.visibleRowCount();
    ASSERT_GT(rows, 0);
    if (c.top == std::max(0, c.length - v.g.LinesPerPage() * 16)) {
        EXPECT_GE(v.g.rowStart(rows - 1) + 16, c.length);  // the last byte is shown
    }
}

INSTANTIATE_TEST_SUITE_P(
    , HexViewPageDown,
    ::testing::Values(
        // Seven lines: the last page starts at 0x0C and shows bytes 0x6C-0x7B.
        PageKeyCase{"PacketOf124Bytes", 124, 7, 0, 1, 12, 112},
        PageKeyCase{"PacketOf124BytesAgainStaysOnTheLastRow", 124, 7, 3, 3, 12, 115},
        // Six lines: each press moves six rows, not five.
        PageKeyCase{"PacketOf1028BytesOnePress", 1028, 6, 20, 1, 96, 116},
        PageKeyCase{"PacketOf1028BytesFourPresses", 1028, 6, 20, 4, 384, 404},
        PageKeyCase{"PacketOf1028BytesToTheEnd", 1028, 6, 20, 10, 932, 980},
        PageKeyCase{"PacketOf1028BytesPastTheEnd", 1028, 6, 20, 12, 932, 1012},
        PageKeyCase{"LastColumnPastTheEndKeepsItsColumn", 1028, 6, 15, 12, 932, 1023},
        // Everything fits: the caret goes to the last row.
        PageKeyCase{"ShortPacket", 40, 10, 5, 1, 0, 37}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewKeys, ShiftPageDownSelectsAPage)
{
    View v(4096, 10);
    v.clickHigh(20);
    v.key(G::VkNext, true);
    EXPECT_EQ(v.g.SelStart(), 20);
    EXPECT_EQ(v.g.SelEnd(), 181);  // through the caret's byte, as Shift+Down does
    EXPECT_EQ(v.g.TopIndex(), 160);
    EXPECT_EQ(v.g.CaretIndex(), 180);
    v.key(G::VkNext, true);
    EXPECT_EQ(v.g.SelStart(), 20);
    EXPECT_EQ(v.g.SelEnd(), 341);
    EXPECT_EQ(v.g.TopIndex(), 320);
}

TEST(HexViewKeys, AMarkedSelectionKeepsItsStartAndPlainKeysClearIt)
{
    View v(4096, 10);
    v.clickHigh(2);
    v.key(G::VkDown, true);
    v.key(G::VkDown, true);
    EXPECT_EQ(v.g.SelStart(), 2);
    EXPECT_EQ(v.g.SelEnd(), 35);
    EXPECT_EQ(v.g.CaretIndex(), 34);
    int32_t lo = 0, hi = 0;
    ASSERT_TRUE(v.g.selectionRange(lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 35);
    v.key(G::VkDown);
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.SelEnd(), -1);
    EXPECT_FALSE(v.g.selectionRange(lo, hi));
}

TEST(HexViewKeys, Home)
{
    View v(4096, 10);
    v.clickLow(37);
    v.key(G::VkRight, true);  // a selection to clear
    v.key(G::VkHome);
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.CaretIndex(), 32);  // start of its row
    EXPECT_EQ(v.g.editMode(), G::HighNibble);

    v.clickHigh(45);
    v.key(G::VkHome, true);
    EXPECT_EQ(v.g.SelStart(), 45);
    EXPECT_EQ(v.g.CaretIndex(), 32);
    EXPECT_EQ(v.g.SelEnd(), 32);

}

struct NavCase {
    const char *name;
    int length;
    int pages;  // Page Downs before the click
    int byte;   // clicked: its high nibble, or its character
    bool text;
    int key;
    bool shift, ctrl;
    int caret;
    G::EditMode mode;
    int top;
    int selStart, selEnd;  // -1, -1: none
};
void PrintTo(const NavCase &c, std::ostream *os) { *os << c.name; }

class HexViewNavigation : public ::testing::TestWithParam<NavCase> {};

// Page Up, End, Ctrl+Home, Ctrl+End and their Shift forms, as in any text view; ten lines a page.
TEST_P(HexViewNavigation, KeysOfEveryTextView)
{
    const NavCase &c = GetParam();
    View v(c.length, 10);
    v.g.FocusIn();
    for (int i = 0; i < c.pages; ++i)
        v.g.Scroll(G::ScrollRequest::PageDown);
    if (c.text)
        v.clickText(c.byte);
    else
        v.clickHigh(c.byte);
    v.key(c.key, c.shift, c.ctrl);
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), c.mode);
    EXPECT_EQ(v.g.TopIndex(), c.top);
    EXPECT_EQ(v.g.SelStart(), c.selStart);
    EXPECT_EQ(v.g.SelEnd(), c.selEnd);
    EXPECT_TRUE(v.g.caret().shown);
    EXPECT_GE(v.g.CaretY(), 0);  // on the screen
    EXPECT_LT(v.g.CaretY(), 10 * kLh);
}

constexpr int kLast = 4095;
INSTANTIATE_TEST_SUITE_P(
    , HexViewNavigation,
    ::testing::Values(
        NavCase{"PageUp", 4096, 2, 340, false, G::VkPrior, false, false, 180, G::HighNibble, 160, -1, -1},
        NavCase{"PageUpOnTheFirstPageGoesToTheFirstRow", 4096, 0, 37, false, G::VkPrior, false, false, 5,
                G::HighNibble, 0, -1, -1},
        NavCase{"ShiftPageUp", 4096, 2, 340, false, G::VkPrior, true, false, 180, G::HighNibble, 160, 340, 180},
        NavCase{"EndGoesToTheRowsLastNibble", 4096, 0, 37, false, G::VkEnd, false, false, 47, G::LowNibble, 0, -1, -1},
        NavCase{"EndInTheTextColumn", 4096, 0, 37, true, G::VkEnd, false, false, 47, G::Text, 0, -1, -1},
        NavCase{"EndOnAShortLastRow", 60, 0, 50, false, G::VkEnd, false, false, 59, G::LowNibble, 0, -1, -1},
        NavCase{"ShiftEndSelectsThroughTheRowsLastByte", 4096, 0, 37, false, G::VkEnd, true, false, 47, G::LowNibble,
                0, 37, 48},
        NavCase{"CtrlEndGoesToTheLastByte", 4096, 0, 5, false, G::VkEnd, false, true, kLast, G::LowNibble,
                4096 - 160, -1, -1},
        NavCase{"CtrlShiftEnd", 4096, 0, 5, false, G::VkEnd, true, true, kLast, G::LowNibble, 4096 - 160, 5, 4096},
        NavCase{"CtrlHomeGoesToByteZero", 4096, 2, 340, false, G::VkHome, false, true, 0, G::HighNibble, 0, -1, -1},
        NavCase{"CtrlShiftHomeSelectsFromTheCaretToByteZero", 4096, 2, 340, false, G::VkHome, true, true, 0,
                G::HighNibble, 0, 340, 0},
        NavCase{"CtrlShiftHomeInTheTextColumn", 4096, 1, 170, true, G::VkHome, true, true, 0, G::Text, 0, 170, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewMouse, ADragSelectsFromThePressedByteToTheMouse)
{
    View v(4096, 10);
    v.g.LeftButtonDown(kHexX + 3 * 4 * kCw + 1, 2 * kLh + 3, false);  // byte 36
    v.g.DragStarted();
    v.g.DragTo(kHexX + (3 * 9 + 1) * kCw + 1, 3 * kLh + 3);  // low nibble of byte 57
    EXPECT_EQ(v.g.SelStart(), 36);
    EXPECT_EQ(v.g.SelEnd(), 58);
    EXPECT_EQ(v.g.CaretIndex(), 57);
    EXPECT_EQ(v.g.editMode(), G::LowNibble);
    EXPECT_TRUE(v.g.takeRedraw());

    v.g.DragTo(kTextX + 2 * kCw + 1, 0 * kLh + 3);  // back above the start: byte 2's character
    int32_t lo = 0, hi = 0;
    ASSERT_TRUE(v.g.selectionRange(lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 37);  // both ends included
    EXPECT_EQ(v.g.editMode(), G::Text);

    v.g.DragTo(-50, 30 * kLh);  // below the rows, left of them: a line down, the nearest byte
    EXPECT_EQ(v.g.TopIndex(), 16);
    EXPECT_EQ(v.g.CaretIndex(), 16 + 9 * 16);
    ASSERT_TRUE(v.g.selectionRange(lo, hi));
    EXPECT_EQ(lo, 36);
    EXPECT_EQ(hi, 16 + 9 * 16 + 1);
    v.g.DragTo(kHexX, -5);  // above: a line up
    EXPECT_EQ(v.g.TopIndex(), 0);
    EXPECT_EQ(v.g.CaretIndex(), 0);

    v.g.LeftButtonDown(kHexX + 3 * 7 * kCw, 0, false);  // a new press ends the drag
    v.g.ClickedNoDrag();
    v.g.DragTo(kHexX + 3 * 12 * kCw, 0);
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.CaretIndex(), 7);
}

struct ConsumeCase {
    const char *name;
    int key;
    G::KeyResult result;
};
void PrintTo(const ConsumeCase &c, std::ostream *os) { *os << c.name; }

class HexViewConsume : public ::testing::TestWithParam<ConsumeCase> {};

TEST_P(HexViewConsume, WhichKeysGoOn)
{
    View v(4096, 10);
    v.clickHigh(40);
    EXPECT_EQ(v.g.KeyDown(GetParam().key, false, false), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(, HexViewConsume,
                         ::testing::Values(ConsumeCase{"Backspace", G::VkBack, G::KeyResult::Consumed},
                                           ConsumeCase{"Tab", G::VkTab, G::KeyResult::Consumed},
                                           ConsumeCase{"Code11", 11, G::KeyResult::Consumed},
                                           ConsumeCase{"Clear", G::VkClear, G::KeyResult::Default},
                                           ConsumeCase{"Enter", G::VkReturn, G::KeyResult::Default},
                                           ConsumeCase{"Shift", G::VkShift, G::KeyResult::Default},
                                           ConsumeCase{"Escape", G::VkEscape, G::KeyResult::Default},
                                           ConsumeCase{"Code29", G::VkNonConvert, G::KeyResult::Default},
                                           ConsumeCase{"Code30", 30, G::KeyResult::Consumed},
                                           ConsumeCase{"PageUp", G::VkPrior, G::KeyResult::Consumed},
                                           ConsumeCase{"End", G::VkEnd, G::KeyResult::Consumed},
                                           ConsumeCase{"Delete", G::VkDelete, G::KeyResult::Consumed},
                                           ConsumeCase{"LetterA", 'A', G::KeyResult::Consumed},
                                           ConsumeCase{"Home", G::VkHome, G::KeyResult::Consumed},
                                           ConsumeCase{"DownWithTheCaretInView", G::VkDown, G::KeyResult::Consumed}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewKeys, AMoveThatLeavesTheCaretOutOfViewGoesOn)
{
    View v(4096, 10);
    v.clickHigh(40);
    v.g.setKeyMoveFlag(1);
    v.g.Scroll(G::ScrollRequest::PageDown);  // the caret stays above the view
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.KeyDown(G::VkRight, false, false), G::KeyResult::Default);
    ASSERT_TRUE(v.click(10, 0));  // offset column: the moves do nothing, show nothing
    EXPECT_EQ(v.g.KeyDown(G::VkDown, false, false), G::KeyResult::Default);
}

// ---- Hit test --------------------------------------------------------------------------------

struct HitCase {
    const char *name;
    int x, row;
    bool hit;
    int caret;
    G::EditMode mode;
    int caretX;  // the cell's left edge, where the click puts the caret
};
void PrintTo(const HitCase &c, std::ostream *os) { *os << c.name; }

class HexViewHit : public ::testing::TestWithParam<HitCase> {};

TEST_P(HexViewHit, PointToCaret)
{
    const HitCase &c = GetParam();
    View v(60);  // rows 0-2 whole, row 3 with 12 bytes
    v.g.setKeyMoveFlag(1);
    v.g.LeftButtonDown(c.x, c.row * kLh + 7, false);
    v.g.ClickedNoDrag();
    if (!c.hit) {
        EXPECT_EQ(v.g.CaretIndex(), 0);
        EXPECT_EQ(v.g.editMode(), G::HighNibble);
        return;
    }
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), c.mode);
    EXPECT_EQ(v.g.CaretX(), c.caretX);
    EXPECT_EQ(v.g.CaretY(), c.row * kLh);
    EXPECT_TRUE(v.g.caret().shown);
}

INSTANTIATE_TEST_SUITE_P(
    , HexViewHit,
    ::testing::Values(
        HitCase{"OffsetColumn", 3 * kCw, 1, true, 16, G::Address, 0},
        HitCase{"LastOffsetDigit", 8 * kCw - 1, 2, true, 32, G::Address, 0},
        HitCase{"BlankBeforeTheHexColumnIsTheFirstByte", 8 * kCw + 2, 1, true, 16, G::HighNibble, kHexX},
        HitCase{"FirstDigitIsTheHighNibble", kHexX + 15 * kCw, 0, true, 5, G::HighNibble, kHexX + 15 * kCw},
        HitCase{"SecondDigitIsTheLowNibble", kHexX + 16 * kCw + 7, 0, true, 5, G::LowNibble, kHexX + 16 * kCw},
        HitCase{"BlankAfterAByteIsTheNextHighNibble", kHexX + 17 * kCw, 0, true, 6, G::HighNibble, kHexX + 18 * kCw},
        HitCase{"BlankAfterTheLastHexByteIsTheRowsFirstCharacter", kTextX - 1, 1, true, 16, G::Text, kTextX},
        // A character is its own byte, on both its halves.
        HitCase{"FirstTextCharacter", kTextX, 0, true, 0, G::Text, kTextX},
        HitCase{"TextCharacterOfByteTwo", kTextX + 2 * kCw + kCw - 1, 0, true, 2, G::Text, kTextX + 2 * kCw},
        HitCase{"TextCharacterOfByteTwentyOne", kTextX + 5 * kCw + 3, 1, true, 21, G::Text, kTextX + 5 * kCw},
        HitCase{"LastTextCharacterOfARow", kTextX + 15 * kCw + 4, 0, true, 15, G::Text, kTextX + 15 * kCw},
        HitCase{"PastTheTextColumn", kTextX + 16 * kCw, 0, false, 0, G::Address, 0},
        // The caret must land on a byte of the data; a cell with none behind it is a miss.
        HitCase{"HexPadAfterTheData", kHexX + 3 * 13 * kCw, 3, false, 0, G::Address, 0},
        HitCase{"LastTextCharacter", kTextX + 11 * kCw + 1, 3, true, 59, G::Text, kTextX + 11 * kCw},
        HitCase{"TextAfterTheLastByte", kTextX + 12 * kCw, 3, false, 0, G::Address, 0},
        HitCase{"RowBelowTheData", 3 * kCw, 4, false, 0, G::Address, 0},
        HitCase{"LastByte", kHexX + 3 * 11 * kCw, 3, true, 59, G::HighNibble, kHexX + 33 * kCw},
        HitCase{"RowBeyondThePage", 3 * kCw, 9, false, 0, G::Address, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewMouse, ShiftClickSelectsFromTheCaretAndDragStartsAnEmptySelection)
{
    View v(4096, 10);
    v.clickHigh(3);
    v.g.takeRedraw();
    v.g.LeftButtonDown(kHexX + (3 * 9 + 1) * kCw, 1 * kLh + 2, true);  // low nibble of byte 25
    EXPECT_EQ(v.g.SelStart(), 3);
    EXPECT_EQ(v.g.SelEnd(), 26);  // plus one in a nibble column
    EXPECT_EQ(v.g.CaretIndex(), 25);
    EXPECT_FALSE(v.g.caret().shown);  // hidden while there is a selection
    EXPECT_TRUE(v.g.takeRedraw());

    v.g.LeftButtonDown(kTextX + 3 * kCw, 2 * kLh + 2, true);  // text: byte 35, no plus one
    EXPECT_EQ(v.g.SelStart(), 25);
    EXPECT_EQ(v.g.SelEnd(), 35);

    v.g.LeftButtonDown(kHexX + 3 * 4 * kCw, 0, false);
    v.g.DragStarted();
    EXPECT_EQ(v.g.SelStart(), 4);
    EXPECT_EQ(v.g.SelEnd(), 4);
    int32_t lo = 0, hi = 0;
    EXPECT_FALSE(v.g.selectionRange(lo, hi));

    v.g.LeftButtonDown(kHexX + 3 * 7 * kCw, 0, false);
    v.g.ClickedNoDrag();
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.CaretIndex(), 7);
    EXPECT_TRUE(v.g.caret().shown);
}

// ---- Caret -----------------------------------------------------------------------------------

TEST(HexViewCaret, ShapesAndPositions)
{
    View v(4096, 10);
    v.g.FocusIn();
    ASSERT_TRUE(v.g.caret().exists);
    // A fresh view's caret is on the high nibble of byte 0.
    EXPECT_EQ(v.g.caret().shape, G::CaretShape::Cell);
    EXPECT_EQ(v.g.caret().x, kHexX);
    EXPECT_EQ(v.g.caretWidth(), kCw);
    EXPECT_EQ(v.g.caretHeight(), kLh);

    v.g.LeftButtonDown(5, 3 * kLh + 2, false);
    v.g.ClickedNoDrag();
    EXPECT_EQ(v.g.caret().shape, G::CaretShape::Address);
    EXPECT_EQ(v.g.caretWidth(), 8 * kCw);
    EXPECT_EQ(v.g.CaretY(), 3 * kLh);

    v.clickText(37);
    v.key(G::VkRight);
    EXPECT_EQ(v.g.caret().shape, G::CaretShape::Cell);
    EXPECT_EQ(v.g.caret().x, kTextX + 6 * kCw);
    EXPECT_EQ(v.g.caret().y, 2 * kLh);
    EXPECT_TRUE(v.g.caret().shown);

    v.g.FocusOut();
    EXPECT_FALSE(v.g.caret().exists);
}

TEST(HexViewCaret, HiddenWhileItsByteIsScrolledAway)
{
    View v(4096, 10);
    v.g.FocusIn();
    v.clickText(5);  // text column, byte 5: above the view after a line down
    v.key(G::VkRight);
    ASSERT_TRUE(v.g.caret().shown);
    v.g.setKeyMoveFlag(1);
    v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.CaretY(), -kLh);
    EXPECT_FALSE(v.g.caret().shown);
    v.g.Scroll(G::ScrollRequest::LineUp);
    EXPECT_TRUE(v.g.caret().shown);
}

TEST(HexViewCaret, SetDataResetsPositionCaretAndSelection)
{
    View v(4096, 10);
    v.g.FocusIn();
    v.clickHigh(70);
    v.key(G::VkDown, true);
    v.g.Scroll(G::ScrollRequest::PageDown);
    const std::vector<uint8_t> other = pattern(30);
    v.g.SetData(other.data(), 30);
    EXPECT_EQ(v.g.TopIndex(), 0);
    EXPECT_EQ(v.g.CaretIndex(), 0);
    EXPECT_EQ(v.g.editMode(), G::HighNibble);
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.SelEnd(), -1);
    EXPECT_TRUE(v.g.layoutNeeded());
    v.g.MeasureLayout(kCw, kLh);
    EXPECT_EQ(v.g.caret().x, kHexX);
    EXPECT_EQ(v.g.caret().y, 0);
}

TEST(HexViewCaret, TextOffsetFollowsTheDrawnLines)
{
    View v(40, 10);
    const std::string text = v.g.visibleText();
    v.clickLow(18);  // row 1, column 2
    const int offset = v.g.textOffsetOfCaret();
    const size_t line = text.find('\n') + 1;
    EXPECT_EQ(offset, int(line + 9 + 3 * 2 + 1));
    EXPECT_EQ(text.substr(size_t(offset) - 1, 2), v.g.rowText(1).hex.substr(6, 2));
}

struct TextPlaceCase {
    const char *name;
    int offset;
    bool inside;
    int line, column;
};
void PrintTo(const TextPlaceCase &c, std::ostream *os) { *os << c.name; }

class HexViewTextPlace : public ::testing::TestWithParam<TextPlaceCase> {};

// Places in the text an assistive reader gets: three lines of 73, 73 and 65 characters for 40 bytes.
TEST_P(HexViewTextPlace, OffsetToLineAndColumnAndBack)
{
    const TextPlaceCase &c = GetParam();
    View v(40, 10);
    const std::string text = v.g.visibleText();
    ASSERT_EQ(text.size(), 73u + 1 + 73 + 1 + 65);
    int line = -7, column = -7;
    ASSERT_EQ(v.g.textPosition(c.offset, line, column), c.inside);
    if (!c.inside)
        return;
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
    // The same character, counted along the lines of the text.
    size_t start = 0;
    for (int l = 0; l < line; ++l)
        start = text.find('\n', start) + 1;
    EXPECT_EQ(start + size_t(column), size_t(c.offset));
    const bool lineEnd = text[size_t(c.offset)] == '\n';
    EXPECT_EQ(v.g.textOffsetAt(line, column), lineEnd ? -1 : c.offset);
}

INSTANTIATE_TEST_SUITE_P(, HexViewTextPlace,
                         ::testing::Values(TextPlaceCase{"CharacterZero", 0, true, 0, 0},
                                           TextPlaceCase{"SecondCharacter", 1, true, 0, 1},
                                           TextPlaceCase{"LastOfTheFirstLine", 72, true, 0, 72},
                                           TextPlaceCase{"FirstLineEnd", 73, true, 0, 73},
                                           TextPlaceCase{"StartOfTheSecondLine", 74, true, 1, 0},
                                           TextPlaceCase{"StartOfTheLastLine", 148, true, 2, 0},
                                           TextPlaceCase{"LastCharacter", 212, true, 2, 64},
                                           TextPlaceCase{"PastTheEnd", 213, false, 0, 0},
                                           TextPlaceCase{"Negative", -1, false, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewText, PlacesOutsideTheLinesHaveNoOffset)
{
    View v(40, 10);
    EXPECT_EQ(v.g.textOffsetAt(0, 73), -1);  // past the first line's last character
    EXPECT_EQ(v.g.textOffsetAt(2, 65), -1);
    EXPECT_EQ(v.g.textOffsetAt(3, 0), -1);   // below the last row
    EXPECT_EQ(v.g.textOffsetAt(-1, 0), -1);
    EXPECT_EQ(v.g.textOffsetAt(1, -1), -1);
    EXPECT_EQ(v.g.textOffsetAt(1, 5), 79);
}

// ---- Randomized ------------------------------------------------------------------------------

// Random keys, clicks, scroll requests, resizes and layout changes on lengths around the row size
// and the largest packets. Bounded: a fixed number of steps per length, a fixed seed.
TEST(HexViewRandom, InvariantsHoldUnderRandomInput)
{
    const int keys[] = {G::VkDown, G::VkUp, G::VkLeft, G::VkRight, G::VkNext, G::VkPrior,
                        G::VkHome, G::VkEnd, G::VkReturn, G::VkTab, 'A'};
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int length : {0, 1, 15, 16, 17, 4096, 65535}) {
        const std::vector<uint8_t> bytes = pattern(length);
        G g;
        g.SetBytesPerRow(16);
        g.setClientSize(600, 200);
        g.SetData(bytes.data(), length);
        for (int step = 0; step < 4000; ++step) {
            if (g.layoutNeeded())
                g.MeasureLayout(pick(1, 12), pick(1, 30));
            g.setKeyMoveFlag(pick(0, 1));
            switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2: g.KeyDown(keys[pick(0, 10)], pick(0, 1), pick(0, 3) == 0); break;
            case 3: g.LeftButtonDown(pick(-20, 900), pick(-20, 600), pick(0, 1));
                    pick(0, 1) ? g.DragStarted() : g.ClickedNoDrag();
                    for (int moves = pick(0, 3); moves > 0; --moves)
                        g.DragTo(pick(-40, 900), pick(-40, 600));
                    break;
            case 4:
            case 5: g.Scroll(G::ScrollRequest(pick(0, 8)), pick(-10, 70000)); break;
            case 6: g.setClientSize(pick(0, 900), pick(0, 600)); break;
            case 7: if (pick(0, 9) == 0) g.SetBytesPerRow(pick(-1, 40)); break;
            case 8: g.SetSel(pick(-1, length + 5), pick(-1, length + 5)); break;
            case 9: pick(0, 1) ? g.FocusIn() : g.FocusOut(); break;
            }
            ASSERT_GE(g.TopIndex(), 0) << "length " << length << " step " << step;
            if (length > 0) {
                ASSERT_GE(g.CaretIndex(), 0) << "length " << length << " step " << step;
                ASSERT_LT(g.CaretIndex(), length) << "length " << length << " step " << step;
                ASSERT_LT(g.TopIndex(), length) << "length " << length << " step " << step;
            }
            if (g.layoutNeeded())
                continue;
            const int rows = g.visibleRowCount();
            const int bpr = g.BytesPerRow();
            for (int r = 0; r < rows; ++r) {
                const int32_t start = g.rowStart(r);
                ASSERT_LT(start, length);
                const G::RowText row = g.rowText(r);
                const size_t n = size_t(std::min(bpr, length - start));
                ASSERT_EQ(row.text.size(), n) << "length " << length << " step " << step << " row " << r;
                ASSERT_EQ(row.hex.size(), size_t(3 * bpr));
                ASSERT_EQ(row.hex.find_first_not_of(' ', 3 * n), std::string::npos);
            }
        }
    }
}

}  // namespace
