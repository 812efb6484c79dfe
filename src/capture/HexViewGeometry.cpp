// The hex view's data, layout, rows, caret placement, scrolling and hit test. Keys, clicks and the
// selection are in HexViewGeometryInput.cpp.
#include "capture/HexViewGeometry.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "capture/HexViewMath.h"

using hexview::floorDiv;
using hexview::toInt;

namespace {

const char kDigits[] = "0123456789ABCDEF";

}  // namespace

// Data ------------------------------------------------------------------------------------------

void HexViewGeometry::SetData(const uint8_t *bytes, int32_t length)
{
    if (bytes && length > 0)
        data_.assign(bytes, bytes + length);
    else
        data_.clear();
    length_ = int32_t(data_.size());
    // The selection goes; a caret the view already has stays, and moves to byte 0 below once the
    // new layout is measured rather than staying where the old data had it.
    selStart_ = selEnd_ = -1;
    dragAnchor_ = -1;
    caretIndex_ = 0;
    caretX_ = caretY_ = 0;
    topIndex_ = 0;
    editMode_ = HighNibble;
    layoutDirty_ = true;
    if (caret_.exists) {
        caret_.shape = CaretShape::Cell;
        caret_.shown = false;
    }
    redraw_ = true;
}

void HexViewGeometry::SetBytesPerRow(int32_t n)
{
    if (n < 1)
        return;
    bytesPerRow_ = n;
    layoutDirty_ = true;
}

// Layout ----------------------------------------------------------------------------------------

void HexViewGeometry::setClientSize(int width, int height)
{
    clientWidth_ = std::max(0, width);
    clientHeight_ = std::max(0, height);
}

void HexViewGeometry::MeasureLayout(int charWidth, int lineHeight)
{
    if (!hasData())
        return;
    charWidth_ = std::max(1, charWidth);
    lineHeight_ = std::max(1, lineHeight);
    hexColumnX_ = 9 * charWidth_;
    textColumnX_ = toInt(int64_t(9) * charWidth_ + int64_t(bytesPerRow_) * 3 * charWidth_);

    int64_t lines = clientHeight_ / lineHeight_;
    if (int64_t(bytesPerRow_) * lines > length_)
        lines = (int64_t(length_) + bytesPerRow_ / 2) / bytesPerRow_ + (length_ % bytesPerRow_ ? 1 : 0);
    // A view lower than one line still pages by one line: with 0 every scroll test below passes
    // and line down would walk TopIndex off the end of the data.
    linesPerPage_ = toInt(std::max<int64_t>(1, lines));
    layoutDirty_ = false;
    RepositionCaret();
}

int32_t HexViewGeometry::maxThumbPosition() const
{
    // One step per row, the partial last row included: the thumb at the bottom shows it.
    const int64_t rows = (int64_t(length_) + bytesPerRow_ - 1) / bytesPerRow_;
    return int32_t(std::max<int64_t>(0, rows - linesPerPage_));
}

HexViewGeometry::VerticalBar HexViewGeometry::verticalBar() const
{
    VerticalBar bar;
    if (!hasData())
        return bar;
    bar.maximum = maxThumbPosition();
    bar.pageStep = linesPerPage_;
    // Rounded up: Page Down's last page starts between two rows and shows the last one, so its
    // thumb belongs at the bottom.
    bar.value = int(std::min<int64_t>((int64_t(topIndex_) + bytesPerRow_ - 1) / bytesPerRow_, bar.maximum));
    bar.enabled = bar.maximum > 0;
    return bar;
}

// Rows ------------------------------------------------------------------------------------------

int HexViewGeometry::visibleRowCount() const
{
    if (!hasData() || lineHeight_ <= 0 || topIndex_ >= length_)
        return 0;
    const int64_t whole = clientHeight_ / lineHeight_;
    const int64_t withData = (int64_t(length_) - topIndex_ + bytesPerRow_ - 1) / bytesPerRow_;
    return toInt(std::min(whole, withData));
}

