// The hex view's arithmetic without a widget: rows and their texts, the page size and the scroll
// bar, scrolling, the caret, the text an assistive reader gets, and a randomized run that checks
// the invariants. Keys, clicks and the mouse are in HexViewInputTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "HexViewFixture.h"

namespace {

using namespace hexview_test;

// ---- Rows ------------------------------------------------------------------------------------

TEST(HexViewRows, EmptyDataGivesAWhiteViewWithNoRows)
{
    // A null pointer and a real one, both with length 0: the length alone decides that there is no
    // data, and the two must behave alike.
    for (const uint8_t *bytes : {static_cast<const uint8_t *>(nullptr), reinterpret_cast<const uint8_t *>("x")}) {
        G g;
        g.setClientSize(600, 300);
        g.SetData(bytes, 0);
        EXPECT_FALSE(g.hasData());
        EXPECT_FALSE(g.layoutNeeded());
        // Not asked for, since layoutNeeded() is false, but done all the same: measuring an empty
        // view must not give it rows, nor may the scroll and key requests that follow move
        // anything.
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

// Twenty bytes fill one row of 16 and leave four for the next. In the hex column a byte takes
// three characters, so the twelve missing ones become 36 blanks and the text column starts at the
// same place in both rows. The text column gets no pads.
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
    // A line is eight offset digits, a blank, the hex column and the text. The line break stands
    // between rows only: the text does not end with one.
    EXPECT_EQ(v.g.visibleText(), "00000000 " + first.hex + first.text + "\n00000010 " + second.hex + "Host");
}

// The expected hex has its trailing blank, since the test compares the whole three-character cell
// of the byte.
struct ByteCase {
    const char *name;
    uint8_t byte;
    const char *hex;
    const char *text;
};
// GoogleTest finds PrintTo by the argument's type and uses it to name the case in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const ByteCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(HexViewByte, ShowsInBothColumns)
{
    View v(std::vector<uint8_t>{GetParam().byte});
    const G::RowText row = v.g.rowText(0);
    EXPECT_EQ(row.hex.substr(0, 3), GetParam().hex);
    EXPECT_EQ(row.hex.substr(3), std::string(15 * 3, ' '));
    EXPECT_EQ(row.text, GetParam().text);
}

// The cases sit on the edges of what the text column shows as itself: 0x20 and 0x7E appear, while
// 0x0A, 0x7F and the bytes from 0x80 up become a dot. The empty first argument leaves the suite
// without a prefix, and the lambda makes the names part of the test names, so they must be unique
// and hold letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(, HexViewByte,
                         ::testing::Values(ByteCase{"LetterA", 0x41, "41 ", "A"},
                                           ByteCase{"LineFeed", 0x0A, "0A ", "."}, ByteCase{"Zero", 0x00, "00 ", "."},
                                           ByteCase{"Blank", 0x20, "20 ", " "}, ByteCase{"Tilde", 0x7E, "7E ", "~"},
                                           ByteCase{"Delete", 0x7F, "7F ", "."}, ByteCase{"HighBit", 0x80, "80 ", "."},
                                           ByteCase{"AllOnes", 0xFF, "FF ", "."}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Layout ----------------------------------------------------------------------------------

struct PageCase {
    const char *name;
    int length;
    int lines;  // whole lines the view has room for
    // The expected page in rows, which depends on the length as well as on the room when the data
    // are short.
    int linesPerPage;
};
void PrintTo(const PageCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(HexViewPage, LinesPerPage)
{
    View v(GetParam().length, GetParam().lines);
    EXPECT_EQ(v.g.LinesPerPage(), GetParam().linesPerPage);
    // The columns follow from the character width and the 16 bytes per row alone, so they are the
    // same for every case here.
    EXPECT_EQ(v.g.HexColumnX(), kHexX);
    EXPECT_EQ(v.g.TextColumnX(), kTextX);
}

// Traced: 25 bytes give 33 / 16 = 2, plus one for the partial row, so 3; 20 bytes give 28 / 16 =
// 1, plus one, so 2; 32 bytes give 40 / 16 = 2 with no partial row to add. A short view's page can
// thus be one more than its rows, as with 25 bytes, so do not take it for the row count.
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
    // The same value as before still asks for a new layout, which is how the test gets the page
    // measured for the new height.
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
    // A thumb position counts rows, while TopIndex() counts bytes: position 2 is byte 2 * 16 = 32.
    v.g.Scroll(G::ScrollRequest::ThumbTrack, 2);
    EXPECT_EQ(v.g.TopIndex(), 32);
    EXPECT_EQ(v.g.verticalBar().value, 2);
    v.g.Scroll(G::ScrollRequest::ThumbTrack, 99);  // never beyond the thumb's last position
    EXPECT_EQ(v.g.TopIndex(), 64);

    // Two rows in a view of ten lines: nothing to scroll, so the bar's range is empty and the bar
    // is off.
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
void PrintTo(const ThumbCase &c, std::ostream *os)
{
    *os << c.name;
}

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
    // The last drawn row starts at most 16 bytes before the end, so the final byte is in it.
    EXPECT_GE(v.g.rowStart(rows - 1) + 16, c.length);
    EXPECT_EQ(v.g.verticalBar().value, c.maximum);

    // Back to the top, then far more pages than any case needs: the longest, 4096 bytes at 160 a
    // page, takes 26. The extra requests must leave the view where it is.
    v.g.Scroll(G::ScrollRequest::ThumbTrack, 0);
    for (int i = 0; i < 100; ++i)
        v.g.Scroll(G::ScrollRequest::PageDown);
    // The last page can start between two rows, so the bar's value has to round up. With 1028
    // bytes and six lines it starts at 1028 - 96 = 932, which is 58 rows and four bytes; rounded
    // down, the thumb would stop at 58, one short of its maximum of 59.
    EXPECT_EQ(v.g.verticalBar().value, c.maximum);
}

// The maximum is the number of rows, a partial one included, less the page, and not below 0. 1028
// bytes make 65 rows, less 6 is 59; 124 bytes make 8, less 7 is 1; 97 bytes make 7, less 6 is 1.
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
    // A full page on would be 96, which leaves one short row on the screen; the view stops at 100
    // - 48 = 52 instead.
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.TopIndex(), 52);  // length - 3 rows, not a multiple of 16
    v.g.Scroll(G::ScrollRequest::PageDown);
    EXPECT_EQ(v.g.TopIndex(), 52);
    ASSERT_EQ(v.g.visibleRowCount(), 3);
    EXPECT_EQ(v.g.rowText(0).offset, "00000034");
    EXPECT_EQ(v.g.rowText(1).offset, "00000044");
    EXPECT_EQ(v.g.rowText(2).offset, "00000054");
    EXPECT_EQ(v.g.rowText(2).text.size(), 16u);         // bytes 84..99, the last of the data
    EXPECT_EQ(v.g.rowText(0).hex.substr(0, 3), "6F ");  // byte 52 = 52 * 7 + 3 mod 256
    EXPECT_EQ(v.g.verticalBar().value, 4);              // the thumb at the bottom

    // A line is 16 bytes from wherever the view stands, so an odd top stays odd: 52 - 16 = 36. It
    // is not brought back to a row boundary.
    v.g.Scroll(G::ScrollRequest::LineUp);
    EXPECT_EQ(v.g.TopIndex(), 36);
    v.g.Scroll(G::ScrollRequest::PageUp);
    EXPECT_EQ(v.g.TopIndex(), 0);  // not below 0
}

TEST(HexViewScroll, LineDownStopsOnceTheLastRowIsOnTheFirstPageOfTheEnd)
{
    View v(100, 3);
    // More requests than the four that can move the view. Line steps keep to multiples of 16, so
    // they end at 64, where Page Down ends at 52.
    for (int i = 0; i < 10; ++i)
        v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.TopIndex(), 64);  // rows 64, 80 and the four bytes from 96
    EXPECT_EQ(v.g.visibleRowCount(), 3);
}

