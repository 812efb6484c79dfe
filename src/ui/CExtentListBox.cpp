#include "ui/CExtentListBox.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtMath>
#include <algorithm>
#include <cstring>

namespace {

// Advances in fixed point (1/65536 px): integer sums over a long line are several times faster
// than a chain of floating-point adds, and drift by far less than a pixel.
constexpr qreal kFixedOne = 65536.0;

// Paints a line clipped to the visible columns: shaping a whole 1.5 KB line on every paint is
// what makes a naive list crawl under a flood.
class VisiblePartDelegate : public QStyledItemDelegate {
public:
    explicit VisiblePartDelegate(CExtentListBox *list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {qMax(list_->horizontalExtent(), 1), option.fontMetrics.height() + 2};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = list_->displayText(list_->lines()->viewLine(index.row()));
        opt.text.clear();
        QStyle *style = list_->style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, list_);

        // Positions come from the list's own advances, so what is drawn is what the extent
        // measured. Fractional: rounding each character's advance drifts by several pixels over
        // a line, which put the drawn part off its place and cut its last glyph.
        const int left = opt.rect.left();
        const qreal visibleFrom = qMax(0, -left);
        const qreal visibleTo = visibleFrom + list_->viewport()->width();
        qreal x = 0;
        qsizetype i = 0;
        while (i < text.size()) {
            qsizetype next = i;
            const qreal after = list_->advanceAt(text, next, x);
            if (after > visibleFrom)
                break;
            x = after;
            i = next;
        }
        painter->save();
        painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                             : QPalette::Text));
        // Drawn in runs between tabs, each run at the place the walk gave it.
        qsizetype runStart = i;
        qreal runX = x;
        auto drawRun = [&](qsizetype end, qreal endX) {
            if (end > runStart)
                painter->drawText(QRectF(left + runX, opt.rect.top(), endX - runX + 1, opt.rect.height()),
                                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                                  text.mid(runStart, end - runStart));
        };
        while (i < text.size() && x < visibleTo) {
            const bool tab = text.at(i) == u'\t';
            if (tab)
                drawRun(i, x);
            x = list_->advanceAt(text, i, x);
            if (tab) {
                runStart = i;
                runX = x;
            }
        }
        drawRun(i, x);
        painter->restore();
    }

private:
    CExtentListBox *list_;
};

}  // namespace

CExtentListBox::CExtentListBox(QWidget *parent) : QTableView(parent), model_(new LineListModel(this))
{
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
    setItemDelegate(new VisiblePartDelegate(this));
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &CExtentListBox::flushPending);
    connect(model_, &LineListModel::linesPending, &flushTimer_, qOverload<>(&QTimer::start));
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
    // Fractional, so that sums over a long line do not drift from what is drawn.
    const QFontMetricsF fm(font());
    wideAdvance_.clear();
    for (int c = 0; c < 128; ++c)
        asciiAdvance_[c] = fm.horizontalAdvance(QChar(c));
    lineBreakAdvance_ = wideAdvance(kLineBreakMark);
    const qreal controlAdvance = wideAdvance(kControlMark);
    // A control byte measures as the mark drawn for it; a tab as a blank (tab stops take the
    // slow path, since a stop depends on where the tab stands).
    for (int c = 0; c < 128; ++c) {
        if (c == '\r' || c == '\n')
            asciiAdvance_[c] = lineBreakAdvance_;
        else if (c == '\t')
            asciiAdvance_[c] = asciiAdvance_[' '];
        else if (c < 0x20 || c == 0x7F)
            asciiAdvance_[c] = controlAdvance;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b)
        hexByteFixed_[b] = qRound64((asciiAdvance_[uchar(digits[b >> 4])] + asciiAdvance_[uchar(digits[b & 15])] +
                                     asciiAdvance_[' ']) * kFixedOne);
    for (int b = 0; b < 256; ++b)
        asciiFixed_[b] = b < 128 ? qRound64(asciiAdvance_[b] * kFixedOne) : 0;
    if (model_->count() > 0)
        setHorizontalExtent(widestLine());
}

qreal CExtentListBox::wideAdvance(char16_t c) const
{
    auto it = wideAdvance_.find(c);
    if (it == wideAdvance_.end())
        it = wideAdvance_.insert(c, QFontMetricsF(font()).horizontalAdvance(QChar(c)));
    return *it;
}

void CExtentListBox::setTabStops(bool on)
{
    if (tabStops_ == on)
        return;
    tabStops_ = on;
    if (model_->count() > 0)
        setHorizontalExtent(widestLine());
    viewport()->update();
}

namespace {
bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}
}  // namespace

QString CExtentListBox::displayForm(const QString &text) const
{
    qsizetype n = text.size();
    if (n >= 2 && text.at(n - 2) == u'\r' && text.at(n - 1) == u'\n')
        n -= 2;  // the line's own end
    const QStringView kept = QStringView(text).first(n);
    const bool plain = std::none_of(kept.begin(), kept.end(), [this](QChar c) {
        return isControl(c.unicode()) && !(c == u'\t' && tabStops_);
    });
    if (plain)
        return n == text.size() ? text : kept.toString();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = kept.at(i).unicode();
        if (u == u'\r') {
            out += QChar(kLineBreakMark);
            if (i + 1 < n && kept.at(i + 1) == u'\n')
                ++i;  // CR LF is one break
        } else if (u == u'\n') {
            out += QChar(kLineBreakMark);
        } else if (u == u'\t') {
            out += tabStops_ ? QChar(u'\t') : QChar(u' ');
        } else if (isControl(u)) {
            out += QChar(kControlMark);
        } else {
            out += QChar(u);
        }
    }
    return out;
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
        const qreal w = QFontMetricsF(font()).horizontalAdvance(display.mid(i, 2).toString());
        i += 2;
        return x + w;
    }
    ++i;
    return x + (u < 128 ? asciiAdvance_[u] : wideAdvance(u));
}

