// The hex view as a widget on the offscreen platform: font and metrics, clicks and keys through
// Qt's events, what it paints, its scroll bar, its keys inside a dialog and its accessible text.
// With NORVALE_HEXVIEW_PNG set to a file name, one test also saves a picture of a packet in the view.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "capture/CHexView.h"
#include "res/ControlIds.h"

namespace {

// Fills byte i with the low eight bits of i * 7 + 3, so byte 0 is 3, byte 36 is 255 and byte 37
// wraps to 6. Since 7 is odd, no value recurs within 256 bytes, and after that the sequence starts
// again.
std::vector<uint8_t> pattern(int n)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[size_t(i)] = uint8_t(i * 7 + 3);
    return bytes;
}

// An IPv4 packet carrying the start of an HTTP request, as the capture page would show it.
std::vector<uint8_t> packet()
{
    const uint8_t header[] = {0x45, 0x00, 0x00, 0x00, 0x1C, 0x46, 0x40, 0x00, 0x40, 0x06, 0x20, 0x24, 0x7F, 0x00,
                              0x00, 0x01, 0x7F, 0x00, 0x00, 0x01, 0xD4, 0x31, 0x00, 0x50, 0x5B, 0x3A, 0x11, 0x02,
                              0x8E, 0x41, 0x77, 0x90, 0x50, 0x18, 0x01, 0xF6, 0xFE, 0x80, 0x00, 0x00};
    const char request[] = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Norvale\r\n"
                           "Accept: */*\r\nConnection: keep-alive\r\n\r\n";
    std::vector<uint8_t> bytes(std::begin(header), std::end(header));
    // The end pointer stops one short of the array's size, which leaves out the literal's
    // terminating zero. 103 bytes of request follow the 40 of header.
    bytes.insert(bytes.end(), request, request + sizeof request - 1);
    // Runs after the insert because it needs the final size. 143 bytes give 0x00 here and 0x8F in
    // the next byte, high byte first.
    bytes[2] = uint8_t(bytes.size() >> 8);  // the header's total length
    bytes[3] = uint8_t(bytes.size());
    return bytes;
}

// Gives each test a new view of 16 bytes per row. A test normally calls show() first, because g(),
// hexDigit() and picture() rest on metrics that exist only once the view has painted. It then
// sends events and reads the result back through g() and caretRect(). Tests about focus or dialogs
// build a second view under their own parent and leave view_ hidden.
class HexViewWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setting belongs to the application, so it also covers the views that some tests
        // create themselves.
        QApplication::setCursorFlashTime(0);  // a steady caret, so pictures show it
        view_ = std::make_unique<CHexView>();
        // The same number serves as object name and as accessible description. The accessibility
        // test reads the description back.
        view_->setObjectName(QString::number(id::packet::kHex));
        view_->setAccessibleDescription(QString::number(id::packet::kHex));
        view_->resize(700, 240);
        // hexDigit() and the expected positions in the tests have 16 written into them, so they
        // hold only with this row length.
        view_->SetBytesPerRow(16);
    }
    void TearDown() override { view_.reset(); }

    // Loads the bytes and brings the view to a state where input and geometry can be tested. The
    // function must return void, since a failing ASSERT leaves it with a plain return, and that
    // ends only this helper, not the calling test.
    void show(const std::vector<uint8_t> &bytes)
    {
        view_->SetData(bytes.data(), int32_t(bytes.size()));
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        // Keyboard focus, and with it the caret, needs an active window. Being exposed on screen
        // is not enough.
        view_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
        view_->viewport()->repaint();  // measures the layout, as the first paint does
        ASSERT_FALSE(view_->layout().layoutNeeded());
    }
    // Refers to the view's live layout, so a call made after an event shows that event's effect.
    const HexViewGeometry &g() const { return view_->layout(); }
    // Centre of one hex digit's cell, in viewport coordinates. A byte takes three cells, two
    // digits and a gap: byte 20, digit 0 is cell 3 * 4 + 0 = 12 of row 1. The row is counted from
    // byte 0, so the point is right only while the view is scrolled to the top.
    QPoint hexDigit(int byte, int digit) const
    {
        const int cw = g().CharWidth(), lh = g().LineHeight();
        return {g().HexColumnX() + (3 * (byte % 16) + digit) * cw + cw / 2, (byte / 16) * lh + lh / 2};
    }
    QImage picture() const
    {
        view_->viewport()->repaint();
        // A fixed format without alpha lets the tests compare pixel colours exactly.
        return view_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<CHexView> view_;
};

