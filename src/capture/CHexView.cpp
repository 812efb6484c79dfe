#include "capture/CHexView.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

using G = HexViewGeometry;

// Read-only text for screen readers and UI automation: the visible rows exactly as drawn, one
// line per row, and the caret's place in them.
class HexViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit HexViewAccessible(CHexView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->visibleText();
        return QAccessibleWidget::text(t);
    }

    // The view changes nothing through assistive technology: selections and the caret are the
    // user's, set with keys and clicks.
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    void setCursorPosition(int) override {}
    void scrollToSubstring(int, int) override {}

    int cursorPosition() const override { return std::max(0, view()->layout().textOffsetOfCaret()); }
    int characterCount() const override { return int(view()->visibleText().size()); }
    QString text(int start, int end) const override
    {
        const QString all = view()->visibleText();
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }

    QRect characterRect(int offset) const override
    {
        const G &g = view()->layout();
        int line = 0, column = 0;
        if (!g.textPosition(offset, line, column))
            return {};
        const QRect local(column * g.CharWidth(), line * g.LineHeight(), g.CharWidth(), g.LineHeight());
        return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const G &g = view()->layout();
        if (g.CharWidth() <= 0 || g.LineHeight() <= 0)
            return -1;
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (local.x() < 0 || local.y() < 0)
            return -1;
        return g.textOffsetAt(local.y() / g.LineHeight(), local.x() / g.CharWidth());
    }

private:
    CHexView *view() const { return static_cast<CHexView *>(widget()); }
};

QAccessibleInterface *hexViewAccessibleFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<CHexView *>(object))
        return new HexViewAccessible(view);
    return nullptr;
}

}  // namespace

CHexView::CHexView(QWidget *parent) : QAbstractScrollArea(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hexViewAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    setFont(viewFont());
    setFocusPolicy(Qt::StrongFocus);
    // Every pixel is painted on every paint into Qt's back buffer: no background erase before it,
    // so the view never flickers.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view never scrolls sideways: its rows fit, and sideways requests are ignored.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CHexView::onBarAction);

    blinkTimer_.setInterval(std::max(1, QApplication::cursorFlashTime() / 2));
    connect(&blinkTimer_, &QTimer::timeout, this, &CHexView::blink);
    geo_.setClientSize(viewport()->width(), viewport()->height());
    syncScrollBar();
}

QFont CHexView::viewFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(16);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    // The original face's Latin glyphs are half as wide as they are high: 8 pixel cells, which
    // is what lets offset, hex and text columns (73 cells) fit in the packet page's control. A
    // monospaced face with wider glyphs is narrowed to that.
    qreal advance = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0"));
    if (advance > 8.5) {
        font.setStretch(std::max(50, qRound(100.0 * 8.0 / advance)));
        advance = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0"));
    }
    // Whole pixels per character, so that every glyph stands in the cell the geometry computes.
    const qreal cell = std::ceil(advance - 0.01);
    if (cell - advance > 0.001)
        font.setLetterSpacing(QFont::AbsoluteSpacing, cell - advance);
    return font;
}

void CHexView::SetData(const uint8_t *bytes, int32_t length)
{
    geo_.SetData(bytes, length);
    afterChange();
}

void CHexView::SetBytesPerRow(int32_t n)
{
    geo_.SetBytesPerRow(n);
}

void CHexView::SetSel(int32_t start, int32_t end)
{
    geo_.SetSel(start, end);
    afterChange();
}

QRect CHexView::caretRect() const
{
    const HexViewGeometry::Caret &c = geo_.caret();
    if (!c.exists || !c.shown || !geo_.hasData())
        return {};
    return QRect(c.x, c.y, geo_.caretWidth(), geo_.caretHeight());
}

QString CHexView::visibleText() const
{
    return QString::fromLatin1(geo_.visibleText());
}

void CHexView::ensureLayout()
{
    if (!geo_.layoutNeeded())
        return;
    const QFontMetrics fm(font());
    geo_.MeasureLayout(fm.horizontalAdvance(QStringLiteral("0")), fm.height());
    syncScrollBar();
}

// Whatever the geometry did: repaint if it asks, follow the caret, keep the bar in step.
void CHexView::afterChange()
{
    const HexViewGeometry::Caret &c = geo_.caret();
    const bool caretMoved = c.exists != lastCaret_.exists || c.shown != lastCaret_.shown || c.x != lastCaret_.x ||
                            c.y != lastCaret_.y || c.shape != lastCaret_.shape;
    if (geo_.takeRedraw() || caretMoved)
        viewport()->update();
    if (caretMoved) {
        lastCaret_ = c;
        blinkOn_ = true;
        if (c.exists && c.shown && QApplication::cursorFlashTime() > 0)
            blinkTimer_.start();
        else
            blinkTimer_.stop();
    }
    syncScrollBar();
    notifyAccessibility();
}

