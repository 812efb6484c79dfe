// The hex view's input without a widget: arrow, page, Home and End keys with and without Shift
// and Ctrl, which keys go on to the base control, the hit test of a point and the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "HexViewFixture.h"

namespace {

using namespace hexview_test;

// ---- Keys ------------------------------------------------------------------------------------

enum Start { High, Low, TextCol };
struct MoveCase {
    const char *name;
    int byte;
    // Which cell of the byte is clicked: its first hex digit, its second, or its character.
    Start start;
    int key;
    int caret;
    G::EditMode mode;
};
void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(HexViewMove, ArrowKeys)
{
    const MoveCase &c = GetParam();
    // Sixty bytes make three whole rows and one of 12, so the last row is short and the last byte
    // is 59.
    View v(60);
    if (c.start == High)
        v.clickHigh(c.byte);
    else if (c.start == Low)
        v.clickLow(c.byte);
    else
        v.clickText(c.byte);
    // Makes sure that the click landed where the case starts, so that a failure below is the
    // key's.
    ASSERT_EQ(v.g.CaretIndex(), c.byte);
    v.key(c.key);
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), c.mode);
}

// In the hex column Left and Right go by nibbles, in the text column by bytes. At the ends the
// byte is held but the nibble still changes: Left from the high nibble of byte 0 gives its low
// one, and Right from the low nibble of byte 59 gives its high one. Down from 50 would be 66, past
// the data, so nothing moves. Up from 5 would be -11 and goes to byte 0, not to column 5, unlike
// Page Up, which keeps the column.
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
    // Ten pixels from the left is within the offset digits; the caret takes the row's first byte,
    // 2 * 16 = 32.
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

// The selection's start needs no field, since it is the clicked byte in each case.
struct ShiftCase {
    const char *name;
    int key;
    int byte;  // caret on this byte's high nibble, no selection
    int selEnd;
    int caret;
    G::EditMode mode;
};
void PrintTo(const ShiftCase &c, std::ostream *os)
{
    *os << c.name;
}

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

