// How the list draws its lines: the delegate that paints the visible part of a row, and painting
// ahead of a flush (see CExtentListBox.h).
#include "ui/CExtentListBox.h"

#include <QEvent>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// When a list last ended a flush or a slice of drawing ahead. Lists fed by one flood (a display
// and the system log) flush together: the work of one waits for the event loop's next pass
// after another's, so that theirs does not add up to one long stall.
QElapsedTimer &lastListWork()
{
    static QElapsedTimer clock;
    return clock;
}

// A line of printable ASCII draws from a set of glyphs the first paints have cached (controls
// are two marks more): drawing it ahead would only cost time.
bool drawsCachedGlyphs(const LineView &line)
{
    return LineMeasure::allAscii(line.text) && (line.kind == ListLine::DataHex || LineMeasure::allAscii(line.payload));
}

// Paints a line clipped to the visible columns: shaping a whole 1.5 KB line on every paint is
// what makes a naive list crawl under a flood.
class VisiblePartDelegate : public QStyledItemDelegate {
public:
    explicit VisiblePartDelegate(CExtentListBox *list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {qMax(list_->shownExtent(), 1), option.fontMetrics.height() + 2};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const LineListModel *lines = list_->lines();
        const int position = lines->positionOfRow(index.row());
        const LineView line = lines->viewLine(index.row());
        const QString text =
            position >= 0 && lines->decorated() ? list_->shownLine(position) : list_->displayText(line);
        opt.text.clear();
        QStyle *style = list_->style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, list_);
        painter->save();
        const bool selected = opt.state & QStyle::State_Selected;
        painter->setPen(position >= 0 && line.direction == LineDirection::Sent && !selected
                            ? CExtentListBox::sentColor()
                            : opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        list_->drawLine(painter, opt.rect, text);
        painter->restore();
    }

private:
    CExtentListBox *list_;
};

}  // namespace

QStyledItemDelegate *CExtentListBox::makeLineDelegate()
{
    return new VisiblePartDelegate(this);
}

void CExtentListBox::drawLine(QPainter *painter, const QRect &rect, const QString &text) const
{
    // Positions come from the list's own advances, so what is drawn is what the extent
    // measured. Fractional: rounding each character's advance drifts by several pixels over
    // a line, which put the drawn part off its place and cut its last glyph.
    const int left = rect.left();
    const qreal visibleFrom = qMax(0, -left);
    const qreal visibleTo = visibleFrom + viewport()->width();
    qreal x = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype next = i;
        const qreal after = advanceAt(text, next, x);
        if (after > visibleFrom)
            break;
        x = after;
        i = next;
    }
    // Drawn in runs between tabs, each run at the place the walk gave it.
    qsizetype runStart = i;
    qreal runX = x;
    auto drawRun = [&](qsizetype end, qreal endX) {
        if (end > runStart)
            painter->drawText(QRectF(left + runX, rect.top(), endX - runX + 1, rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                              text.mid(runStart, end - runStart));
    };
    while (i < text.size() && x < visibleTo) {
        const bool tab = text.at(i) == u'\t';
        if (tab)
            drawRun(i, x);
        x = advanceAt(text, i, x);
        if (tab) {
            runStart = i;
            runX = x;
        }
    }
    drawRun(i, x);
}

bool CExtentListBox::waitsForNextPass()
{
    return lastListWork().isValid() && lastListWork().nsecsElapsed() < 1000000;
}

void CExtentListBox::nextPass()
{
    if (rehearsal_.active)
        rehearseSlice();
    else
        flushPending();
}