TEST_F(HexViewWidget, MeasuresItsMonospacedSixteenPixelFont)
{
    show(pattern(60));
    // QFontInfo describes the font that was really matched, not the one asked for, so a missing
    // font and a silent substitute fail here.
    const QFontInfo info(view_->font());
    EXPECT_EQ(info.family(), QStringLiteral("WenQuanYi Micro Hei Mono"));
    EXPECT_EQ(info.pixelSize(), 16);
    const QFontMetrics fm(view_->font());
    EXPECT_EQ(g().CharWidth(), fm.horizontalAdvance(QStringLiteral("0")));
    EXPECT_EQ(g().CharWidth(), 8);  // half the character height, so the three columns fit the page
    EXPECT_EQ(g().LineHeight(), fm.height());
    // A whole row of every character the view draws is exactly that many cells wide, so columns
    // and carets line up.
    const QFontMetricsF fmf(view_->font());
    const QString chars = QStringLiteral("0123456789ABCDEF .~abcdefghijklmnopqrstuvwxyz{|}GET /index.html");
    // The 63 characters must measure 504 pixels at 8 each. Fractional metrics are used because
    // integer ones could round away a small error that adds up along a row.
    EXPECT_DOUBLE_EQ(fmf.horizontalAdvance(chars), double(chars.size() * g().CharWidth()));
    for (const QChar c : chars)
        EXPECT_DOUBLE_EQ(fmf.horizontalAdvance(QString(c)), double(g().CharWidth())) << c.toLatin1();
}

TEST_F(HexViewWidget, ClickOnTheSecondDigitThenRight)
{
    show(pattern(60));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(5, 1));
    EXPECT_TRUE(view_->hasFocus());
    EXPECT_EQ(g().CaretIndex(), 5);
    EXPECT_EQ(g().editMode(), HexViewGeometry::LowNibble);
    // From the low nibble, one step right crosses to the high nibble of the next byte.
    QTest::keyClick(view_.get(), Qt::Key_Right);
    EXPECT_EQ(g().CaretIndex(), 6);
    const int cw = g().CharWidth();
    // Nine cells precede the hex column, eight offset digits and a space, and byte 6 starts 3 * 6
    // = 18 cells into it. At 8 pixels a cell, x is 216.
    EXPECT_EQ(view_->caretRect(), QRect(9 * cw + 18 * cw, 0, cw, g().LineHeight()));
}

TEST_F(HexViewWidget, ClickOnACharacterPutsTheCaretOnItsByte)
{
    show(pattern(60));
    const int cw = g().CharWidth(), lh = g().LineHeight();
    // An inner byte, both sides of the first row break, and the last byte of the data, which sits
    // in a partly filled row.
    for (int byte : {2, 15, 16, 59}) {
        const QPoint at(g().TextColumnX() + (byte % 16) * cw + cw / 2, (byte / 16) * lh + lh / 2);
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(g().CaretIndex(), byte);
        EXPECT_EQ(g().editMode(), HexViewGeometry::Text);
        EXPECT_EQ(view_->caretRect(), QRect(g().TextColumnX() + (byte % 16) * cw, (byte / 16) * lh, cw, lh)) << byte;
    }
}

