// A list box whose horizontal scroll range follows its widest line: widened by measuring only the
// new line on insertion, rescanned only when a line is deleted or file names are added, reset to 0
// when emptied. The lines live in a LineListModel; the view paints only what is visible of a line.
// It is a one-column table with fixed row heights: inserting a batch of rows costs no relayout
// of all the rows before it, as a list view's flow layout would.
//
// How a line is drawn (displayForm): the whole line on one row. Its own final "\r\n" is not
// drawn. Inside the line, a line break (CR LF, a lone CR or a lone LF) is drawn as one "↵"
// (U+21B5), a tab as a blank (or up to the next tab stop, see setTabStops), and any other control
// character as "·" (U+00B7); nothing ends the row early. The extent measures exactly what is
// drawn. Copy and export take the stored line, byte for byte, not what is drawn.
//
// Measuring is not paid per line at receive time: a new top line is only counted as unmeasured.
// Unmeasured lines are looked at in slices of a few milliseconds from a zero timer, at full pace
// while the event loop has nothing else to do and at a bounded share of the time while it is busy
// or lines keep coming (a flood, wherever it is read). A line whose upper bound (LineMeasure::upperBound) cannot pass
// the extent is skipped at once; the others are walked with the advances the font has given so far, each character not
// learnt yet counted at the widest glyph, and only a line that this bound does not settle has its
// new characters learnt from the font, which is what measuring costs. Before the user can scroll
// sideways (a press or wheel on the list or its scroll bar, a key) and whenever
// horizontalExtent() is read, every line is looked at, so the extent is exact whenever it is used.
//
// Painting ahead: the first paint of characters new to the font renders their glyphs, tens of
// microseconds each, so the paint after a flush of random text would hold the window for many
// milliseconds. When a flush will bring pending lines into view (the view shows its top rows and
// can be seen), their rows are first drawn in one-pixel repaints, outside the pixel, in slices of
// kRehearsalSliceMs with the event loop's passes between them: the glyphs are rendered and cached
// for this font, device and position, and the real paint finds them. The flush follows the last
// slice, with the lines that came in meanwhile left for the next one.
#pragma once

#include <QTableView>
#include <QTimer>

#include <QColor>
#include <QElapsedTimer>
#include <QPersistentModelIndex>

#include "ui/LineListModel.h"
#include "ui/LineMeasure.h"

class QStyledItemDelegate;

class CExtentListBox : public QTableView {
    Q_OBJECT
public:
    static constexpr int kError = -1;  // LB_ERR
    // New top lines reach the view in one batch this often: a flood costs one insert per batch.
    static constexpr int kFlushIntervalMs = 100;
    static constexpr char16_t kLineBreakMark = LineMeasure::kLineBreakMark;
    static constexpr char16_t kControlMark = LineMeasure::kControlMark;
    // While the event loop is busy (a flood), a slice of measuring takes at most kMeasureSliceMs
    // in every kBusyMeasurePauseMs, about a tenth of the time; while it is idle, slices are
    // longer and follow each other closely (and stay well under a frame's worth of stall).
    static constexpr int kMeasureSliceMs = 2;
    static constexpr int kBusyMeasurePauseMs = 18;
    static constexpr int kIdleMeasureSliceMs = 4;
    static constexpr int kMaxUnmeasuredLines = 50000;  // past this, busy slices come twice as often and more
    static constexpr int kMaxHoldMs = 10000;           // new lines wait at most this long under a held button
    // With tab stops on, they stand every 8 average characters (32 dialog units, what a list
    // box with tab stops has by default).
    static constexpr int kTabStopChars = 8;
    // Painting ahead of a flush takes slices of this long, and at most kMaxRehearsalMs in all.
    static constexpr int kRehearsalSliceMs = 4;
    static constexpr int kMaxRehearsalMs = 200;

    explicit CExtentListBox(QWidget *parent = nullptr);

    // List box operations. Each returns what the list operation returns (an index or kError).
    int InsertString(int index, const QString &text);
    int InsertLine(int index, const ListLine &line);  // a raw display line, formatted when painted
    // A received-data line (peer text, blank, the bytes as text or hex, CR LF), formatted when
    // painted. The bytes are copied into the list's store.
    int InsertData(int index, const QString &peer, const uint8_t *bytes, size_t count, bool hex,
                   LineDirection direction = LineDirection::Received, int64_t micros = 0);
    int AddString(const QString &text);
    int DeleteString(int index);
    void ResetContent();
    int Dir(const QString &pattern);  // adds the names of files matching pattern (a glob)