qreal CExtentListBox::displayAdvance(QStringView display) const
{
    // Per-character advances, cached: a log line per read must not cost a shaping pass.
    qreal x = 0;
    for (qsizetype i = 0; i < display.size();)
        x = advanceAt(display, i, x);
    return x;
}

int CExtentListBox::lineWidth(const ListLine &line) const
{
    LineListModel scratch;
    scratch.insertLine(0, line);
    return lineWidth(scratch.line(0));
}

int CExtentListBox::lineWidth(const LineView &line) const
{
    return qCeil(lineAdvance(line)) + averageCharWidth_;
}

namespace {
int64_t fixedSum(const uchar *p, qsizetype n, const std::array<int64_t, 256> &table)
{
    int64_t a = 0, b = 0, c = 0, d = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        a += table[p[i]];
        b += table[p[i + 1]];
        c += table[p[i + 2]];
        d += table[p[i + 3]];
    }
    for (; i < n; ++i)
        a += table[p[i]];
    return a + b + c + d;
}

bool allAscii(const uchar *p, qsizetype n)
{
    uchar any = 0;
    for (qsizetype i = 0; i < n; ++i)
        any |= p[i];
    return (any & 0x80) == 0;
}

const uchar *bytesOf(std::string_view s)
{
    return reinterpret_cast<const uchar *>(s.data());
}

// CR LF pairs: each is drawn as one mark, while the table counts a mark per byte.
qsizetype crLfPairs(const uchar *p, qsizetype n)
{
    qsizetype pairs = 0;
    if (n <= 0)
        return 0;
    for (const uchar *end = p + n; (p = static_cast<const uchar *>(std::memchr(p, '\r', size_t(end - p))));) {
        if (++p < end && *p == '\n') {
            ++pairs;
            ++p;
        }
    }
    return pairs;
}
}  // namespace

// ASCII bytes as drawn: the table holds each byte's drawn advance, marks included.
qreal CExtentListBox::asciiRunAdvance(const uchar *p, qsizetype n) const
{
    return (qreal(fixedSum(p, n, asciiFixed_)) - qreal(crLfPairs(p, n)) * qreal(asciiFixed_['\n'])) / kFixedOne;
}

qreal CExtentListBox::lineAdvance(const LineView &line) const
{
    const uchar *t = bytesOf(line.text);
    const qsizetype tn = qsizetype(line.text.size());
    const bool tabsMatter = tabStops_;
    auto hasTab = [&](const uchar *p, qsizetype n) { return tabsMatter && n > 0 && std::memchr(p, '\t', size_t(n)); };
    if (line.kind == ListLine::Plain) {
        qsizetype n = tn;
        if (n >= 2 && t[n - 2] == '\r' && t[n - 1] == '\n')
            n -= 2;
        if (allAscii(t, n) && !hasTab(t, n))
            return asciiRunAdvance(t, n);
        return displayAdvance(displayText(line));
    }
    // Plain ASCII is summed per byte from the tables, which avoids shaping; anything else goes
    // through the drawn form.
    if (!allAscii(t, tn) || hasTab(t, tn))
        return displayAdvance(displayText(line));
    const qreal prefix = asciiRunAdvance(t, tn) + asciiAdvance_[' '];
    const uchar *p = bytesOf(line.payload);
    qsizetype n = qsizetype(line.payload.size());
    if (line.kind == ListLine::DataHex)
        return prefix + qreal(fixedSum(p, n, hexByteFixed_)) / kFixedOne;
    // Text ends at the first zero byte.
    if (const void *zero = n > 0 ? std::memchr(p, 0, size_t(n)) : nullptr)
        n = static_cast<const uchar *>(zero) - p;
    if (!allAscii(p, n) || hasTab(p, n))
        return displayAdvance(displayText(line));
    return prefix + asciiRunAdvance(p, n);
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

int CExtentListBox::InsertData(int index, const QString &peer, const uint8_t *bytes, size_t count, bool hex)
{
    if (index == -1)
        index = model_->count();
    return afterInsert(index, model_->insertData(index, peer, {reinterpret_cast<const char *>(bytes), count}, hex));
}

// Measures only the new line.
int CExtentListBox::afterInsert(int index, bool inserted)
{
    if (!inserted)
        return kError;
    const int width = lineWidth(model_->line(index));
    if (extent_ < width)
        setHorizontalExtent(width);
    return index;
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
    setHorizontalExtent(widestLine());
    return model_->count();
}

void CExtentListBox::ResetContent()
{
    setHorizontalExtent(0);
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
        setHorizontalExtent(widestLine());
    return last;
}

int CExtentListBox::widestLine() const
{
    int widest = 0;
    for (int i = 0; i < model_->count(); ++i) {
        const LineView line = model_->line(i);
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
    return extent_;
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
    model_->flush();
}
