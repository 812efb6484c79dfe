#include "ui/CExtentListBox.h"

#include "res/StringText.h"
#include "ui/DrawnLine.h"
#include "ui/SystemLog.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace {
// The rows' header. Every row is as high as the next and none is hidden or moved, so the header
// needs only the number of rows. Qt's own header walks every one of its sections on each removal
// (millions in a long session, one removal per block dropped at the display's bound); this one
// cuts the sections off its end instead, which costs only the sections removed.
class UniformRowHeader : public QHeaderView {
public:
    explicit UniformRowHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

    void setModel(QAbstractItemModel *model) override
    {
        QObject::disconnect(removed_);
        QObject::disconnect(inserted_);
        QHeaderView::setModel(model);
        if (!model)
            return;
        disconnect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, nullptr);
        disconnect(model, &QAbstractItemModel::rowsRemoved, this, nullptr);
        removed_ = connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
            const int rows = this->model()->rowCount(rootIndex());
            if (rows == 0)
                initializeSections();
            else if (rows < count())
                initializeSections(0, rows - 1);
        });
        // New rows come in at the top, but every section is alike, so they are added at the end:
        // Qt's insertion at the front regrows its list of sections again and again, which kept
        // several times the rows' 8 bytes each resident.
        disconnect(model, &QAbstractItemModel::rowsInserted, this, nullptr);
        inserted_ = connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
            const int rows = this->model()->rowCount(rootIndex());
            if (rows > count())
                initializeSections(count(), rows - 1);
        });
    }

private:
    QMetaObject::Connection removed_, inserted_;
};
}  // namespace

CExtentListBox::CExtentListBox(QWidget *parent) : QTableView(parent), model_(new LineListModel(this))
{
    setVerticalHeader(new UniformRowHeader(this));
    setModel(model_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    setShowGrid(false);
    setCornerButtonEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(makeLineDelegate());
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    flushTimer_.setObjectName(QStringLiteral("flush"));
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &CExtentListBox::flushPending);
    connect(model_, &LineListModel::linesPending, &flushTimer_, qOverload<>(&QTimer::start));
    // A display that starts dropping its oldest lines says so once in the system log (not the
    // log itself: its bottom line says it).
    connect(model_, &LineListModel::droppingStarted, this, [this] {
        if (SystemLog() != this)
            AppendLogLine(LogLine(S(str::kDisplayDropping).arg(model_->maxBytes())));
    });
    measureTimer_.setObjectName(QStringLiteral("measure"));
    measureTimer_.setSingleShot(true);
    rehearsalTimer_.setObjectName(QStringLiteral("rehearsal"));
    rehearsalTimer_.setSingleShot(true);
    connect(&rehearsalTimer_, &QTimer::timeout, this, &CExtentListBox::nextPass);
    connect(&measureTimer_, &QTimer::timeout, this, &CExtentListBox::onMeasureTimer);
    horizontalScrollBar()->installEventFilter(this);
    updateCharWidths();
}

void CExtentListBox::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateCharWidths();
}

void CExtentListBox::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    updateColumnWidth();
}

// The one column is as wide as the widest line, and at least as wide as the view so that a
// selected line is highlighted across it.
void CExtentListBox::updateColumnWidth()
{
    horizontalHeader()->resizeSection(0, qMax(extent_, viewport()->width()));
}

void CExtentListBox::updateCharWidths()
{
    averageCharWidth_ = QFontMetrics(font()).averageCharWidth();
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 2);
    measure_.setFont(font());
    measure_.setTabStop(tabStops_ ? tabStopWidth() : 0);
    if (model_->count() > 0)
        remeasureAll();
}

void CExtentListBox::remeasureAll()
{
    setHorizontalExtent(widestLine());
    measured_ = model_->entryCount();
    droppedSeen_ = model_->droppedLines();
    measureTimer_.stop();
}

void CExtentListBox::setTabStops(bool on)
{
    if (tabStops_ == on)
        return;
    tabStops_ = on;
    model_->setDrawnTabs(on);
    measure_.setTabStop(tabStops_ ? tabStopWidth() : 0);
    if (model_->count() > 0)
        remeasureAll();
    viewport()->update();
}

QString CExtentListBox::displayForm(const QString &text) const
{
    return DrawnLineText(text, tabStops_);
}