void HexViewGeometry::rowText(int row, RowText &out) const
{
    const int64_t start = int64_t(topIndex_) + int64_t(row) * bytesPerRow_;
    char offset[24];
    std::snprintf(offset, sizeof offset, "%08lX", static_cast<unsigned long>(std::max<int64_t>(0, start)));
    out.offset.assign(offset);
    out.hex.assign(size_t(bytesPerRow_) * 3, ' ');
    out.text.clear();
    for (int32_t i = 0; i < bytesPerRow_; ++i) {
        const int64_t index = start + i;
        if (index < 0 || index >= length_)
            continue;
        const uint8_t b = data_[size_t(index)];
        out.hex[size_t(i) * 3] = kDigits[b >> 4];
        out.hex[size_t(i) * 3 + 1] = kDigits[b & 0x0F];
        out.text.push_back(b >= 0x20 && b <= 0x7E ? char(b) : '.');
    }
}

HexViewGeometry::RowText HexViewGeometry::rowText(int row) const
{
    RowText out;
    rowText(row, out);
    return out;
}

std::string HexViewGeometry::visibleText() const
{
    std::string all;
    RowText row;
    const int rows = visibleRowCount();
    for (int r = 0; r < rows; ++r) {
        rowText(r, row);
        if (r)
            all += '\n';
        all += row.offset;
        all += ' ';
        all += row.hex;
        all += row.text;
    }
    return all;
}

int64_t HexViewGeometry::lineLength(int row) const
{
    const int64_t start = int64_t(topIndex_) + int64_t(row) * bytesPerRow_;
    return 9 + 3 * int64_t(bytesPerRow_) + std::clamp<int64_t>(length_ - start, 0, bytesPerRow_);
}

bool HexViewGeometry::textPosition(int offset, int &line, int &column) const
{
    if (offset < 0)
        return false;
    const int rows = visibleRowCount();
    int64_t rest = offset;
    for (int r = 0; r < rows; ++r) {
        // A line's end counts as its last place, except on the last line, which has none.
        const int64_t places = lineLength(r) + (r + 1 < rows ? 1 : 0);
        if (rest < places) {
            line = r;
            column = int(rest);
            return true;
        }
        rest -= places;
    }
    return false;
}

int HexViewGeometry::textOffsetAt(int line, int column) const
{
    if (line < 0 || line >= visibleRowCount() || column < 0 || column >= lineLength(line))
        return -1;
    int64_t offset = column;
    for (int r = 0; r < line; ++r)
        offset += lineLength(r) + 1;
    return toInt(offset);
}

int HexViewGeometry::textOffsetOfCaret() const
{
    const int rows = visibleRowCount();
    const int64_t rel = int64_t(caretIndex_) - topIndex_;
    const int64_t row = floorDiv(rel, bytesPerRow_);
    if (rows == 0 || row < 0 || row >= rows)
        return -1;
    const int64_t column = rel - row * bytesPerRow_;
    int64_t offset = 0;
    for (int r = 0; r < row; ++r)
        offset += lineLength(r) + 1;
    switch (editMode_) {
    case Address: break;
    case Text: offset += 9 + 3 * int64_t(bytesPerRow_) + column; break;
    case HighNibble: offset += 9 + 3 * column; break;
    case LowNibble: offset += 9 + 3 * column + 1; break;
    }
    return toInt(offset);
}

// Caret -----------------------------------------------------------------------------------------

void HexViewGeometry::createCaret()
{
    // The shape follows the caret's column. (Judging it by CaretX == 0 instead would give a fresh
    // view, whose caret is on the high nibble of byte 0, an eight-character block.)
    caret_ = Caret{};
    caret_.exists = true;
    caret_.shape = editMode_ == Address ? CaretShape::Address : CaretShape::Cell;
}

bool HexViewGeometry::RepositionCaret()
{
    if (!hasData() || charWidth_ <= 0)
        return false;
    const int64_t rel = int64_t(caretIndex_) - topIndex_;
    const int64_t row = floorDiv(rel, bytesPerRow_);
    const int64_t column = rel - row * bytesPerRow_;
    int64_t x = 0;
    switch (editMode_) {
    case Address: x = 0; break;
    case Text: x = textColumnX_ + column * charWidth_; break;
    case HighNibble: x = hexColumnX_ + 3 * column * charWidth_; break;
    case LowNibble: x = hexColumnX_ + (3 * column + 1) * charWidth_; break;
    }
    caretX_ = toInt(x);
    caretY_ = toInt(row * lineHeight_);
    const bool inside = caretX_ >= 0 && caretX_ < clientWidth_ && caretY_ >= 0 && caretY_ < clientHeight_;
    if (caret_.exists) {
        caret_.shape = editMode_ == Address ? CaretShape::Address : CaretShape::Cell;
        placeCaret(caretX_, caretY_);
        // A caret whose byte has scrolled out of view is hidden, not left over another byte.
        if (inside)
            showCaret();
        else
            caret_.shown = false;
    }
    return inside;
}