TEST_F(HexViewWidget, PaintsWholeRowsBlueOnWhiteWithTheSelectionAndTheCaret)
{
    show(pattern(4096));
    const int lh = g().LineHeight(), cw = g().CharWidth();
    // The view's height less its viewport's is what surrounds the viewport. Adding three and a
    // half rows to that makes the viewport exactly that tall.
    view_->resize(view_->width(), view_->height() - view_->viewport()->height() + 3 * lh + lh / 2);
    // The click comes before SetSel because a plain click clears a selection. It also gives the
    // view the focus it needs to have a caret, which then stays on byte 20 while bytes 2 to 9 are
    // selected.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(20, 0));
    view_->SetSel(2, 10);
    const QImage image = picture();
    const QColor selection = CHexView::selectionColor();

    // The half row below the three whole rows stays white.
    for (int y = 3 * lh; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
    // Text pixels outside the selection and caret are blue on white: blends of the two only.
    bool blue = false;
    // Only row 0 is scanned, so the caret in row 1 needs no exception.
    for (int y = 0; y < lh; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The band spans ten bytes from byte 0, so it also passes over the unselected bytes 0
            // and 1. At 8 pixels a cell it runs from x = 72 up to, but not including, 312.
            if (x >= 9 * cw && x < 9 * cw + 3 * 10 * cw)
                continue;  // the selected bytes
            if (x >= g().TextColumnX() && x < g().TextColumnX() + 10 * cw)
                continue;
            // Blending (0, 0, 255) with white raises red and green equally and leaves blue at 255,
            // so smoothed glyph edges pass as well.
            ASSERT_TRUE(c.red() == c.green() && c.blue() == 255) << x << "," << y;
            // Without at least one fully blue pixel, a row with no text drawn at all would pass
            // the check above.
            blue = blue || c == QColor(0, 0, 255);
        }
    }
    EXPECT_TRUE(blue);
    // Selected bytes 2 to 9 lie on the highlight in both columns; byte 10 does not.
    EXPECT_EQ(image.pixelColor(9 * cw + 3 * 2 * cw + 1, 1), selection);
    // Probes sit one pixel inside a cell's corner to hit background instead of a glyph. SetSel's
    // end is exclusive, so byte 9 is the last one highlighted.
    EXPECT_EQ(image.pixelColor(9 * cw + 3 * 9 * cw + 1, 1), selection);
    EXPECT_EQ(image.pixelColor(9 * cw + 3 * 10 * cw + 1, 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(g().TextColumnX() + 2 * cw + 1, 1), selection);
    EXPECT_EQ(image.pixelColor(g().TextColumnX() + 10 * cw + 1, 1), QColor(Qt::white));
    // The caret is a solid block that inverts: the white under it turns black.
    const QRect caret = view_->caretRect();
    ASSERT_FALSE(caret.isEmpty());
    // Byte 20 is the fifth of row 1, hence 3 * 4 = 12 cells into the hex column.
    EXPECT_EQ(caret, QRect(9 * cw + 12 * cw, lh, cw, lh));
    EXPECT_EQ(image.pixelColor(caret.topLeft()), QColor(Qt::black));
}

TEST_F(HexViewWidget, ScrollBarIsDisabledNotHiddenWhenNothingScrolls)
{
    show(pattern(20));
    QScrollBar *bar = view_->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->isEnabled());

    const std::vector<uint8_t> big = pattern(4096);
    view_->SetData(big.data(), int32_t(big.size()));
    // The page size is measured while painting, so the new data must be painted before
    // LinesPerPage() is read.
    view_->viewport()->repaint();
    const int page = g().LinesPerPage();
    EXPECT_TRUE(bar->isEnabled());
    // 4096 bytes make 256 rows. The bar counts rows and stops where the last page ends on the last
    // row.
    EXPECT_EQ(bar->maximum(), 256 - page);
    EXPECT_EQ(bar->pageStep(), page);

    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // TopIndex() is a byte index while the bar's value is a row number, so the two differ by a
    // factor of 16.
    EXPECT_EQ(g().TopIndex(), 16 * page);
    EXPECT_EQ(bar->value(), page);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(g().TopIndex(), 16 * (page - 1));
    bar->setSliderPosition(100);  // dragging the thumb
    // Row 100 starts at byte 1600, which is 0x640 and so the offset in the first visible line.
    EXPECT_EQ(g().TopIndex(), 1600);
    EXPECT_EQ(view_->visibleText().left(8), QStringLiteral("00000640"));

    const std::vector<uint8_t> none;
    // The view is still scrolled to row 100 here, so this also checks that emptying it leaves no
    // old rows behind.
    view_->SetData(none.data(), 0);
    view_->viewport()->repaint();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(view_->visibleText(), QString());
}

