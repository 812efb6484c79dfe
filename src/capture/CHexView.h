// The read-only hex viewer of the packet page (its control id::packet::kHex): offset, hex and text columns, a
// caret that moves by byte or by nibble, a selection and a vertical scroll bar. All arithmetic is in
// HexViewGeometry; this widget measures the font, paints what the geometry says, and turns Qt's
// events into the geometry's requests. The page that creates it gives it its id as objectName and
// accessible description (the dialog builder does that for every control of its template).
// User-interface thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QTimer>
#include <cstdint>

#include "capture/HexViewGeometry.h"

class CHexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CHexView(QWidget *parent = nullptr);

    // Keeps a private copy of the bytes and shows them from the first row; no bytes: a white view.
    void SetData(const uint8_t *bytes, int32_t length);
    // The caller redraws (the layout is measured again at the next paint).
    void SetBytesPerRow(int32_t n);
    void SetSel(int32_t start, int32_t end);

    const HexViewGeometry &layout() const { return geo_; }
    // The caret as drawn, in viewport coordinates; empty while there is none or it is hidden.
    QRect caretRect() const;
    // The lines of the visible rows exactly as drawn ("offset hex text", one per row).
    QString visibleText() const;

    // 16-pixel monospaced face with Chinese glyphs; the layout is measured from it.
    static QFont viewFont();
    static QColor textColor() { return QColor(0, 0, 255); }
    static QColor selectionColor() { return QColor(204, 228, 255); }

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void ensureLayout();
    void afterChange();
    void syncScrollBar();
    void onBarAction(int action);
    void blink();
    void notifyAccessibility();
    static int keyCode(const QKeyEvent *event);
    static bool isQueuedInput(const QEvent *event);

    HexViewGeometry geo_;
    QTimer blinkTimer_;
    bool blinkOn_ = true;
    HexViewGeometry::Caret lastCaret_;
    bool pressPending_ = false;  // a plain left press whose drag decision is still open
    bool dragging_ = false;      // the button is held after a drag started: the selection follows
    QPoint pressPos_;
    QString publishedText_;  // what assistive technology last heard
    int publishedCursor_ = -1;
};