void CHexView::syncScrollBar()
{
    const HexViewGeometry::VerticalBar bar = geo_.verticalBar();
    QScrollBar *sb = verticalScrollBar();
    const QSignalBlocker block(sb);
    sb->setRange(0, bar.maximum);
    sb->setPageStep(std::max(1, bar.pageStep));
    sb->setSingleStep(1);
    sb->setValue(bar.value);
    sb->setEnabled(bar.enabled);
}

void CHexView::onBarAction(int action)
{
    ensureLayout();
    QScrollBar *sb = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: geo_.Scroll(G::ScrollRequest::LineDown); break;
    case QAbstractSlider::SliderSingleStepSub: geo_.Scroll(G::ScrollRequest::LineUp); break;
    case QAbstractSlider::SliderPageStepAdd: geo_.Scroll(G::ScrollRequest::PageDown); break;
    case QAbstractSlider::SliderPageStepSub: geo_.Scroll(G::ScrollRequest::PageUp); break;
    case QAbstractSlider::SliderMove: geo_.Scroll(G::ScrollRequest::ThumbTrack, sb->sliderPosition()); break;
    case QAbstractSlider::SliderToMinimum: geo_.Scroll(G::ScrollRequest::Top); break;
    case QAbstractSlider::SliderToMaximum: geo_.Scroll(G::ScrollRequest::Bottom); break;
    default: break;
    }
    // The slider applies this position once the action is done: the geometry's, not its own.
    sb->setSliderPosition(geo_.verticalBar().value);
    afterChange();
}

void CHexView::blink()
{
    blinkOn_ = !blinkOn_;
    viewport()->update(caretRect());
}

void CHexView::notifyAccessibility()
{
    if (!QAccessible::isActive())
        return;
    const QString text = visibleText();
    if (text != publishedText_) {
        QAccessibleTextUpdateEvent ev(this, 0, publishedText_, text);
        publishedText_ = text;
        QAccessible::updateAccessibility(&ev);
    }
    const int cursor = geo_.textOffsetOfCaret();
    if (cursor != publishedCursor_ && cursor >= 0) {
        QAccessibleTextCursorEvent ev(this, cursor);
        QAccessible::updateAccessibility(&ev);
    }
    publishedCursor_ = cursor;
}

// Input that reaches the view from the user (keys, the mouse, the wheel), on the view or on its
// scroll bar, raises KeyMoveFlag before it is handled: the caret then stays on its byte while
// the view scrolls. Only a key's own moves lower it again.
bool CHexView::isQueuedInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel: return true;
    default: return false;
    }
}

bool CHexView::event(QEvent *event)
{
    if (isQueuedInput(event))
        geo_.setKeyMoveFlag(1);
    // The view wants every key but Tab: Enter presses no button, Escape closes no dialog. Tab and
    // Shift+Tab move the focus on as everywhere else, so that a keyboard user can leave the view.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return QAbstractScrollArea::event(event);
        keyPressEvent(key);
        return true;
    }
    return QAbstractScrollArea::event(event);
}

bool CHexView::viewportEvent(QEvent *event)
{
    if (isQueuedInput(event))
        geo_.setKeyMoveFlag(1);
    return QAbstractScrollArea::viewportEvent(event);
}

bool CHexView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == verticalScrollBar() && isQueuedInput(event))
        geo_.setKeyMoveFlag(1);
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CHexView::paintEvent(QPaintEvent *event)
{
    ensureLayout();
    QPainter p(viewport());
    const QRect area = event->rect();
    p.fillRect(area, Qt::white);
    if (!geo_.hasData())
        return;

    const int cw = geo_.CharWidth(), lh = geo_.LineHeight();
    const int rows = geo_.visibleRowCount();
    const int first = std::max(0, area.top() / lh);
    const int last = std::min(rows - 1, area.bottom() / lh);
    int32_t selLo = 0, selHi = 0;
    const bool selection = geo_.selectionRange(selLo, selHi);
    const int bpr = geo_.BytesPerRow();
    const int ascent = QFontMetrics(font()).ascent();

    p.setFont(font());
    p.setPen(textColor());
    HexViewGeometry::RowText row;
    for (int r = first; r <= last; ++r) {
        const int y = r * lh;
        const int32_t start = geo_.rowStart(r);
        if (selection && selHi > start && selLo < start + bpr) {
            const int a = std::max(selLo, start) - start;
            const int b = std::min<int32_t>(selHi, start + bpr) - start - 1;
            p.fillRect(QRect(geo_.HexColumnX() + 3 * a * cw, y, (3 * (b - a) + 2) * cw, lh), selectionColor());
            p.fillRect(QRect(geo_.TextColumnX() + a * cw, y, (b - a + 1) * cw, lh), selectionColor());
        }
        geo_.rowText(r, row);
        p.drawText(0, y + ascent, QString::fromLatin1(row.offset));
        p.drawText(geo_.HexColumnX(), y + ascent, QString::fromLatin1(row.hex));
        p.drawText(geo_.TextColumnX(), y + ascent, QString::fromLatin1(row.text));
    }

    // The caret inverts what it covers, as a system caret does: blue on white turns yellow on black.
    const QRect caret = caretRect();
    if (blinkOn_ && caret.intersects(area)) {
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.fillRect(caret, Qt::white);
    }
}