TEST_F(HexViewWidget, ThumbAtTheBottomShowsTheLastRow)
{
    show(pattern(1028));  // 64 whole rows and one of four bytes
    QScrollBar *bar = view_->verticalScrollBar();
    bar->setSliderPosition(bar->maximum());
    // The short row starts at byte 1024, or 0x400. A maximum computed from whole rows alone would
    // leave it out of reach.
    EXPECT_TRUE(view_->visibleText().split(QLatin1Char('\n')).last().startsWith(QStringLiteral("00000400")));
    bar->setSliderPosition(0);
    // More presses than the 65 rows need, so the later ones find the view already at its end and
    // must not move it further.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(view_.get(), Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The paging keys stop at a top index counted back from the end of the data. It need not be a
    // multiple of 16: with ten lines a page it would be 868.
    EXPECT_EQ(g().TopIndex(), 1028 - 16 * g().LinesPerPage());
}

TEST_F(HexViewWidget, ResizingDoesNotMeasureTheLayoutAgain)
{
    show(pattern(4096));
    const int page = g().LinesPerPage();
    const int rows = g().visibleRowCount();
    // Growing by whole line heights adds exactly five visible rows, whatever fraction of a row was
    // showing before.
    view_->resize(view_->width(), view_->height() + 5 * g().LineHeight());
    view_->viewport()->repaint();
    EXPECT_EQ(g().LinesPerPage(), page);
    EXPECT_EQ(g().visibleRowCount(), rows + 5);
    // Setting the same value again still makes the next paint measure the layout, and only then
    // does the page size take in the five added rows.
    view_->SetBytesPerRow(16);
    view_->viewport()->repaint();
    EXPECT_EQ(g().LinesPerPage(), page + 5);
}

// Uses a host with a second focusable widget, so focus can really leave the view. The children
// belong to the host, which deletes them when the test ends.
TEST_F(HexViewWidget, CaretComesWithTheFocusAndGoesWithIt)
{
    QWidget host;
    auto *view = new CHexView(&host);
    view->setGeometry(0, 0, 700, 200);
    view->SetBytesPerRow(16);
    auto *other = new QLineEdit(&host);
    other->setGeometry(0, 210, 100, 24);
    const std::vector<uint8_t> bytes = pattern(60);
    view->SetData(bytes.data(), int32_t(bytes.size()));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    view->viewport()->repaint();
    other->setFocus();
    // Lets pending events run, so the caret is checked after the focus change has been dealt with.
    QApplication::processEvents();
    EXPECT_TRUE(view->caretRect().isEmpty());
    view->setFocus();
    QApplication::processEvents();
    // A fresh view's caret is on the high nibble of byte 0.
    const HexViewGeometry &g = view->layout();
    EXPECT_EQ(view->caretRect(), QRect(g.HexColumnX(), 0, g.CharWidth(), g.LineHeight()));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(view->caretRect().isEmpty());
}

TEST_F(HexViewWidget, DoubleClickAndSidewaysWheelAreIgnored)
{
    show(pattern(4096));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(3, 0));
    const QPoint at = hexDigit(9, 1);
    // Sent by itself, without the presses of a real double click, because a press on byte 9 would
    // move the caret and hide what this event does.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, view_->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(view_->viewport(), &dbl);
    EXPECT_EQ(g().CaretIndex(), 3);
    // The angle delta is horizontal only. A magnitude of 120 is one notch of a common wheel, and
    // the next event sends the same amount vertically to show that scrolling does work.
    QWheelEvent sideways(at, view_->viewport()->mapToGlobal(at), {}, QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_->viewport(), &sideways);
    EXPECT_EQ(g().TopIndex(), 0);
    QWheelEvent down(at, view_->viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_->viewport(), &down);
    // One notch moves by the application's setting in rows. With three lines, the top index
    // becomes 48.
    EXPECT_EQ(g().TopIndex(), 16 * QApplication::wheelScrollLines());
}

