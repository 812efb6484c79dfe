/*
 * Serves the store's rows to a table view, making each text on request. The model answers for
 * `shown_` rows, not for the store's current count, so added rows stay hidden until appended() or
 * replaced() announces them. Both must be called after the store has changed, since they read its
 * new row count.
 */
#include "capture/PacketListModel.h"

#include <QAccessible>

#include "capture/PacketListAccessible.h"
#include "capture/PacketStore.h"
#include "res/StringText.h"

PacketListModel::PacketListModel(const PacketStore &store, QObject *parent) : QAbstractTableModel(parent), store_(store)
{
    // The list's rows as assistive technology reads them follow this model, the resets included.
    static const bool accessibleInstalled = [] {
        // The static initialiser runs once per process, so further models do not install the
        // factory again.
        QAccessible::installFactory(PacketListAccessibleFactory);
        return true;
    }();
    (void)accessibleInstalled;
}

int PacketListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : shown_;
}

int PacketListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant PacketListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= shown_)
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == kColTime ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    const std::string_view text = ColumnText(store_.at(index.row()).row, index.column());
    // fromLatin1() copies the characters, so the result does not depend on the store's buffer.
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QVariant PacketListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return section == kColTime ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const char *const kTitles[kColumnCount] = {
        str::kColumnTime,        str::kColumnSource,          str::kColumnSourcePort,
        str::kColumnDestination, str::kColumnDestinationPort, str::kColumnProtocol,
        str::kColumnSizes};
    return section >= 0 && section < kColumnCount ? S(kTitles[section]) : QVariant();
}

void PacketListModel::appended()
{
    const int rows = store_.rowCount();
    if (rows <= shown_)
        return;
    // The last row is inclusive: going from 5 rows to 8 announces rows 5 to 7.
    beginInsertRows({}, shown_, rows - 1);
    shown_ = rows;
    endInsertRows();
}

void PacketListModel::replaced()
{
    beginResetModel();
    // The reset also invalidates persistent indexes, which is how accessible cells learn that
    // their rows are gone.
    shown_ = store_.rowCount();
    endResetModel();
}
