// Everything of the hex view that is arithmetic, without a widget: the shown bytes, which rows are
// visible and what they read, where the caret is and how keys, clicks and scroll requests move it.
// The widget measures its font, feeds the numbers in, paints what this class says and turns the
// effects it reports (redraw, caret changes, scroll bar) into Qt calls. User-interface thread only.
//
// Invariants kept here, whatever the input: TopIndex >= 0 and below the length when there is data;
// CaretIndex in [0, length) whenever length > 0; a row text never reads past the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HexViewGeometry {
public:
    enum EditMode : int { Address = 0, Text = 1, HighNibble = 2, LowNibble = 3 };
    enum class CaretShape { Address, Cell };  // 8 characters wide (covers an offset), or one
    enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, ThumbTrack, ThumbPosition, Top, Bottom, EndScroll };
    enum class KeyResult { Consumed, Default };  // Default: the key also goes to the base control

    // Key codes as the keyboard reports them on the platform the view was first written for; the
    // widget maps its own key codes onto these. Codes 12 to 29 are left to normal handling.
    enum Key : int {
        VkBack = 8,
        VkTab = 9,
        VkClear = 12,
        VkReturn = 13,
        VkShift = 16,
        VkControl = 17,
        VkMenu = 18,
        VkPause = 19,
        VkCapital = 20,
        VkKana = 21,
        VkJunja = 23,
        VkFinal = 24,
        VkKanji = 25,
        VkEscape = 27,
        VkConvert = 28,
        VkNonConvert = 29,
        VkSpace = 32,
        VkPrior = 33,
        VkNext = 34,
        VkEnd = 35,
        VkHome = 36,
        VkLeft = 37,
        VkUp = 38,
        VkRight = 39,
        VkDown = 40,
        VkDelete = 46,
        VkOther = 255,
    };

    struct Caret {
        bool exists = false;
        bool shown = false;
        CaretShape shape = CaretShape::Cell;
        int x = 0, y = 0;
    };

    // The vertical bar in the terms of a Qt scroll bar: value runs from 0 to maximum.
    struct VerticalBar {
        int maximum = 0;
        int pageStep = 1;
        int value = 0;
        bool enabled = false;  // disabled, not hidden, when nothing can scroll
    };

    struct RowText {
        std::string offset;  // "%08lX" of the row's first byte index
        std::string hex;     // "XX " per byte, three blanks where the data has ended
        std::string text;    // the bytes as printable C-locale characters, else '.'; not padded
    };

    HexViewGeometry() = default;

    // Data -------------------------------------------------------------------------------------
    // Keeps a private copy; resets position, caret, selection and mode; layout measured again.
    void SetData(const uint8_t *bytes, int32_t length);
    // Values below 1 are ignored: they would divide by zero everywhere below.
    void SetBytesPerRow(int32_t n);
    // Stores the range, redraws, and creates and shows the caret at (CaretX, CaretY).
    void SetSel(int32_t start, int32_t end);

    bool hasData() const { return length_ > 0; }
    int32_t length() const { return length_; }
    const uint8_t *data() const { return data_.data(); }

    // Layout -----------------------------------------------------------------------------------
    void setClientSize(int width, int height);  // on every resize; does not measure the layout
    bool layoutNeeded() const { return layoutDirty_ && hasData(); }
    // Takes the font's numbers and computes columns, page size and scroll bar; clears LayoutDirty.
    void MeasureLayout(int charWidth, int lineHeight);
    VerticalBar verticalBar() const;

    // Rows -------------------------------------------------------------------------------------
    // Rows drawn at the current client height: whole rows only, from TopIndex, up to the data's end.
    int visibleRowCount() const;
    int32_t rowStart(int row) const { return topIndex_ + row * bytesPerRow_; }
    void rowText(int row, RowText &out) const;
    RowText rowText(int row) const;
    // The visible rows joined, one line each ("offset hex text"), as an assistive reader gets them.
    std::string visibleText() const;
    // Where a byte's hex digits and text character stand in a line of visibleText, -1 if not shown.
    int textOffsetOfCaret() const;
    // Line and column of a place in visibleText (a line's end is its last column); false outside.
    bool textPosition(int offset, int &line, int &column) const;
    // The place of a character of visibleText, -1 where the lines have none.
    int textOffsetAt(int line, int column) const;

    // Selection [lo, hi) as drawn: empty when there is none.
    bool selectionRange(int32_t &lo, int32_t &hi) const;
    bool hasSelection() const { return selStart_ != -1; }

    // Input ------------------------------------------------------------------------------------
    void Scroll(ScrollRequest request, int thumbPosition = 0);
    void Move(int dx, int dy);
    // Sets CaretIndex and EditMode on a hit; returns false on a miss. cellColumn/cellRow: the cell.
    bool HitTest(int x, int y, int *cellColumn = nullptr, int *cellRow = nullptr);
    KeyResult KeyDown(int key, bool shift, bool ctrl);
    // Left button down up to the drag decision; then one of the two below.
    void LeftButtonDown(int x, int y, bool shift);
    void DragStarted();         // the user drags from the press point: an empty selection there
    void DragTo(int x, int y);  // the mouse moved on with the button held: select up to it
    void ClickedNoDrag();       // released without dragging: clear the selection, show the caret
    void FocusIn();
    void FocusOut();

    // Caret ------------------------------------------------------------------------------------
    const Caret &caret() const { return caret_; }
    int caretWidth() const { return caret_.shape == CaretShape::Address ? 8 * charWidth_ : charWidth_; }
    int caretHeight() const { return lineHeight_; }

    // Effects for the widget: true once after something changed what must be painted.
    bool takeRedraw();

    // The model's fields ---------------------------------------------------------------------
    int32_t TopIndex() const { return topIndex_; }
    int32_t CaretIndex() const { return caretIndex_; }
    EditMode editMode() const { return editMode_; }
    int32_t SelStart() const { return selStart_; }
    int32_t SelEnd() const { return selEnd_; }
    int32_t BytesPerRow() const { return bytesPerRow_; }
    int32_t LinesPerPage() const { return linesPerPage_; }
    int KeyMoveFlag() const { return keyMoveFlag_; }
    void setKeyMoveFlag(int flag) { keyMoveFlag_ = flag ? 1 : 0; }
    bool LayoutDirty() const { return layoutDirty_; }
    int CharWidth() const { return charWidth_; }
    int LineHeight() const { return lineHeight_; }
    int HexColumnX() const { return hexColumnX_; }
    int TextColumnX() const { return textColumnX_; }
    int CaretX() const { return caretX_; }
    int CaretY() const { return caretY_; }