// Rehearses when the flush will bring pending lines into view (the view shows its top rows and
// can be seen) and one of them may want glyphs that are not cached yet. Otherwise flushes at once.
void CExtentListBox::rehearseOrFlush()
{
    if (rehearsal_.active)
        return;  // the rehearsal flushes when it is done
    const int rowHeight = verticalHeader()->defaultSectionSize();
    const int pending = model_->pending();
    const bool seen = viewport()->isVisible() && !window()->isMinimized() && verticalScrollBar()->value() == 0;
    if (pending == 0 || !seen || rowHeight <= 0) {
        finishFlush();
        return;
    }
    const int rows = std::min(pending, viewport()->height() / rowHeight + 1);
    const int count = model_->entryCount();
    bool cached = true;
    for (int k = 1; k <= rows && cached; ++k)
        cached = drawsCachedGlyphs(model_->lineFromOldest(count - k));
    if (cached) {
        finishFlush();
        return;
    }
    rehearsal_.active = true;
    rehearsal_.end = model_->endLineNumber();
    rehearsal_.next = rehearsal_.end;
    rehearsal_.from = rehearsal_.end - uint64_t(rows);
    rehearsal_.clock.start();
    rehearseSlice();
}

// One slice: a repaint of one pixel, in which paintEvent draws the next rows.
void CExtentListBox::rehearseSlice()
{
    if (!rehearsal_.active)
        return;
    if (waitsForNextPass() && rehearsal_.clock.elapsed() < kMaxRehearsalMs) {
        rehearsalTimer_.start(1);
        return;
    }
    rehearsal_.painting = true;
    viewport()->repaint(QRect(0, 0, 1, 1));
    const bool painted = !rehearsal_.painting;
    rehearsal_.painting = false;
    lastListWork().start();
    if (painted && rehearsal_.next > rehearsal_.from && rehearsal_.clock.elapsed() < kMaxRehearsalMs) {
        rehearsalTimer_.start(0);
        return;
    }
    rehearsal_.active = false;
    // Lines that came in meanwhile wait for the next flush: the rows just drawn are the top ones.
    const uint64_t now = model_->endLineNumber();
    const int keep = now >= rehearsal_.end ? int(std::min<uint64_t>(now - rehearsal_.end, INT_MAX)) : 0;
    if (heldByButton()) {
        flushTimer_.start();
        return;
    }
    finishFlush(keep);
}

void CExtentListBox::finishFlush(int keepNewest)
{
    rehearsalTimer_.stop();
    rehearsal_.active = false;
    {
        // The views ask the store for every row they take: one hold, not a wait per row on the
        // reader thread that appends meanwhile.
        const LineStore::Hold held = model_->store().hold();
        model_->flush(keepNewest);
        syncDropped();
    }
    lastListWork().start();
    if (model_->pending() > 0 && !flushTimer_.isActive())
        flushTimer_.start();
}

void CExtentListBox::paintEvent(QPaintEvent *event)
{
    // Each row painted is looked up in the store: one hold for the paint (see finishFlush).
    const LineStore::Hold held = model_->store().hold();
    QTableView::paintEvent(event);
    if (!rehearsal_.painting)
        return;
    rehearsal_.painting = false;
    // The rows are drawn far outside the region being painted: nothing of them reaches the
    // screen, but the glyphs are rendered and cached as the real paint will want them (the same
    // font, device and horizontal positions).
    QPainter painter(viewport());
    painter.setFont(font());
    const int rowHeight = verticalHeader()->defaultSectionSize();
    const QRect row(horizontalHeader()->sectionViewportPosition(0), -4 * rowHeight - viewport()->height(),
                    columnWidth(0), rowHeight);
    QElapsedTimer slice;
    slice.start();
    while (rehearsal_.next > rehearsal_.from && slice.elapsed() < kRehearsalSliceMs) {
        const uint64_t number = --rehearsal_.next;
        if (number < model_->firstLineNumber())
            break;  // dropped meanwhile, and every older one with it
        const uint64_t position = number - model_->firstLineNumber();
        if (position >= uint64_t(model_->entryCount()))
            continue;
        const LineView line = model_->lineFromOldest(int(position));
        if (model_->decorated())
            drawLine(&painter, row, shownLine(int(position)));
        else if (!drawsCachedGlyphs(line))
            drawLine(&painter, row, displayText(line));
    }
}