TEST(HexViewScroll, CaretFollowsOnlyWhileKeyMoveFlagIsDown)
{
    View v(4096, 10);
    // Byte 20 is in row 1, column 4. With the flag at 0 a line down adds 16 to the caret as well
    // as to the top, so its row on the screen stays 1.
    v.clickHigh(20);
    v.g.setKeyMoveFlag(0);
    v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.CaretIndex(), 36);  // same place on the screen
    EXPECT_EQ(v.g.CaretY(), 1 * kLh);
    // With the flag at 1 a scroll moves the view alone: the top goes from 16 to 16 + 160 = 176 and
    // the caret's byte is left behind.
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
    // The first four steps move the view by 16 each, the fifth finds it at its end. The caret goes
    // 47, 63, 79, 95 and then, since 111 is no byte of the data, stops at the last byte, giving up
    // its column.
    for (int i = 0; i < 5; ++i)
        v.g.Scroll(G::ScrollRequest::LineDown);
    EXPECT_EQ(v.g.TopIndex(), 64);
    EXPECT_EQ(v.g.CaretIndex(), 99);  // 47 + 64 would be past the end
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

    // A click on the offsets of row 3. The caret then covers all eight digits instead of one cell.
    v.g.LeftButtonDown(5, 3 * kLh + 2, false);
    v.g.ClickedNoDrag();
    EXPECT_EQ(v.g.caret().shape, G::CaretShape::Address);
    EXPECT_EQ(v.g.caretWidth(), 8 * kCw);
    EXPECT_EQ(v.g.CaretY(), 3 * kLh);

    // Byte 37 is row 2, column 5; in the text column one step to the right is a whole byte, so the
    // caret is expected at column 6.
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
    // At 0 the flag would let the caret follow the scroll, and it would not leave the view.
    v.g.setKeyMoveFlag(1);
    v.g.Scroll(G::ScrollRequest::LineDown);
    // The caret is on byte 6 and the view starts at 16, so its row is -1. The row must be rounded
    // down: C++ division gives (6 - 16) / 16 = 0, which would place the caret on the first visible
    // row.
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
    // This and the next line give the view a selection and a top other than 0, so that the checks
    // below have something to find reset.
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
    // The new data asked for a layout; the caret's position in pixels is checked only after it has
    // been measured.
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
    // The first line has 9 + 48 + 16 = 73 characters and a line break, so the second starts at 74.
    // Nine characters of offset, two bytes of three characters and one digit more give 74 + 16 =
    // 90.
    EXPECT_EQ(offset, int(line + 9 + 3 * 2 + 1));
    // The caret is on the low nibble, so the character before it is the high one; together they
    // must be the two digits of byte 18.
    EXPECT_EQ(text.substr(size_t(offset) - 1, 2), v.g.rowText(1).hex.substr(6, 2));
}