// The end is exclusive. Moving on, it is one past the caret: Down from 2 puts the caret on 18 and
// the end at 19, and Right stays on byte 3, in its low nibble, with the end at 4. Moving back, it
// is the caret itself: Up from 34 gives 18 for both, and Left from 3 gives 2.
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
void PrintTo(const PageKeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewPageDown : public ::testing::TestWithParam<PageKeyCase> {};

// Page Down takes the caret a page on and the view with it, so the caret keeps its row on the
// screen; once less than a page is left the view shows the last rows and the caret goes to the
// last row in its column. The last byte is then always on the screen.
TEST_P(HexViewPageDown, MovesAPageAndReachesTheLastRow)
{
    const PageKeyCase &c = GetParam();
    View v(c.length, c.lines);
    v.clickHigh(c.start);
    // The caret's distance from the top of the view in bytes, which is its row and column on the
    // screen in one number.
    const int onScreen = v.g.CaretIndex() - v.g.TopIndex();
    for (int i = 0; i < c.presses; ++i) {
        const int32_t top = v.g.TopIndex();
        v.key(G::VkNext);
        ASSERT_TRUE(v.g.caret().shown) << "press " << i;
        // Only a press that moved the view by a whole page can keep the caret's place on the
        // screen. Near the end the view moves by less, or not at all, while the caret still goes
        // on, so those presses are left out.
        if (v.g.TopIndex() - top == v.g.LinesPerPage() * 16) {
            EXPECT_EQ(v.g.CaretIndex() - v.g.TopIndex(), onScreen) << "press " << i;
        }
    }
    EXPECT_EQ(v.g.TopIndex(), c.top);
    EXPECT_EQ(v.g.CaretIndex(), c.caret);
    EXPECT_EQ(v.g.editMode(), G::HighNibble);
    const int rows = v.g.visibleRowCount();
    ASSERT_GT(rows, 0);
    // True if the case ends on the last page. A case that stops before it, such as the one with a
    // single press on 1028 bytes, has nothing to show of the end yet.
    if (c.top == std::max(0, c.length - v.g.LinesPerPage() * 16)) {
        EXPECT_GE(v.g.rowStart(rows - 1) + 16, c.length);  // the last byte is shown
    }
}

// With six lines a press adds 96 to the caret: 20 becomes 116, and after ten presses 980, while
// the top is held at 1028 - 96 = 932. When a page on is past the data, the caret takes the last
// byte in its column: from 20 that is 1012, as 1012 + 16 = 1028 is the length itself, and from 15
// it is 1023. Row 1024 has only four bytes and so neither column. In 124 bytes, 3 becomes 115 and
// stays there, as 131 is past the end.
INSTANTIATE_TEST_SUITE_P(, HexViewPageDown,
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
    // The second press extends the selection from where it began: the start stays at 20, and the
    // end follows the caret from 180 to 340, plus one.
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
    // The range is half open: 2 to 35 covers the 33 bytes from 2 through 34.
    ASSERT_TRUE(v.g.selectionRange(lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 35);
    // Without Shift the move drops both ends to -1, the value for no selection, and there is no
    // range to report.
    v.key(G::VkDown);
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.SelEnd(), -1);
    EXPECT_FALSE(v.g.selectionRange(lo, hi));
}

TEST(HexViewKeys, Home)
{
    View v(4096, 10);
    // Byte 37 is in row 2, which starts at 32. The caret begins on a low nibble, so the check
    // below also shows that Home goes to the high one.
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
    // The end lies before the start, as the selection was made backwards, and it gets no plus one.
    EXPECT_EQ(v.g.SelEnd(), 32);
}

struct NavCase {
    const char *name;
    int length;
    // Scrolling comes first because the byte must be on the screen to be clicked: two pages put
    // the top at 320, which brings byte 340 into row 1.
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
void PrintTo(const NavCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewNavigation : public ::testing::TestWithParam<NavCase> {};

// Page Up, End, Ctrl+Home, Ctrl+End and their Shift forms, as in any text view; ten lines a page.
TEST_P(HexViewNavigation, KeysOfEveryTextView)
{
    const NavCase &c = GetParam();
    View v(c.length, 10);
    v.g.FocusIn();
    // Done by Scroll() and not by key(), so that the caret for the tested key is placed by the
    // click alone.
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
    // Expected after the Shift forms as well, although the selection made by a Shift click hides
    // the caret.
    EXPECT_TRUE(v.g.caret().shown);
    EXPECT_GE(v.g.CaretY(), 0);  // on the screen
    EXPECT_LT(v.g.CaretY(), 10 * kLh);
}

constexpr int kLast = 4095;
// Page Up takes 160 from caret and top: 340 gives 180 and 320 gives 160. On the first page it goes
// to the first row in the same column, 37 mod 16 = 5. End goes to the row's last byte, 47 for 37,
// or to the last of the data in a short row, 59 for 50; with Shift the selection ends one past it,
// at 48. Ctrl+End puts the last page on the screen, its top at 4096 - 160 = 3936. Selections made
// backwards end at the caret itself: 180, or 0 for Ctrl+Shift+Home.
INSTANTIATE_TEST_SUITE_P(
    , HexViewNavigation,
    ::testing::Values(
        NavCase{"PageUp", 4096, 2, 340, false, G::VkPrior, false, false, 180, G::HighNibble, 160, -1, -1},
        NavCase{"PageUpOnTheFirstPageGoesToTheFirstRow", 4096, 0, 37, false, G::VkPrior, false, false, 5, G::HighNibble,
                0, -1, -1},
        NavCase{"ShiftPageUp", 4096, 2, 340, false, G::VkPrior, true, false, 180, G::HighNibble, 160, 340, 180},
        NavCase{"EndGoesToTheRowsLastNibble", 4096, 0, 37, false, G::VkEnd, false, false, 47, G::LowNibble, 0, -1, -1},
        NavCase{"EndInTheTextColumn", 4096, 0, 37, true, G::VkEnd, false, false, 47, G::Text, 0, -1, -1},
        NavCase{"EndOnAShortLastRow", 60, 0, 50, false, G::VkEnd, false, false, 59, G::LowNibble, 0, -1, -1},
        NavCase{"ShiftEndSelectsThroughTheRowsLastByte", 4096, 0, 37, false, G::VkEnd, true, false, 47, G::LowNibble, 0,
                37, 48},
        NavCase{"CtrlEndGoesToTheLastByte", 4096, 0, 5, false, G::VkEnd, false, true, kLast, G::LowNibble, 4096 - 160,
                -1, -1},
        NavCase{"CtrlShiftEnd", 4096, 0, 5, false, G::VkEnd, true, true, kLast, G::LowNibble, 4096 - 160, 5, 4096},
        NavCase{"CtrlHomeGoesToByteZero", 4096, 2, 340, false, G::VkHome, false, true, 0, G::HighNibble, 0, -1, -1},
        NavCase{"CtrlShiftHomeSelectsFromTheCaretToByteZero", 4096, 2, 340, false, G::VkHome, true, true, 0,
                G::HighNibble, 0, 340, 0},
        NavCase{"CtrlShiftHomeInTheTextColumn", 4096, 1, 170, true, G::VkHome, true, true, 0, G::Text, 0, 170, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HexViewMouse, ADragSelectsFromThePressedByteToTheMouse)
{
    View v(4096, 10);
    // Fixes the byte the drag starts from; the moves below change the other end, and this byte
    // stays in the selection whichever way the mouse goes.
    v.g.LeftButtonDown(kHexX + 3 * 4 * kCw + 1, 2 * kLh + 3, false);  // byte 36
    v.g.DragStarted();
    // Cell 3 * 9 + 1 is the second digit of column 9, and in row 3 that is byte 48 + 9 = 57. In a
    // nibble column the byte under the mouse is included, so the end is 58.
    v.g.DragTo(kHexX + (3 * 9 + 1) * kCw + 1, 3 * kLh + 3);  // low nibble of byte 57
    EXPECT_EQ(v.g.SelStart(), 36);
    EXPECT_EQ(v.g.SelEnd(), 58);
    EXPECT_EQ(v.g.CaretIndex(), 57);
    EXPECT_EQ(v.g.editMode(), G::LowNibble);
    EXPECT_TRUE(v.g.takeRedraw());

    // The drag may change columns on its way; the edit mode follows the mouse.
    v.g.DragTo(kTextX + 2 * kCw + 1, 0 * kLh + 3);  // back above the start: byte 2's character
    int32_t lo = 0, hi = 0;
    ASSERT_TRUE(v.g.selectionRange(lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 37);  // both ends included
    EXPECT_EQ(v.g.editMode(), G::Text);

    // The view is 210 pixels high and the mouse is at 600. One move scrolls one line, so the top
    // becomes 16, and the caret goes to the page's last row, its tenth, in the first column: 16 +
    // 144 = 160.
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
    // The click ended without a drag, so this move must change nothing: the caret stays on byte 7
    // and no selection begins.
    v.g.DragTo(kHexX + 3 * 12 * kCw, 0);
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.CaretIndex(), 7);
}

struct ConsumeCase {
    const char *name;
    int key;
    // Consumed ends the key's way in the view; Default lets it go on to the base control.
    G::KeyResult result;
};
void PrintTo(const ConsumeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewConsume : public ::testing::TestWithParam<ConsumeCase> {};

TEST_P(HexViewConsume, WhichKeysGoOn)
{
    View v(4096, 10);
    v.clickHigh(40);
    // Calls KeyDown() itself, because key() drops the result that is tested here.
    EXPECT_EQ(v.g.KeyDown(GetParam().key, false, false), GetParam().result);
}

// Being consumed does not mean that a key does something: Backspace, Delete and a letter stop here
// too. Codes 11 and 30 are control codes that are held back, while 29 goes on. Down is consumed
// here because the caret is still in view after the move; the test below has the other outcome.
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
    // The flag is up, so the caret stays on byte 40 while the two pages take the top to 320.
    v.g.Scroll(G::ScrollRequest::PageDown);  // the caret stays above the view
    v.g.Scroll(G::ScrollRequest::PageDown);
    // The key moves the caret by one nibble, which leaves it far above the view, and so the key
    // goes on.
    EXPECT_EQ(v.g.KeyDown(G::VkRight, false, false), G::KeyResult::Default);
    ASSERT_TRUE(v.click(10, 0));  // offset column: the moves do nothing, show nothing
    EXPECT_EQ(v.g.KeyDown(G::VkDown, false, false), G::KeyResult::Default);
}

// ---- Hit test --------------------------------------------------------------------------------

struct HitCase {
    const char *name;
    int x, row;
    // False for a miss: the caret must then stay where it was, and the fields below are not used.
    bool hit;
    int caret;
    G::EditMode mode;
    int caretX;  // the cell's left edge, where the click puts the caret
};
void PrintTo(const HitCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewHit : public ::testing::TestWithParam<HitCase> {};

TEST_P(HexViewHit, PointToCaret)
{
    const HitCase &c = GetParam();
    View v(60);  // rows 0-2 whole, row 3 with 12 bytes
    v.g.setKeyMoveFlag(1);
    // Seven pixels down is well inside a line of 20, so the row is not in doubt.
    v.g.LeftButtonDown(c.x, c.row * kLh + 7, false);
    v.g.ClickedNoDrag();
    if (!c.hit) {
        // The view is new, so an untouched caret is still on the high nibble of byte 0.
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

// A point is turned into a cell first. In the hex column, cell 15 is 5 * 3 + 0, the high nibble of
// byte 5; cell 16 is its low nibble; cell 17 is the blank, which counts for the next byte, 6.
// After the row's last byte, the blank at kTextX - 1 belongs to the first character of the same
// row, not to the next row. The last row holds bytes 48 to 59, columns 0 to 11, so hex column 13
// and text column 12 miss although the cells are drawn as blanks or empty space.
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
    // Takes whatever redraw the first click left, so that the check below tells of the Shift click
    // alone.
    v.g.takeRedraw();
    v.g.LeftButtonDown(kHexX + (3 * 9 + 1) * kCw, 1 * kLh + 2, true);  // low nibble of byte 25
    EXPECT_EQ(v.g.SelStart(), 3);
    EXPECT_EQ(v.g.SelEnd(), 26);  // plus one in a nibble column
    EXPECT_EQ(v.g.CaretIndex(), 25);
    EXPECT_FALSE(v.g.caret().shown);  // hidden while there is a selection
    EXPECT_TRUE(v.g.takeRedraw());

    // A second Shift click starts from the caret where the first one left it, 25, and not from the
    // start of the earlier selection, 3.
    v.g.LeftButtonDown(kTextX + 3 * kCw, 2 * kLh + 2, true);  // text: byte 35, no plus one
    EXPECT_EQ(v.g.SelStart(), 25);
    EXPECT_EQ(v.g.SelEnd(), 35);

    v.g.LeftButtonDown(kHexX + 3 * 4 * kCw, 0, false);
    // A drag begins with both ends on the pressed byte. That is a selection of no bytes, so
    // selectionRange() reports none although the two ends are no longer -1.
    v.g.DragStarted();
    EXPECT_EQ(v.g.SelStart(), 4);
    EXPECT_EQ(v.g.SelEnd(), 4);
    int32_t lo = 0, hi = 0;
    EXPECT_FALSE(v.g.selectionRange(lo, hi));

    // A press without a drag clears the selection, and with it gone the caret is shown again.
    v.g.LeftButtonDown(kHexX + 3 * 7 * kCw, 0, false);
    v.g.ClickedNoDrag();
    EXPECT_EQ(v.g.SelStart(), -1);
    EXPECT_EQ(v.g.CaretIndex(), 7);
    EXPECT_TRUE(v.g.caret().shown);
}

}  // namespace