qreal CExtentListBox::advanceAt(QStringView display, qsizetype &i, qreal x) const
{
    const QChar c = display.at(i);
    const char16_t u = c.unicode();
    if (u == u'\t' && tabStops_) {
        ++i;
        const qreal stop = tabStopWidth();
        return stop > 0 ? (qFloor(x / stop + 1e-6) + 1) * stop : x;
    }
    if (c.isHighSurrogate() && i + 1 < display.size() && display.at(i + 1).isLowSurrogate()) {
        const char32_t cp = QChar::surrogateToUcs4(c, display.at(i + 1));
        i += 2;
        return x + measure_.charAdvance(cp);
    }
    ++i;
    return x + (u < 128 ? measure_.asciiAdvance(uchar(u)) : measure_.charAdvance(u));
}

int CExtentListBox::lineWidth(const ListLine &line) const
{
    LineListModel scratch;
    scratch.insertLine(0, line);
    return lineWidth(scratch.line(0));
}

int CExtentListBox::lineWidth(const LineView &line) const
{
    return qCeil(measure_.advance(line)) + averageCharWidth_;
}

int CExtentListBox::InsertString(int index, const QString &text)
{
    if (index == -1)
        index = model_->count();
    return afterInsert(index, model_->insertPlain(index, text));
}

int CExtentListBox::InsertLine(int index, const ListLine &line)
{
    if (index == -1)
        index = model_->count();
    return afterInsert(index, model_->insertLine(index, line));
}

int CExtentListBox::InsertData(int index, const QString &peer, const uint8_t *bytes, size_t count, bool hex,
                               LineDirection direction, int64_t micros)
{
    if (index == -1)
        index = model_->count();
    return afterInsert(
        index, model_->insertData(index, peer, {reinterpret_cast<const char *>(bytes), count}, hex, direction, micros));
}

void CExtentListBox::setDisplayOptions(const DisplayOptions &options)
{
    if (options == model_->displayOptions())
        return;
    model_->setDisplayOptions(options);
    if (model_->count() > 0)
        remeasureAll();
    viewport()->update();
}

QString CExtentListBox::shownLine(int position) const
{
    return displayForm(model_->shownText(position));
}

QColor CExtentListBox::sentColor()
{
    return QColor(0x1F, 0x5F, 0xBF);
}

LineView CExtentListBox::measuredLine(int position) const
{
    if (position < 0 || position >= model_->entryCount())
        return model_->line(model_->count() - 1);  // the drop note
    if (!model_->decorated())
        return model_->lineFromOldest(position);
    shown_ = model_->shownText(position).toStdString();
    return {ListLine::Plain, shown_, {}};
}

// A new top line only waits to be measured. A line put anywhere else (rare: AddString, notes
// inserted by index) is measured at once when it lands among the measured ones.
int CExtentListBox::afterInsert(int index, bool inserted)
{
    if (!inserted)
        return kError;
    syncDropped();
    const int fromBottom = model_->entryCount() - 1 - std::min(index, model_->entryCount() - 1);
    if (fromBottom < measured_) {
        ++measured_;
        const int width = lineWidth(measuredLine(model_->entryCount() - 1 - index));
        if (extent_ < width)
            setHorizontalExtent(width);
    }
    scheduleMeasure();
    return index;
}

// Lines dropped from the bottom were measured first; the drop note is measured when it changes.
// The extent does not shrink when old lines go: a rescan per batch would cost what the bound saves.
void CExtentListBox::syncDropped()
{
    const uint64_t dropped = model_->droppedLines();
    if (dropped == droppedSeen_)
        return;
    const uint64_t gone = dropped > droppedSeen_ ? dropped - droppedSeen_ : uint64_t(measured_);
    measured_ = int(uint64_t(measured_) > gone ? uint64_t(measured_) - gone : 0);
    droppedSeen_ = dropped;
    if (model_->count() > model_->entryCount()) {
        const int width = lineWidth(model_->line(model_->count() - 1));
        if (extent_ < width)
            setHorizontalExtent(width);
    }
}

void CExtentListBox::publishAppended()
{
    scheduleMeasure();
    model_->publishAppended();
}

void CExtentListBox::scheduleMeasure()
{
    if (measured_ < model_->entryCount() && !measureTimer_.isActive())
        armMeasureTimer(kBusyMeasurePauseMs);
}

namespace {
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
}  // namespace