struct TextPlaceCase {
    const char *name;
    int offset;
    // False for offsets outside the text; line and column are then not checked.
    bool inside;
    int line, column;
};
void PrintTo(const TextPlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class HexViewTextPlace : public ::testing::TestWithParam<TextPlaceCase> {};

// Places in the text an assistive reader gets: three lines of 73, 73 and 65 characters for 40 bytes.
TEST_P(HexViewTextPlace, OffsetToLineAndColumnAndBack)
{
    const TextPlaceCase &c = GetParam();
    View v(40, 10);
    const std::string text = v.g.visibleText();
    // A line is nine characters of offset, 48 of hex and its text: 73 for a whole row and 57 + 8 =
    // 65 for the last one. With the two line breaks that makes 213, so 212 is the last valid
    // offset.
    ASSERT_EQ(text.size(), 73u + 1 + 73 + 1 + 65);
    // Values that no case expects, so an output left unset fails the test.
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
    // The way back is not the full reverse: a line break has a place, column 73 here, but asking
    // for the offset of that place gives -1.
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
    EXPECT_EQ(v.g.textOffsetAt(3, 0), -1);  // below the last row
    EXPECT_EQ(v.g.textOffsetAt(-1, 0), -1);
    EXPECT_EQ(v.g.textOffsetAt(1, -1), -1);
    // 74 characters come before the second line, so column 5 of it is 74 + 5.
    EXPECT_EQ(v.g.textOffsetAt(1, 5), 79);
}

// ---- Randomized ------------------------------------------------------------------------------

// Random keys, clicks, scroll requests, resizes and layout changes on lengths around the row size
// and the largest packets. Bounded: a fixed number of steps per length, a fixed seed.
TEST(HexViewRandom, InvariantsHoldUnderRandomInput)
{
    // Eleven entries; the pick that chooses a key below has to be kept to their indexes, 0 to 10.
    const int keys[] = {G::VkDown, G::VkUp,  G::VkLeft,   G::VkRight, G::VkNext, G::VkPrior,
                        G::VkHome, G::VkEnd, G::VkReturn, G::VkTab,   'A'};
    // The generator's numbers are fixed by the C++ standard, but the distribution's are not, nor
    // is the order in which a call's arguments draw them. A reported step therefore repeats with
    // the same build, and may differ under another compiler or library.
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // No data, one byte, a row less one, a row, a row and one, then long data. A view is made anew
    // for each length, while the generator runs on.
    for (int length : {0, 1, 15, 16, 17, 4096, 65535}) {
        const std::vector<uint8_t> bytes = pattern(length);
        G g;
        g.SetBytesPerRow(16);
        g.setClientSize(600, 200);
        g.SetData(bytes.data(), length);
        for (int step = 0; step < 4000; ++step) {
            // Measured before the step's input, as a widget would do before using the view. The
            // character sizes are drawn too, from 1 up, so no size is zero.
            if (g.layoutNeeded())
                g.MeasureLayout(pick(1, 12), pick(1, 30));
            g.setKeyMoveFlag(pick(0, 1));
            switch (pick(0, 9)) {
            case 0:
            case 1:
            // Three of the ten numbers lead here, so keys are the most frequent input; Ctrl is
            // down in a quarter of them.
            case 2: g.KeyDown(keys[pick(0, 10)], pick(0, 1), pick(0, 3) == 0); break;
            case 3:
                // Points left of, above and beyond the view are meant to come up, as they do when
                // the mouse leaves a window.
                g.LeftButtonDown(pick(-20, 900), pick(-20, 600), pick(0, 1));
                pick(0, 1) ? g.DragStarted() : g.ClickedNoDrag();
                // Moves are sent after a plain click too, where no drag is under way.
                for (int moves = pick(0, 3); moves > 0; --moves)
                    g.DragTo(pick(-40, 900), pick(-40, 600));
                break;
            case 4:
            // Positions run from below 0 to past the last row even at one byte per row, when 65535
            // bytes make 65535 rows.
            case 5: g.Scroll(G::ScrollRequest(pick(0, 8)), pick(-10, 70000)); break;
            case 6: g.setClientSize(pick(0, 900), pick(0, 600)); break;
            case 7:
                // About one step in a hundred, so that most steps run on a measured layout. The
                // values include -1 and 0, which is why the checks ask the view for BytesPerRow()
                // instead of using the number passed.
                if (pick(0, 9) == 0)
                    g.SetBytesPerRow(pick(-1, 40));
                break;
            // Either end may be -1 or past the data, and the start may lie after the end.
            case 8: g.SetSel(pick(-1, length + 5), pick(-1, length + 5)); break;
            case 9: pick(0, 1) ? g.FocusIn() : g.FocusOut(); break;
            }
            ASSERT_GE(g.TopIndex(), 0) << "length " << length << " step " << step;
            // Without data there is no byte for the caret or the top to be on, so only the top's
            // lower limit is checked.
            if (length > 0) {
                ASSERT_GE(g.CaretIndex(), 0) << "length " << length << " step " << step;
                ASSERT_LT(g.CaretIndex(), length) << "length " << length << " step " << step;
                ASSERT_LT(g.TopIndex(), length) << "length " << length << " step " << step;
            }
            // Rows and their texts depend on the layout; they are checked in a later step, once it
            // has been measured.
            if (g.layoutNeeded())
                continue;
            const int rows = g.visibleRowCount();
            const int bpr = g.BytesPerRow();
            for (int r = 0; r < rows; ++r) {
                const int32_t start = g.rowStart(r);
                ASSERT_LT(start, length);
                const G::RowText row = g.rowText(r);
                // The bytes this row really has: with 17 bytes, 16 per row and the top at 0, the
                // second row has one.
                const size_t n = size_t(std::min(bpr, length - start));
                ASSERT_EQ(row.text.size(), n) << "length " << length << " step " << step << " row " << r;
                ASSERT_EQ(row.hex.size(), size_t(3 * bpr));
                // After the row's own bytes only pads may follow. In a full row the search starts
                // at the string's end and finds nothing.
                ASSERT_EQ(row.hex.find_first_not_of(' ', 3 * n), std::string::npos);
            }
        }
    }
}

}  // namespace
