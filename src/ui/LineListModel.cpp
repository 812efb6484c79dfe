#include "ui/LineListModel.h"

#include <algorithm>
#include <limits>

#include "codec/CodePageText.h"
#include "ui/DrawnLine.h"

LineListModel::LineListModel(QObject *parent) : QAbstractListModel(parent)
{
    store_.setListener(this);
}

void LineListModel::setMaxBytes(size_t bytes)
{
    store_.setMaxBytes(bytes);
    store_.keepBounds(true);
}

void LineListModel::setMaxLines(size_t lines)
{
    store_.setMaxLines(lines);
    store_.keepBounds(true);
}

void LineListModel::setDropNote(const QString &format)
{
    noteFormat_ = format;
}

int LineListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : announced_ + (noteAnnounced_ ? 1 : 0);
}

QVariant LineListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return text(viewLine(index.row()));
    if (role == Qt::AccessibleTextRole)  // read out as drawn, not cut at a zero byte
        return DrawnLineText(text(viewLine(index.row())), drawnTabs_);
    return {};
}

QByteArray LineListModel::bytes(const LineView &line)
{
    const std::string b = LineStore::bytes(line);
    return QByteArray(b.data(), qsizetype(b.size()));
}

QString LineListModel::text(const LineView &line)
{
    if (line.kind == LineKind::Plain)
        return QString::fromUtf8(line.text.data(), qsizetype(line.text.size()));
    if (line.kind == LineKind::PlainParts)  // split after the time text's blank: no character is cut
        return QString::fromUtf8(line.text.data(), qsizetype(line.text.size())) +
               QString::fromUtf8(line.payload.data(), qsizetype(line.payload.size()));
    const std::string b = LineStore::bytes(line);
    return FromCodePage({b.data(), b.size()});
}

QByteArray LineListModel::lineBytes(int index) const
{
    return bytes(line(index));
}

bool LineListModel::insertLine(int index, const ListLine &line)
{
    if (line.kind == ListLine::Plain || line.kind == ListLine::PlainParts)
        return insertPlain(index, line.text);
    return insertData(index, line.text, {line.payload.constData(), size_t(line.payload.size())},
                      line.kind == ListLine::DataHex);
}

// The first line that views have not seen yet asks for a flush.
bool LineListModel::afterTopInsert(bool inserted, bool hadPending)
{
    if (inserted && !hadPending && pending() > 0)
        emit linesPending();
    return inserted;
}

// A line placed by index (rare list operations) reaches views at once: the pending top lines are
// announced first, so that the row numbers views know stay true. Never below the drop note.
bool LineListModel::insertPlain(int index, const QString &text)
{
    if (index < 0 || index > count())
        return false;
    index = std::min(index, entryCount());
    if (index != 0)
        flush();
    const bool hadPending = pending() > 0;
    const size_t room = size_t(toUtf8_.requiredSpace(text.size()));
    if (room > std::numeric_limits<uint32_t>::max())
        return false;
    char local[512];
    if (room <= sizeof local) {
        const std::string_view utf8(local, size_t(toUtf8_.appendToBuffer(local, text) - local));
        return afterTopInsert(store_.insertPlain(index, utf8), hadPending);
    }
    const QByteArray utf8 = text.toUtf8();
    return afterTopInsert(store_.insertPlain(index, {utf8.constData(), size_t(utf8.size())}), hadPending);
}

bool LineListModel::insertData(int index, const QString &peer, std::string_view bytes, bool hex)
{
    if (index < 0 || index > count())
        return false;
    index = std::min(index, entryCount());
    if (index != 0)
        flush();
    const bool hadPending = pending() > 0;
    // Lines come in runs from one peer: its text is encoded once for the run.
    if (peer != lastPeer_ || (lastPeerUtf8_.empty() && !peer.isEmpty())) {
        char local[256];
        if (toUtf8_.requiredSpace(peer.size()) <= qsizetype(sizeof local))
            lastPeerUtf8_.assign(local, size_t(toUtf8_.appendToBuffer(local, peer) - local));
        else
            lastPeerUtf8_ = peer.toStdString();
        lastPeer_ = peer;
    }
    return afterTopInsert(store_.insertData(index, lastPeerUtf8_, bytes, hex), hadPending);
}

void LineListModel::placing(int index)
{
    beginInsertRows({}, index, index);
}

void LineListModel::placed(int)
{
    announced_ = entryCount();
    endInsertRows();
}

void LineListModel::dropping(size_t lines)
{
    announcedGone_ = int(std::min(lines, size_t(announced_)));
    if (announcedGone_ > 0)
        beginRemoveRows({}, announced_ - announcedGone_, announced_ - 1);
}

void LineListModel::dropped(size_t lines)
{
    const bool first = droppedLines() == lines;
    announced_ -= announcedGone_;
    if (announcedGone_ > 0)
        endRemoveRows();
    announcedGone_ = 0;
    if (!noteFormat_.isEmpty()) {
        note_ = noteFormat_.arg(droppedLines()).toStdString();
        if (!noteAnnounced_) {
            beginInsertRows({}, announced_, announced_);
            noteAnnounced_ = true;
            endInsertRows();
        } else {
            emit dataChanged(index(announced_), index(announced_));
        }
    }
    if (first)
        emit droppingStarted();
}

bool LineListModel::removeLine(int index)
{
    if (index < 0 || index >= entryCount())
        return false;  // the drop note stays
    flush();
    beginRemoveRows({}, index, index);
    store_.removeLine(index);
    announced_ = entryCount();
    endRemoveRows();
    return true;
}

void LineListModel::reset()
{
    beginResetModel();
    store_.clear();
    lastPeer_.clear();
    lastPeerUtf8_.clear();
    announced_ = 0;
    noteAnnounced_ = false;
    note_.clear();
    endResetModel();
}

int LineListModel::flush(int keepNewest)
{
    store_.keepBounds(true);
    const int n = pending() - std::max(keepNewest, 0);
    if (n <= 0)
        return 0;
    beginInsertRows({}, 0, n - 1);
    announced_ += n;
    endInsertRows();
    return n;
}