private:
    bool RepositionCaret();
    int64_t lineLength(int row) const;  // characters of a visible row's line, its end not counted
    void createCaret();
    void placeCaret(int x, int y) { caret_.x = x, caret_.y = y; }
    void showCaret() { caret_.shown = caret_.exists; }
    void destroyCaret() { caret_ = Caret{}; }
    void clearSel();
    void mark();
    int32_t plusOne() const { return editMode_ == HighNibble || editMode_ == LowNibble ? 1 : 0; }
    void lineUp();
    void lineDown();
    int32_t maxThumbPosition() const;
    void clampCaret();
    void beginKey(bool shift);
    void endKey(bool shift, bool forward);
    int64_t lastRowOfCaret() const;
    bool moveKey(int dx, int dy, bool shift, bool plusOneEnd);
    bool scrollCaretIntoView();
    bool pageKey(int direction, bool shift);
    bool homeEndKey(bool end, bool shift, bool ctrl);

    std::vector<uint8_t> data_;
    int32_t length_ = 0;
    int32_t topIndex_ = 0;
    int32_t caretIndex_ = 0;
    EditMode editMode_ = Address;
    int32_t selStart_ = -1, selEnd_ = -1;
    int32_t dragAnchor_ = -1;  // the byte a drag started on, -1 while none runs
    int32_t bytesPerRow_ = 8;
    int32_t linesPerPage_ = 1;
    int keyMoveFlag_ = 0;
    bool layoutDirty_ = true;
    int charWidth_ = 0, lineHeight_ = 0;
    int hexColumnX_ = 0, textColumnX_ = 0;
    int caretX_ = 0, caretY_ = 0;
    int clientWidth_ = 0, clientHeight_ = 0;
    bool caretShownByLastMove_ = false;
    bool redraw_ = false;
    Caret caret_;
};