void HexViewGeometry::clampCaret()
{
    if (hasData())
        caretIndex_ = std::clamp(caretIndex_, 0, length_ - 1);
}

bool HexViewGeometry::takeRedraw()
{
    const bool r = redraw_;
    redraw_ = false;
    return r;
}

// Scrolling -------------------------------------------------------------------------------------

void HexViewGeometry::lineUp()
{
    if (topIndex_ > 0) {
        topIndex_ = std::max(0, topIndex_ - bytesPerRow_);
        redraw_ = true;
    }
}

void HexViewGeometry::lineDown()
{
    if (topIndex_ < int64_t(length_) - int64_t(bytesPerRow_) * linesPerPage_) {
        topIndex_ += bytesPerRow_;
        redraw_ = true;
    }
}

void HexViewGeometry::Scroll(ScrollRequest request, int thumbPosition)
{
    if (!hasData())
        return;
    const int32_t before = topIndex_;
    const int64_t page = int64_t(linesPerPage_) * bytesPerRow_;
    const int64_t lastTop = int64_t(length_) - page;
    switch (request) {
    case ScrollRequest::LineUp: lineUp(); break;
    case ScrollRequest::LineDown: lineDown(); break;
    case ScrollRequest::PageUp:
        if (topIndex_ > 0) {
            topIndex_ = int32_t(std::max<int64_t>(0, topIndex_ - page));
            redraw_ = true;
        }
        break;
    case ScrollRequest::PageDown:
        if (topIndex_ < lastTop) {
            topIndex_ = int32_t(std::min<int64_t>(topIndex_ + page, lastTop));
            redraw_ = true;
        }
        break;
    case ScrollRequest::ThumbTrack:
        topIndex_ = std::clamp(thumbPosition, 0, maxThumbPosition()) * bytesPerRow_;
        redraw_ = true;
        break;
    case ScrollRequest::ThumbPosition:
    case ScrollRequest::Top:
    case ScrollRequest::Bottom:
    case ScrollRequest::EndScroll: break;
    }
    if (keyMoveFlag_ == 0) {
        // The caret keeps its place on the screen, but never leaves the data: scrolling to the
        // last rows would otherwise carry it past the end.
        caretIndex_ = int32_t(std::clamp<int64_t>(int64_t(caretIndex_) + topIndex_ - before, INT32_MIN, INT32_MAX));
        clampCaret();
    }
    RepositionCaret();
}

// Hit test --------------------------------------------------------------------------------------

bool HexViewGeometry::HitTest(int x, int y, int *cellColumn, int *cellRow)
{
    if (!hasData() || charWidth_ <= 0 || lineHeight_ <= 0)
        return false;
    const int64_t row = floorDiv(y, lineHeight_);
    if (row < 0 || row > linesPerPage_)
        return false;
    int64_t column = floorDiv(int64_t(x) + charWidth_, charWidth_);
    const int64_t rowFirst = int64_t(topIndex_) + row * bytesPerRow_;
    const int64_t hexEnd = 9 + 3 * int64_t(bytesPerRow_);
    int64_t index = 0;
    EditMode mode = Address;
    if (column <= 8) {
        index = rowFirst;
        mode = Address;
        column = 0;
    } else if (column < hexEnd) {
        if (column % 3 != 0)
            column -= 1;
        index = rowFirst + (column - 9) / 3;
        mode = column % 3 == 0 ? HighNibble : LowNibble;
    } else if (column <= 9 + 4 * int64_t(bytesPerRow_)) {
        // Cells count from 1 here: character k of the row is cell hexEnd + 1 + k. The blank
        // before the text column (cell hexEnd) gives the row's first character.
        const int64_t k = std::max<int64_t>(0, column - hexEnd - 1);
        index = rowFirst + k;
        column = hexEnd + k;  // where the character's caret stands
        mode = Text;
    } else {
        return false;
    }
    // A point on a cell with no byte behind it (a row or pad past the end, the character after
    // the last one) is a miss: the caret must stay on a byte of the data.
    if (index >= length_)
        return false;
    caretIndex_ = int32_t(index);
    editMode_ = mode;
    if (cellColumn)
        *cellColumn = toInt(column);
    if (cellRow)
        *cellRow = toInt(row);
    return true;
}
