#include "ui/LineListModel.h"

#include "codec/PayloadCodec.h"
#include "codec/CodePageText.h"
#include "codec/TextCodec.h"

namespace {
QByteArray dataBytes(const ListLine &line)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(line.payload.constData());
    std::string body = FormatPayload(bytes, static_cast<size_t>(line.payload.size()),
                                     line.kind == ListLine::DataHex);
    QByteArray out = line.text.toLatin1();
    out += ' ';
    out.append(body.data(), static_cast<qsizetype>(body.size()));
    out += "\r\n";
    return out;
}
}  // namespace

int LineListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : announced_;
}

QVariant LineListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= announced_)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return text(viewLine(index.row()));
    return {};
}

QString LineListModel::text(const ListLine &line)
{
    if (line.kind == ListLine::Plain)
        return line.text;
    const QByteArray bytes = dataBytes(line);
    return FromCodePage({bytes.constData(), size_t(bytes.size())});
}

QByteArray LineListModel::lineBytes(int index) const
{
    const ListLine &l = line(index);
    if (l.kind != ListLine::Plain)
        return dataBytes(l);
    const std::string enc = ToCodePage(l.text);
    return QByteArray(enc.data(), static_cast<qsizetype>(enc.size()));
}

bool LineListModel::insertLine(int index, ListLine line)
{
    if (index < 0 || index > count())
        return false;
    if (index == 0) {
        lines_.push_back(std::move(line));
        if (pending() == 1)
            emit linesPending();
        return true;
    }
    flush();
    beginInsertRows({}, index, index);
    lines_.insert(lines_.end() - index, std::move(line));
    announced_ = count();
    endInsertRows();
    return true;
}

bool LineListModel::removeLine(int index)
{
    if (index < 0 || index >= count())
        return false;
    flush();
    beginRemoveRows({}, index, index);
    lines_.erase(lines_.end() - 1 - index);
    announced_ = count();
    endRemoveRows();
    return true;
}

void LineListModel::reset()
{
    beginResetModel();
    lines_.clear();
    lines_.shrink_to_fit();
    announced_ = 0;
    endResetModel();
}

int LineListModel::flush()
{
    const int n = pending();
    if (n == 0)
        return 0;
    beginInsertRows({}, 0, n - 1);
    announced_ = count();
    endInsertRows();
    return n;
}