TEST_F(HexViewWidget, ShiftArrowsStepOncePerPress)
{
    show(pattern(4096));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(3, 0));
    QTest::keyClick(view_.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(g().CaretIndex(), 19);
    QTest::keyClick(view_.get(), Qt::Key_Right, Qt::ShiftModifier);
    // The first press to the right moves only from the high to the low nibble of byte 19. The
    // second reaches byte 20.
    EXPECT_EQ(g().CaretIndex(), 19);
    EXPECT_EQ(g().editMode(), HexViewGeometry::LowNibble);
    QTest::keyClick(view_.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(g().CaretIndex(), 20);
    EXPECT_EQ(g().SelStart(), 3);
    // The end is exclusive and the caret's byte belongs to the selection, so with the caret on
    // byte 20 it is 21.
    EXPECT_EQ(g().SelEnd(), 21);
}

TEST_F(HexViewWidget, ShiftClickAndADragSelect)
{
    show(pattern(4096));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(3, 0));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::ShiftModifier, hexDigit(40, 1));
    EXPECT_EQ(g().SelStart(), 3);
    EXPECT_EQ(g().SelEnd(), 41);

    // QTest's moves carry no button: the drag's moves are sent as a mouse with the button held.
    auto dragTo = [&](QPoint at) {
        // A move names no button as its cause, but the held-buttons argument must contain the left
        // one for it to count as a drag.
        QMouseEvent move(QEvent::MouseMove, at, view_->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view_->viewport(), &move);
    };
    // A press without Shift starts a new selection at byte 50 in place of the one from 3 to 40.
    QTest::mousePress(view_->viewport(), Qt::LeftButton, {}, hexDigit(50, 0));
    dragTo(hexDigit(52, 0));
    dragTo(hexDigit(70, 1));
    QTest::mouseRelease(view_->viewport(), Qt::LeftButton, {}, hexDigit(70, 1));
    EXPECT_EQ(g().SelStart(), 50);
    EXPECT_EQ(g().SelEnd(), 71);
    EXPECT_EQ(g().CaretIndex(), 70);
    // The event still reports the left button as held, so the view has to remember the release
    // itself.
    dragTo(hexDigit(90, 1));  // the button is up: no longer a drag
    EXPECT_EQ(g().SelEnd(), 71);

    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(7, 0));
    // A start of -1 means that nothing is selected.
    EXPECT_EQ(g().SelStart(), -1);
    EXPECT_EQ(g().CaretIndex(), 7);
    EXPECT_FALSE(view_->caretRect().isEmpty());
}

// Inside a dialog the view keeps the arrow keys and Enter, but Tab and Shift+Tab move the focus on:
// a keyboard user can always leave it.
TEST_F(HexViewWidget, KeepsArrowsAndEnterInsideADialogButLetsTabMoveOn)
{
    QDialog dialog;
    auto *view = new CHexView(&dialog);
    view->setGeometry(0, 0, 700, 200);
    view->SetBytesPerRow(16);
    auto *edit = new QLineEdit(&dialog);
    edit->setGeometry(0, 210, 100, 24);
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setGeometry(110, 210, 80, 24);
    // A default button is what Enter triggers in a dialog when the focused widget lets the key
    // through, so the click count reveals a key that escaped.
    ok->setDefault(true);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    const std::vector<uint8_t> bytes = pattern(300);
    view->SetData(bytes.data(), int32_t(bytes.size()));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    view->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(view->hasFocus());

    // Escape is in the list because a QDialog closes on it unless the view takes the key. The
    // arrows form a loop: byte 16 high, 16 low, 0 low, 0 high.
    for (Qt::Key key :
         {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left})
        QTest::keyClick(view, key);
    EXPECT_TRUE(view->hasFocus());
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(view->layout().CaretIndex(), 0);  // down, right, up, left: back on byte 0's high nibble
    EXPECT_EQ(view->layout().editMode(), HexViewGeometry::HighNibble);

    // Focus follows the order of creation: view, edit, button. Going backwards from the view
    // therefore wraps round to the button.
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Backtab);
    EXPECT_TRUE(view->hasFocus());
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier. The edit was sent
    // the first form and the view gets the second.
    QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(ok->hasFocus());
    EXPECT_EQ(clicks, 0);
}

