#include "ui/LineListModel.h"

#include <algorithm>
#include <limits>

#include "codec/CodePageText.h"
#include "codec/PayloadCodec.h"
#include "res/Strings.h"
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
    if (role == Qt::AccessibleTextRole) {  // read out as drawn, not cut at a zero byte
        const int position = positionOfRow(index.row());
        return DrawnLineText(position >= 0 && decorated() ? shownText(position, true) : text(viewLine(index.row())),
                             drawnTabs_);
    }
    return {};
}

void LineListModel::setDisplayOptions(const DisplayOptions &options)
{
    if (options == options_)
        return;
    options_ = options;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

QString LineListModel::shownText(int position, bool words) const
{
    const LineView line = lineFromOldest(position);
    if (line.kind != LineKind::DataText && line.kind != LineKind::DataHex)
        return text(line);
    std::string head;
    if (options_.showTime && line.micros) {
        // Notes have no time: the nearest timed lines count (a few steps, never a walk of the store).
        constexpr int kNotesPassed = 8;
        int64_t first = 0, previous = 0;
        for (int p = 0; p <= std::min(position, kNotesPassed) && !first; ++p)
            first = lineFromOldest(p).micros;
        for (int p = position - 1; p >= std::max(0, position - 1 - kNotesPassed) && !previous; --p)
            previous = lineFromOldest(p).micros;
        AppendLineTime(head, options_.timeFormat, line.micros, first, previous);
        head += ' ';
    }
    // A received line keeps its form; a sent one is marked. Read aloud, both say which they are.
    const bool sent = line.direction == LineDirection::Sent;
    if (words && (options_.showSent || sent))
        (head += sent ? str::kDirectionSent : str::kDirectionReceived) += ' ';
    else if (sent)
        (head += str::kSentMark) += ' ';
    const QString shown = QString::fromUtf8(head.data(), qsizetype(head.size()));
    if (!options_.bothForms)
        return shown + text(line);
    // The text form, then the hex digits after a bar, as one line.
    LineView form = line;
    form.kind = LineKind::DataText;
    QString body = text(form);
    body.chop(2);  // its "\r\n"
    const std::string hex =
        FormatPayload(reinterpret_cast<const uint8_t *>(line.payload.data()), line.payload.size(), true);
    return shown + body + QStringLiteral(" | ") + QString::fromLatin1(hex.data(), qsizetype(hex.size())).trimmed() +
           QStringLiteral("\r\n");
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

// The first line that views have not seen yet asks for a flush, once until the next flush.
bool LineListModel::afterTopInsert(bool inserted)
{
    if (inserted)
        publishAppended();
    return inserted;
}

void LineListModel::publishAppended()
{
    if (!pendingSignalled_ && pending() > 0) {
        pendingSignalled_ = true;
        emit linesPending();
    }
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
    const size_t room = size_t(toUtf8_.requiredSpace(text.size()));
    if (room > std::numeric_limits<uint32_t>::max())
        return false;
    char local[512];
    if (room <= sizeof local) {
        const std::string_view utf8(local, size_t(toUtf8_.appendToBuffer(local, text) - local));
        return afterTopInsert(store_.insertPlain(index, utf8));
    }
    const QByteArray utf8 = text.toUtf8();
    return afterTopInsert(store_.insertPlain(index, {utf8.constData(), size_t(utf8.size())}));
}

bool LineListModel::insertData(int index, const QString &peer, std::string_view bytes, bool hex,
                               LineDirection direction, int64_t micros)
{
    if (index < 0 || index > count())
        return false;
    index = std::min(index, entryCount());
    if (index != 0)
        flush();
    // Lines come in runs from one peer: its text is encoded once for the run.
    if (peer != lastPeer_ || (lastPeerUtf8_.empty() && !peer.isEmpty())) {
        char local[256];
        if (toUtf8_.requiredSpace(peer.size()) <= qsizetype(sizeof local))
            lastPeerUtf8_.assign(local, size_t(toUtf8_.appendToBuffer(local, peer) - local));
        else
            lastPeerUtf8_ = peer.toStdString();
        lastPeer_ = peer;
    }
    return afterTopInsert(store_.insertData(index, lastPeerUtf8_, bytes, hex, direction, micros));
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
    if (pending() == 0)
        pendingSignalled_ = false;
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
    pendingSignalled_ = false;
    note_.clear();
    endResetModel();
    publishAppended();  // what a reader appended since the store was emptied
}

int LineListModel::flush(int keepNewest)
{
    store_.keepBounds(true);
    const int n = pending() - std::max(keepNewest, 0);
    if (n > 0) {
        beginInsertRows({}, 0, n - 1);
        announced_ += n;
        endInsertRows();
    }
    // Lines left pending (the newest, or a reader's meanwhile) are the list's to flush next.
    pendingSignalled_ = pending() > 0;
    return std::max(n, 0);
}