// How busy the thread was while the timer waited tells a flood from an idle loop: the thread's
// CPU time grows with the wall time under a flood and hardly at all while the loop sleeps. Busy,
// measuring takes a short slice in every few milliseconds; idle, it goes on in long slices. A
// flood read on a reader thread leaves this one nearly idle, so lines that came in meanwhile
// count as busy too: the window keeps its time for input and painting until the flood is over.
void CExtentListBox::onMeasureTimer()
{
    const qint64 wall = measureArmed_.nsecsElapsed();
    const qint64 cpu = threadCpuNs() - measureArmedCpu_;
    const bool idle = wall >= 1000000 && cpu * 2 < wall && model_->endLineNumber() == measureArmedLine_;
    // A flood that outruns the slices gets more of them, so that the lines still unmeasured stay
    // few enough to be measured at once when the user reaches for the scroll bar.
    const bool behind = unmeasuredLines() > kMaxUnmeasuredLines;
    // Behind, the slices come more often rather than last longer: a click waits for the slice
    // under way, never for more than one short one.
    measurePending(idle ? kIdleMeasureSliceMs : kMeasureSliceMs);
    if (measured_ < model_->entryCount())
        armMeasureTimer(idle ? 1 : behind ? kBusyMeasurePauseMs / 4 : kBusyMeasurePauseMs);
}

void CExtentListBox::armMeasureTimer(int ms)
{
    measureArmed_.start();
    measureArmedCpu_ = threadCpuNs();
    measureArmedLine_ = model_->endLineNumber();
    measureTimer_.start(ms);
}

void CExtentListBox::measurePending(int budgetMs)
{
    syncDropped();
    const int count = model_->entryCount();
    if (measured_ >= count) {
        measured_ = count;  // the store may have been emptied behind the list's back
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // A line whose characters are new to the font cache can take milliseconds to measure: a
    // slice learns characters until its time is up, and the line is measured again in the next
    // slice with what it has learnt.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int64_t deadline = budgetMs < 0 ? 0 : (int64_t(start.tv_sec) * 1000 + budgetMs) * 1000000 + start.tv_nsec;
    int extent = extent_;
    // The lines are looked up a batch at a time under one hold of the store: a reader thread
    // appends to it all the while, and a lock taken per line would wait for it on nearly every
    // line. A view stays valid after the hold (only this thread drops lines); a decorated line
    // is drawn into one buffer, so those go one at a time.
    constexpr int kBatch = 256;
    std::array<LineView, kBatch> batch;
    const int batchSize = model_->decorated() ? 1 : kBatch;
    int batchFrom = 0, batchEnd = 0;
    for (int n = 0; measured_ < count; ++n) {
        if (budgetMs >= 0 && n > 0 && clock.elapsed() >= budgetMs)
            break;
        if (measured_ < batchFrom || measured_ >= batchEnd) {
            // A slice does not wait for the reader's hold: it ends, and the next one goes on.
            const LineStore::Hold held = budgetMs < 0 ? model_->store().hold() : model_->store().tryHold();
            if (!held.owns_lock())
                break;
            batchFrom = measured_;
            batchEnd = std::min(count, measured_ + batchSize);
            for (int k = batchFrom; k < batchEnd; ++k)
                batch[size_t(k - batchFrom)] = measuredLine(k);
        }
        const LineView line = batch[size_t(measured_ - batchFrom)];
        if (measure_.upperBound(line) + averageCharWidth_ <= extent) {
            ++measured_;
            continue;  // cannot be the widest
        }
        // Walked with what the font has told so far: exact when every character is known, and
        // otherwise a bound that counts each unknown one at the widest glyph. Most lines of a
        // flood are settled here without asking the font for a single glyph: only a line that
        // may be the widest has its new characters learnt.
        measure_.setDeadline(LineMeasure::kNoLearning);
        int width = lineWidth(line);
        const bool bounded = measure_.takeCut();
        if (bounded && width > extent) {
            measure_.setDeadline(deadline);
            width = lineWidth(line);
            if (measure_.takeCut()) {
                measure_.setDeadline(0);
                break;
            }
        }
        measure_.setDeadline(0);
        ++measured_;
        extent = qMax(extent, width);  // exact, or a bound that does not pass it
    }
    setHorizontalExtent(extent);

    // A glyph wider than every bound so far: lines settled by a bound may be wider than thought,
    // so every line is looked at again. The extent stays, each width in it being exact.
    if (measure_.takeBoundRaised()) {
        measured_ = 0;
        if (budgetMs < 0)
            measurePending(budgetMs);
        else
            scheduleMeasure();
    }
}

int CExtentListBox::AddString(const QString &text)
{
    const int index = model_->count();
    return afterInsert(index, model_->insertPlain(index, text));
}

int CExtentListBox::DeleteString(int index)
{
    if (!model_->removeLine(index))
        return kError;
    remeasureAll();
    return model_->count();
}

void CExtentListBox::ResetContent()
{
    setHorizontalExtent(0);
    measured_ = 0;
    droppedSeen_ = 0;
    measureTimer_.stop();
    model_->reset();
}

int CExtentListBox::Dir(const QString &pattern)
{
    const QFileInfo info(pattern);
    const QStringList names = QDir(info.path()).entryList({info.fileName()}, QDir::Files, QDir::Name);
    int last = kError;
    for (const QString &name : names)
        last = AddString(name);
    if (last != kError)
        remeasureAll();
    return last;
}

int CExtentListBox::widestLine() const
{
    int widest = 0;
    for (int i = 0; i < model_->count(); ++i) {
        const LineView line = measuredLine(model_->entryCount() - 1 - i);
        if (line.kind == ListLine::Plain && line.text.empty())
            continue;
        widest = qMax(widest, lineWidth(line));
    }
    return widest;
}

QString CExtentListBox::GetText(int index) const
{
    if (index < 0 || index >= model_->count())
        return {};
    return model_->lineText(index);
}

int CExtentListBox::GetCurSel() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel()->isSelected(current))
        return kError;
    return current.row() + model_->pending();  // rows above it that the view has not seen yet
}

