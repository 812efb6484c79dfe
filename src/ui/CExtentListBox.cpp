#include "ui/CExtentListBox.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtMath>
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
        const QString text = LineListModel::text(list_->lines()->viewLine(index.row()));
        opt.text.clear();
        QStyle *style = list_->style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, list_);

        // Fractional advances: rounding each character's advance drifts by several pixels over a
        // line, which put the drawn part off its place and cut its last glyph.
        const QFontMetricsF fm(opt.font);
        const int left = opt.rect.left();
        const int visibleFrom = qMax(0, -left);
        const int visibleTo = visibleFrom + list_->viewport()->width();
        qreal x = 0;
        int first = 0;
        while (first < text.size()) {
            const qreal w = fm.horizontalAdvance(text.at(first));
            if (x + w > visibleFrom)
                break;
            x += w;
            ++first;
        }
        int last = first;
        qreal end = x;
        while (last < text.size() && end < visibleTo) {
            const QChar c = text.at(last);
            if (c == u'\r' || c == u'\n')
                break;
            end += fm.horizontalAdvance(c);
            ++last;
        }
        painter->save();
        painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                             : QPalette::Text));
        painter->drawText(QRectF(left + x, opt.rect.top(), end - x + 1, opt.rect.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                          text.mid(first, last - first));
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
    static const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b)
        hexByteFixed_[b] = qRound64((asciiAdvance_[uchar(digits[b >> 4])] + asciiAdvance_[uchar(digits[b & 15])] +
                                     asciiAdvance_[' ']) * kFixedOne);
    for (int b = 0; b < 256; ++b)
        asciiFixed_[b] = b < 128 ? qRound64(asciiAdvance_[b] * kFixedOne) : 0;
}

qreal CExtentListBox::textAdvance(const QString &text) const
{
    // Per-character advances, cached: a log line per read must not cost a shaping pass.
    qreal width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 128) {
            width += asciiAdvance_[u];
            continue;
        }
        if (c.isSurrogate())
            return QFontMetricsF(font()).horizontalAdvance(text);
        auto it = wideAdvance_.find(u);
        if (it == wideAdvance_.end())
            it = wideAdvance_.insert(u, QFontMetricsF(font()).horizontalAdvance(c));
        width += *it;
    }
    return width;
}

int CExtentListBox::lineWidth(const ListLine &line) const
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
}  // namespace

qreal CExtentListBox::lineAdvance(const ListLine &line) const
{
    if (line.kind == ListLine::Plain)
        return textAdvance(line.text);
    const qreal prefix = textAdvance(line.text) + asciiAdvance_[' '];
    const auto *p = reinterpret_cast<const uchar *>(line.payload.constData());
    qsizetype n = line.payload.size();
    if (line.kind == ListLine::DataHex)
        return prefix + qreal(fixedSum(p, n, hexByteFixed_)) / kFixedOne;
    // Text ends at the first zero byte. Plain ASCII is summed per byte, which avoids shaping;
    // anything else goes through the font's own measurement.
    if (const void *zero = std::memchr(p, 0, size_t(n)))
        n = static_cast<const uchar *>(zero) - p;
    if (!allAscii(p, n))
        return textAdvance(LineListModel::text(line));
    return prefix + qreal(fixedSum(p, n, asciiFixed_)) / kFixedOne;
}

int CExtentListBox::InsertString(int index, const QString &text)
{
    return InsertLine(index, ListLine{text, {}, ListLine::Plain});
}

int CExtentListBox::InsertLine(int index, ListLine line)
{
    if (index == -1)
        index = model_->count();
    const int width = lineWidth(line);
    if (!model_->insertLine(index, std::move(line)))
        return kError;
    if (extent_ < width)
        setHorizontalExtent(width);
    return index;
}

int CExtentListBox::AddString(const QString &text)
{
    ListLine line{text, {}, ListLine::Plain};
    const int width = lineWidth(line);
    if (extent_ < width)
        setHorizontalExtent(width);
    const int index = model_->count();
    model_->insertLine(index, std::move(line));
    return index;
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
        const ListLine &line = model_->line(i);
        if (line.kind == ListLine::Plain && line.text.isEmpty())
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