int CHexView::keyCode(const QKeyEvent *event)
{
    const int key = event->key();
    switch (key) {
    case Qt::Key_Backspace: return G::VkBack;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return G::VkTab;
    case Qt::Key_Clear: return G::VkClear;
    case Qt::Key_Return:
    case Qt::Key_Enter: return G::VkReturn;
    case Qt::Key_Shift: return G::VkShift;
    case Qt::Key_Control: return G::VkControl;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return G::VkMenu;
    case Qt::Key_Pause: return G::VkPause;
    case Qt::Key_CapsLock: return G::VkCapital;
    case Qt::Key_Kana_Shift:
    case Qt::Key_Hangul: return G::VkKana;
    case Qt::Key_Hangul_Jeonja: return G::VkJunja;
    case Qt::Key_Hangul_End: return G::VkFinal;
    case Qt::Key_Kanji:
    case Qt::Key_Hangul_Hanja: return G::VkKanji;
    case Qt::Key_Escape: return G::VkEscape;
    case Qt::Key_Henkan: return G::VkConvert;
    case Qt::Key_Muhenkan: return G::VkNonConvert;
    case Qt::Key_Space: return G::VkSpace;
    case Qt::Key_PageUp: return G::VkPrior;
    case Qt::Key_PageDown: return G::VkNext;
    case Qt::Key_End: return G::VkEnd;
    case Qt::Key_Home: return G::VkHome;
    case Qt::Key_Left: return G::VkLeft;
    case Qt::Key_Up: return G::VkUp;
    case Qt::Key_Right: return G::VkRight;
    case Qt::Key_Down: return G::VkDown;
    case Qt::Key_Delete: return G::VkDelete;
    default: break;
    }
    // Letters and digits carry the same codes in both worlds; everything else is just "a key".
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return key;
    return G::VkOther;
}

void CHexView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();  // with Ctrl, say, it is the parent's (a tab widget's) to use
        return;
    }
    ensureLayout();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Whether the geometry consumed the key or left it to normal handling, nothing beyond the
    // view handles it: the base control's own handling of these keys does nothing.
    geo_.KeyDown(keyCode(event), mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
    event->accept();
    afterChange();
}

void CHexView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    ensureLayout();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const QPoint pos = event->position().toPoint();
    geo_.LeftButtonDown(pos.x(), pos.y(), shift);
    // Without Shift, whether this starts a drag is known once the mouse moves far enough with the
    // button held, or the button comes up first.
    pressPending_ = !shift && geo_.hasData();
    dragging_ = false;
    pressPos_ = pos;
    afterChange();
}

void CHexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    if (pressPending_) {
        if ((pos - pressPos_).manhattanLength() < QApplication::startDragDistance())
            return;
        pressPending_ = false;
        dragging_ = true;
        geo_.DragStarted();
    }
    if (!dragging_)
        return;
    ensureLayout();
    geo_.DragTo(pos.x(), pos.y());
    afterChange();
}

void CHexView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (!pressPending_)
        return;
    pressPending_ = false;
    geo_.ClickedNoDrag();
    afterChange();
}

void CHexView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Ignored: not even as the press that Qt's default would make of it.
    event->accept();
}

void CHexView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;  // sideways, or a fraction of a notch
    ensureLayout();
    const int lines = std::min(std::abs(steps) * QApplication::wheelScrollLines(), 100);
    for (int i = 0; i < lines; ++i)
        geo_.Scroll(steps > 0 ? G::ScrollRequest::LineUp : G::ScrollRequest::LineDown);
    afterChange();
}

void CHexView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    geo_.FocusIn();
    afterChange();
}

void CHexView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    geo_.FocusOut();
    afterChange();
}

void CHexView::resizeEvent(QResizeEvent *event)
{
    // The new size is where rows and the caret are drawn; the page size stays as measured.
    QAbstractScrollArea::resizeEvent(event);
    geo_.setClientSize(viewport()->width(), viewport()->height());
}

void CHexView::scrollContentsBy(int, int)
{
    // The geometry scrolls and the view repaints; the scroll area must not move pixels itself.
}