void CExtentListBox::SetCurSel(int index)
{
    model_->flush();
    if (index < 0 || index >= model_->count()) {
        clearSelection();
        return;
    }
    setCurrentIndex(model_->index(index));
}

int CExtentListBox::horizontalExtent() const
{
    const_cast<CExtentListBox *>(this)->measurePending(-1);
    return extent_;
}

// Before anything can scroll sideways, the scroll range counts every line.
bool CExtentListBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == horizontalScrollBar() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel))
        measurePending(-1);
    return QTableView::eventFilter(watched, event);
}

void CExtentListBox::keyPressEvent(QKeyEvent *event)
{
    measurePending(-1);
    QTableView::keyPressEvent(event);
}

void CExtentListBox::wheelEvent(QWheelEvent *event)
{
    measurePending(-1);
    QTableView::wheelEvent(event);
}

// Copy by double-click under traffic: new lines must not change which line is copied. The view
// takes no new lines while a button is down, and the line is the one under the pointer at the
// first click, followed as a line (a persistent index), not as a row, since rows move between
// the two clicks when new lines arrive.
void CExtentListBox::mousePressEvent(QMouseEvent *event)
{
    measurePending(-1);
    buttonDown_ = true;
    buttonClock_.start();
    const QPoint at = event->position().toPoint();
    const bool secondClick = pressClock_.isValid() && pressClock_.elapsed() <= QApplication::doubleClickInterval() &&
                             (at - pressAt_).manhattanLength() <= QApplication::startDragDistance();
    if (!secondClick) {
        firstClickLine_ = indexAt(at);
        pressAt_ = at;
        pressClock_.start();
    }
    QTableView::mousePressEvent(event);
}

void CExtentListBox::mouseReleaseEvent(QMouseEvent *event)
{
    QTableView::mouseReleaseEvent(event);
    buttonDown_ = event->buttons() != Qt::NoButton;
    if (!buttonDown_ && model_->pending() > 0 && !flushTimer_.isActive())
        flushTimer_.start();
}

void CExtentListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    buttonDown_ = true;
    buttonClock_.start();
    const QPersistentModelIndex line = firstClickLine_;
    pressClock_.invalidate();  // a third click starts afresh
    if (!line.isValid()) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    setCurrentIndex(line);
    emit doubleClicked(line);
}

void CExtentListBox::setHorizontalExtent(int extent)
{
    if (extent_ == extent)
        return;
    extent_ = extent;
    updateColumnWidth();
}

void CExtentListBox::flushPending()
{
    if (heldByButton()) {
        flushTimer_.start();
        return;
    }
    if (!rehearsal_.active && waitsForNextPass()) {
        rehearsalTimer_.start(1);
        return;
    }
    rehearseOrFlush();
}
