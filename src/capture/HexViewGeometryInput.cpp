// The hex view's input: the selection, caret moves by key, clicks, focus. Layout, rows, scrolling
// and the hit test are in HexViewGeometry.cpp.
#include "capture/HexViewGeometry.h"

#include <algorithm>

#include "capture/HexViewMath.h"

using hexview::floorDiv;
using hexview::toInt;

// Selection -------------------------------------------------------------------------------------

void HexViewGeometry::SetSel(int32_t start, int32_t end)
{
    destroyCaret();
    selStart_ = start;
    selEnd_ = end;
    redraw_ = true;
    createCaret();
    placeCaret(caretX_, caretY_);
    showCaret();
}

void HexViewGeometry::clearSel()
{
    SetSel(-1, -1);
}

void HexViewGeometry::mark()
{
    if (!hasSelection())
        selStart_ = caretIndex_;
}

bool HexViewGeometry::selectionRange(int32_t &lo, int32_t &hi) const
{
    if (selStart_ < 0 || selEnd_ < 0)
        return false;
    lo = std::clamp(std::min(selStart_, selEnd_), 0, length_);
    hi = std::clamp(std::max(selStart_, selEnd_), 0, length_);
    return lo < hi;
}

// Keys and the mouse ----------------------------------------------------------------------------

void HexViewGeometry::Move(int dx, int dy)
{
    caretShownByLastMove_ = false;
    if (!hasData())
        return;
    const int64_t rowStep = int64_t(dy) * bytesPerRow_;
    int64_t caret = caretIndex_;
    switch (editMode_) {
    case Address: return;
    case Text: caret += dx + rowStep; break;
    case HighNibble:
        if (dx != 0) {
            editMode_ = LowNibble;
            if (dx == -1)
                caret -= 1;
        }
        caret += rowStep;
        break;
    case LowNibble:
        if (dx != 0) {
            editMode_ = HighNibble;
            if (dx == +1)
                caret += 1;
        }
        caret += rowStep;
        break;
    }
    if (caret < 0)
        caret = 0;
    if (caret >= length_)
        caret -= rowStep + dx;
    caretIndex_ = int32_t(std::clamp<int64_t>(caret, 0, length_ - 1));

    keyMoveFlag_ = 1;
    if (caretIndex_ < topIndex_)
        Scroll(ScrollRequest::LineUp);
    if (caretIndex_ >= int64_t(topIndex_) + int64_t(linesPerPage_) * bytesPerRow_)
        Scroll(ScrollRequest::LineDown);
    keyMoveFlag_ = 0;
    caretShownByLastMove_ = RepositionCaret();
}

void HexViewGeometry::LeftButtonDown(int x, int y, bool shift)
{
    dragAnchor_ = -1;
    if (!hasData())
        return;
    if (shift)
        selStart_ = caretIndex_;
    int column = 0, row = 0;
    if (HitTest(x, y, &column, &row)) {
        caretX_ = toInt(int64_t(column) * charWidth_);
        caretY_ = toInt(int64_t(row) * lineHeight_);
        createCaret();
        placeCaret(caretX_, caretY_);
        if (shift) {
            selEnd_ = caretIndex_ + plusOne();
            redraw_ = true;
        }
    }
    // With Shift there is a selection now, so the caret stays hidden until the next key; without
    // it the widget calls DragStarted or ClickedNoDrag once it knows whether the user drags.
}

void HexViewGeometry::DragStarted()
{
    if (!hasData())
        return;
    dragAnchor_ = caretIndex_;
    selStart_ = selEnd_ = caretIndex_;
    redraw_ = true;
}

// A drag selects from the pressed byte to the byte under the mouse, both included, in whichever
// direction. Above or below the rows the view scrolls a line towards the mouse on every move.
void HexViewGeometry::DragTo(int x, int y)
{
    if (!hasData() || dragAnchor_ < 0 || charWidth_ <= 0 || lineHeight_ <= 0)
        return;
    keyMoveFlag_ = 1;  // the view scrolls under the caret, which then goes to the mouse
    if (y < 0) {
        Scroll(ScrollRequest::LineUp);
        y = 0;
    }
    const int rows = visibleRowCount();
    if (rows > 0 && y >= rows * lineHeight_) {
        Scroll(ScrollRequest::LineDown);
        y = (visibleRowCount() - 1) * lineHeight_;
    }
    keyMoveFlag_ = 0;
    // Over the offset column or past the text the nearest byte column counts.
    x = std::clamp(x, hexColumnX_, textColumnX_ + (bytesPerRow_ - 1) * charWidth_);
    if (!HitTest(x, y))
        caretIndex_ = length_ - 1;  // past the data on the last row
    if (caretIndex_ >= dragAnchor_) {
        selStart_ = dragAnchor_;
        selEnd_ = caretIndex_ + 1;
    } else {
        selStart_ = dragAnchor_ + 1;
        selEnd_ = caretIndex_;
    }
    redraw_ = true;
    if (!caret_.exists)
        createCaret();
    RepositionCaret();
}

void HexViewGeometry::ClickedNoDrag()
{
    if (!hasData())
        return;
    const bool had = hasSelection();
    selStart_ = selEnd_ = -1;
    if (had)
        redraw_ = true;
    showCaret();
}

void HexViewGeometry::FocusIn()
{
    if (!hasData() || hasSelection())
        return;
    createCaret();
    placeCaret(caretX_, caretY_);
    showCaret();
}