TEST_F(HexViewWidget, ExposesTheVisibleRowsAsReadOnlyText)
{
    show(pattern(40));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(18, 1));
    QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(view_.get());
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->text(QAccessible::Description), QString::number(id::packet::kHex));
    EXPECT_TRUE(acc->state().readOnly);
    QAccessibleTextInterface *text = acc->textInterface();
    ASSERT_NE(text, nullptr);

    QStringList lines;
    for (int r = 0; r < g().visibleRowCount(); ++r) {
        const HexViewGeometry::RowText row = g().rowText(r);
        // Builds the expected line from the geometry's own row parts: eight offset digits, a
        // space, 48 characters of hex, then the text column.
        lines << QString::fromLatin1(row.offset + " " + row.hex + row.text);
    }
    ASSERT_EQ(lines.size(), 3);
    // The last row holds bytes 32 to 39. Its eight missing bytes must be blanks in the hex part,
    // so that the text column still starts at character 57.
    EXPECT_EQ(lines[2], QStringLiteral("00000020 ") + lines[2].mid(9, 8 * 3) + QString(8 * 3, QLatin1Char(' ')) +
                            lines[2].mid(9 + 48));
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_EQ(text->characterCount(), all.size());
    EXPECT_EQ(text->text(0, text->characterCount()), all);
    // The caret: row 1, the second digit of its third byte.
    const int cursor = text->cursorPosition();
    // The first line and its newline come first, then nine characters of offset and space, two
    // whole bytes of three characters, and one for the second digit.
    EXPECT_EQ(cursor, int(lines[0].size()) + 1 + 9 + 3 * 2 + 1);
    const QRect cell = text->characterRect(cursor);
    // Accessible rectangles are in screen coordinates, so the caret's viewport position has to be
    // mapped.
    EXPECT_EQ(cell.topLeft(), view_->viewport()->mapToGlobal(view_->caretRect().topLeft()));
    EXPECT_EQ(text->offsetAtPoint(cell.center()), cursor);
    // Every character's extents, the very first included, are its cell in the drawn rows.
    const int cw = g().CharWidth(), lh = g().LineHeight();
    const QPoint origin = view_->viewport()->mapToGlobal(QPoint(0, 0));
    // The first two characters, the blank after the offset, the start of the second line and the
    // last character of all.
    for (int offset : {0, 1, 8, int(lines[0].size()) + 1, int(all.size()) - 1}) {
        const int line = int(all.left(offset).count(QLatin1Char('\n')));
        const int column = offset - (line == 0 ? 0 : int(all.lastIndexOf(QLatin1Char('\n'), offset)) + 1);
        EXPECT_EQ(text->characterRect(offset), QRect(origin + QPoint(column * cw, line * lh), QSize(cw, lh))) << offset;
        EXPECT_EQ(text->offsetAtPoint(origin + QPoint(column * cw + cw / 2, line * lh + lh / 2)), offset);
    }
    // The offset just past the last character has no cell, so its rectangle is empty.
    EXPECT_EQ(text->characterRect(int(all.size())), QRect());
}

// Not a check: with NORVALE_HEXVIEW_PNG=path set, saves the view showing a packet with its caret
// and a selection (the README's picture comes from here).
TEST_F(HexViewWidget, PictureOfAPacket)
{
    const QByteArray path = qgetenv("NORVALE_HEXVIEW_PNG");
    if (path.isEmpty())
        GTEST_SKIP() << "NORVALE_HEXVIEW_PNG not set";
    view_->resize(640, 240);
    show(packet());
    // Makes the viewport exactly ten rows tall. The packet's 143 bytes take nine, the last one
    // byte short.
    view_->resize(view_->width(), view_->height() - view_->viewport()->height() + 10 * g().LineHeight());
    view_->viewport()->repaint();
    // Byte 40 is the first after the two headers, the "G" of the request. Fifteen nibble steps
    // from its high digit end on the low digit of byte 47.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, hexDigit(40, 0));
    for (int i = 0; i < 15; ++i)  // one nibble each: "GET /ind" selected, the caret on its "d"
        QTest::keyClick(view_.get(), Qt::Key_Right, Qt::ShiftModifier);
    view_->repaint();
    // Grabs the whole view with its scroll bar, unlike picture(), which takes the viewport alone.
    // The file name's extension selects the image format, and a failed save fails the test.
    ASSERT_TRUE(view_->grab().save(QString::fromLocal8Bit(path)));
}

}  // namespace