    int GetCount() const { return model_->count(); }
    // Window thread, once per pass: takes the lines that a reader thread appended to the store
    // (lines()->store()) since the last call, as InsertData takes one.
    void publishAppended();
    QString GetText(int index) const;
    int GetCurSel() const;
    void SetCurSel(int index);
    // The exact extent: measures what is still unmeasured first.
    int horizontalExtent() const;
    void setHorizontalExtent(int extent);
    // What the view uses now, unmeasured lines left out.
    int shownExtent() const { return extent_; }
    int unmeasuredLines() const { return model_->entryCount() - measured_; }
    // How many characters' advances the list has asked of its font (since the font was set).
    int learntCharacters() const { return measure_.learntCharacters(); }

    // Tabs drawn to the next tab stop (every kTabStopChars average characters from the start of
    // the row) instead of as one blank; measured the same way. Off by default; the UDP server
    // page's display turns it on. Changing it re-measures the lines and repaints.
    void setTabStops(bool on);
    bool tabStops() const { return tabStops_; }
    qreal tabStopWidth() const { return qreal(kTabStopChars) * averageCharWidth_; }

    LineListModel *lines() const { return model_; }
    // The time, direction and forms the lines are drawn with (see LineListModel): redraws and
    // re-measures every line, each in its place.
    void setDisplayOptions(const DisplayOptions &options);
    // What is drawn for the line at `position` from the oldest, and its colour: a sent line in
    // its own (its mark says the same without colour).
    QString shownLine(int position) const;
    static QColor sentColor();
    // Width of one line as the extent counts it: its drawn advance plus one average character.
    int lineWidth(const LineView &line) const;
    int lineWidth(const ListLine &line) const;  // through a scratch store: for one-off measures

    // What is drawn for a stored line's text (see above); tabs stay tabs when tab stops are on.
    QString displayForm(const QString &text) const;
    QString displayText(const LineView &line) const { return displayForm(LineListModel::text(line)); }
    // Draws the visible part of a line's display form in a row at rect (its left is the row's
    // place, scrolled), with the painter's pen and the list's advances.
    void drawLine(QPainter *painter, const QRect &rect, const QString &text) const;

    // The advance of the drawn unit (a character, a surrogate pair or a tab) of `display` at
    // `i`, which starts at x; moves i past it and returns the x after it. Painting and
    // measuring both walk a line with this.
    qreal advanceAt(QStringView display, qsizetype &i, qreal x) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QStyledItemDelegate *makeLineDelegate();
    void flushPending();
    // The view stays still under the pointer; released, it follows. A release that never came
    // (a grab elsewhere) does not hold it for good.
    bool heldByButton() const { return buttonDown_ && buttonClock_.elapsed() < kMaxHoldMs; }
    void rehearseOrFlush();
    void rehearseSlice();
    void nextPass();                 // the rehearsal timer: the next slice, or a flush put off
    static bool waitsForNextPass();  // another list's flush or slice has just ended
    void finishFlush(int keepNewest = 0);
    void updateCharWidths();
    void updateColumnWidth();
    void remeasureAll();
    int widestLine() const;
    int afterInsert(int index, bool inserted);
    // Measures unmeasured lines, oldest first, for at most budgetMs (-1: all of them).
    void measurePending(int budgetMs);
    void scheduleMeasure();
    void onMeasureTimer();
    void armMeasureTimer(int ms);
    void syncDropped();
    // The line at `position` from the oldest as the extent measures it: its stored form, or what
    // is drawn for it when the options add to it (held in measured_ until the next call).
    LineView measuredLine(int position) const;

    LineListModel *model_;
    QTimer flushTimer_;
    QTimer measureTimer_;
    QTimer rehearsalTimer_;
    // Painting ahead: the lines numbered [from, end) are drawn, newest first, down from next.
    struct Rehearsal {
        bool active = false;
        bool painting = false;  // a slice's repaint is under way
        uint64_t from = 0, next = 0, end = 0;
        QElapsedTimer clock;
    } rehearsal_;
    QElapsedTimer measureArmed_;
    qint64 measureArmedCpu_ = 0;
    uint64_t measureArmedLine_ = 0;  // the store's next line number when the timer was armed
    int extent_ = 0;
    int measured_ = 0;          // lines from the bottom (the oldest) that the extent has counted
    uint64_t droppedSeen_ = 0;  // the model's dropped lines when measured_ last followed them
    int averageCharWidth_ = 0;
    bool tabStops_ = false;
    mutable LineMeasure measure_;
    mutable std::string shown_;
    bool buttonDown_ = false;
    QElapsedTimer buttonClock_;
    QPersistentModelIndex firstClickLine_;  // the line under the pointer at a double-click's first click
    QPoint pressAt_;
    QElapsedTimer pressClock_;
};