void HexViewGeometry::FocusOut()
{
    destroyCaret();
}

// Every key starts so: with Shift it marks where a selection begins, without it clears one.
void HexViewGeometry::beginKey(bool shift)
{
    caretShownByLastMove_ = false;
    if (shift)
        mark();
    else
        clearSel();
}

// With Shift the selection ends at the caret, through the caret's byte when the key went on.
void HexViewGeometry::endKey(bool shift, bool forward)
{
    if (!shift)
        return;
    selEnd_ = caretIndex_ + (forward ? plusOne() : 0);
    redraw_ = true;
}

// The caret's column on the last row of the data.
int64_t HexViewGeometry::lastRowOfCaret() const
{
    return caretIndex_ + (int64_t(length_) - 1 - caretIndex_) / bytesPerRow_ * bytesPerRow_;
}

// One step per press, with Shift or without: Shift only extends the selection to the caret.
bool HexViewGeometry::moveKey(int dx, int dy, bool shift, bool plusOneEnd)
{
    beginKey(shift);
    Move(dx, dy);
    endKey(shift, plusOneEnd);
    return caretShownByLastMove_;
}

// Scrolls the least that brings the caret's row onto the page, keeping the rows' alignment; tells
// whether the caret is then shown.
bool HexViewGeometry::scrollCaretIntoView()
{
    const int64_t page = int64_t(linesPerPage_) * bytesPerRow_;
    if (caretIndex_ < topIndex_) {
        const int64_t rows = (int64_t(topIndex_) - caretIndex_ + bytesPerRow_ - 1) / bytesPerRow_;
        topIndex_ = int32_t(std::max<int64_t>(0, topIndex_ - rows * bytesPerRow_));
        redraw_ = true;
    } else if (caretIndex_ >= topIndex_ + page) {
        const int64_t rows = (int64_t(caretIndex_) - topIndex_ - page) / bytesPerRow_ + 1;
        topIndex_ = int32_t(topIndex_ + rows * bytesPerRow_);
        redraw_ = true;
    }
    return RepositionCaret();
}

// Page keys move the caret a page and the view with it, so the caret keeps its row on the screen,
// as text views do. Where less than a page is left, the view shows the first or last rows and
// the caret goes to the first or last row, in its column. (Leaving the caret behind made it pull
// the view back a line after every page: the last rows could never be reached.)
bool HexViewGeometry::pageKey(int direction, bool shift)
{
    beginKey(shift);
    if (!hasData())
        return false;
    const int64_t page = int64_t(linesPerPage_) * bytesPerRow_;
    int64_t target = caretIndex_ + direction * page;
    if (target >= length_)
        target = lastRowOfCaret();
    if (target < 0)
        target = caretIndex_ % bytesPerRow_;
    keyMoveFlag_ = 1;
    Scroll(direction > 0 ? ScrollRequest::PageDown : ScrollRequest::PageUp);
    keyMoveFlag_ = 0;
    caretIndex_ = int32_t(target);
    caretShownByLastMove_ = scrollCaretIntoView();
    endKey(shift, direction > 0);
    return caretShownByLastMove_;
}

// Home and End go to the first and last byte of the caret's row on the screen (its first and last
// nibble in the hex column), with Ctrl to the first and last byte of the data; the view follows.
// With Shift the selection runs from where it was marked to the caret, through the caret's byte
// going forward. In the offset column only Ctrl moves, from row to row.
bool HexViewGeometry::homeEndKey(bool end, bool shift, bool ctrl)
{
    beginKey(shift);
    if (!hasData())
        return false;
    int64_t target = caretIndex_;
    if (ctrl) {
        target = end ? length_ - 1 : 0;
        if (end && editMode_ == Address)
            target = lastRowOfCaret();
    } else if (editMode_ != Address) {
        const int64_t rel = int64_t(caretIndex_) - topIndex_;
        const int64_t start = topIndex_ + floorDiv(rel, bytesPerRow_) * bytesPerRow_;
        target = end ? start + bytesPerRow_ - 1 : start;
    }
    caretIndex_ = int32_t(std::clamp<int64_t>(target, 0, length_ - 1));
    if (editMode_ == HighNibble || editMode_ == LowNibble)
        editMode_ = end ? LowNibble : HighNibble;
    caretShownByLastMove_ = scrollCaretIntoView();
    endKey(shift, end);
    return caretShownByLastMove_;
}

HexViewGeometry::KeyResult HexViewGeometry::KeyDown(int key, bool shift, bool ctrl)
{
    bool shown = true;
    switch (key) {
    case VkDown: shown = moveKey(0, +1, shift, true); break;
    case VkUp: shown = moveKey(0, -1, shift, false); break;
    case VkLeft: shown = moveKey(-1, 0, shift, false); break;
    case VkRight: shown = moveKey(+1, 0, shift, true); break;
    case VkNext: shown = pageKey(+1, shift); break;
    case VkPrior: shown = pageKey(-1, shift); break;
    case VkHome: homeEndKey(false, shift, ctrl); return KeyResult::Consumed;
    case VkEnd: shown = homeEndKey(true, shift, ctrl); break;
    default: return key >= 12 && key <= 29 ? KeyResult::Default : KeyResult::Consumed;
    }
    return shown ? KeyResult::Consumed : KeyResult::Default;
}
