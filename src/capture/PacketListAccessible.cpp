/*
 * Presents the packet table to assistive technology as a grid of header and data cells. The
 * factory gives a matching view a ListAccessible, whose cell() makes a ListCell on first request,
 * registers it with Qt and remembers its id under its child index. Later requests for that
 * position get the same object while its row exists. A model reset invalidates the persistent
 * index inside a data cell, so an old cell answers as invalid until it is deleted, and a new one
 * is made when the position is asked for again.
 */
#include "capture/PacketListAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <unordered_map>

#include "capture/PacketListModel.h"

namespace {

// Children: the column headers first, then the cells row by row (child index =
// (row + 1) * columns + column). The page hides the row headers, so the table has none.
class ListCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // row -1: the header of the column.
    ListCell(QTableView *view, int row, int column)
        : view_(view),
          row_(row),
          column_(column),
          index_(row >= 0 ? view->model()->index(row, column) : QModelIndex())
    {
    }

    // A header cell needs only the view; a data cell also needs its row, which a model reset takes
    // away.
    bool isValid() const override { return view_ && (row_ < 0 || index_.isValid()); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }

    QString text(QAccessible::Text t) const override
    {
        // Name and Value give the same text; other kinds, such as descriptions, are empty.
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        if (row_ < 0)
            return view_->model()->headerData(column_, Qt::Horizontal, Qt::DisplayRole).toString();
        return index_.data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        if (row_ < 0) {
            const QHeaderView *header = view_->horizontalHeader();
            // The section position is relative to the header's own viewport and includes
            // horizontal scrolling, so it is mapped through that viewport and not the table's.
            const QRect local(header->sectionViewportPosition(column_), 0, header->sectionSize(column_),
                              header->height());
            return QRect(header->viewport()->mapToGlobal(local.topLeft()), local.size());
        }
        const QRect local = view_->visualRect(index_);
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        const QRect shown(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        // Both rectangles are in screen coordinates. A row scrolled out of the viewport counts as
        // invisible; headers are exempt because they lie outside the table's viewport even when
        // shown.
        s.invisible = row_ >= 0 && !shown.intersects(rect());
        if (row_ >= 0) {
            s.selectable = true;
            s.focusable = true;
            s.selected = isSelected();
            s.focused = view_->hasFocus() && view_->currentIndex() == QModelIndex(index_);
        }
        return s;
    }

    QAccessibleInterface *parent() const override
    {
        // Qt returns the interface it has cached for the view, which lets
        // ListAccessible::indexOfChild compare this pointer with itself.
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // Header cells do not offer the cell interface, so callers meet them as plain children
        // with the ColumnHeader role.
        return t == QAccessible::TableCellInterface && row_ >= 0 ? static_cast<QAccessibleTableCellInterface *>(this)
                                                                 : nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && row_ >= 0 && view_->selectionModel() && view_->selectionModel()->isSelected(index_);
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    // The row comes from the persistent index, not from `row_`, so it is the row's current place.
    // The -1 of a header makes the child index formula yield just the column.
    int rowIndex() const override { return row_ >= 0 ? index_.row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    // Still the cell of (row, column): its row has not gone with a reset.
    bool is(int row, int column) const { return isValid() && rowIndex() == row && column_ == column; }

private:
    // Becomes null when the view is destroyed, so a cell that outlives it reports itself invalid.
    QPointer<QTableView> view_;
    // After construction only the sign of `row_` matters: negative marks a header cell.
    int row_, column_;
    // Qt keeps this index in step with the model and invalidates it on a reset; for a header cell
    // it is invalid from the start.
    QPersistentModelIndex index_;
};

// The table's interface, which hands out the cells and keeps their ids. Positions are checked
// against the model's current row and column counts at each request, so a stale row number gives
// null.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListAccessible(QTableView *view) : QAccessibleWidget(view, QAccessible::Table) {}
    // Qt's registry owns the cells, so dropping the map alone would leave them registered.
    ~ListAccessible() override { forgetCells(); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int columnCount() const override { return model() ? model()->columnCount() : 0; }
    int rowCount() const override { return model() ? model()->rowCount() : 0; }
    // The extra row is the header row. With seven columns and two rows there are 21 children.
    int childCount() const override { return columnCount() ? (rowCount() + 1) * columnCount() : 0; }

    QAccessibleInterface *child(int index) const override
    {
        const int columns = columnCount();
        if (index < 0 || columns == 0)
            return nullptr;
        // With seven columns, child 3 is the header of column 3 (row 0 - 1 = -1), and child 16 is
        // row 16 / 7 - 1 = 1, column 2.
        return cell(index / columns - 1, index % columns);
    }
    // cell() takes row -1 as the header row, so it is refused here: headers are reached through
    // child().
    QAccessibleInterface *cellAt(int row, int column) const override { return row >= 0 ? cell(row, column) : nullptr; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // An interface belonging to another parent is turned away before the cast. The formula
        // below is the inverse of child().
        if (!child || child->parent() != this)
            return -1;
        const auto *c = dynamic_cast<const ListCell *>(child);
        if (!c || !c->isValid())
            return -1;
        return (c->rowIndex() + 1) * columnCount() + c->columnIndex();
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The coordinates are screen positions, while indexAt() expects viewport positions.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex index = view()->currentIndex();
        return view()->hasFocus() && index.isValid() ? cell(index.row(), index.column()) : nullptr;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QString columnDescription(int column) const override
    {
        return model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }

    int selectedCellCount() const override { return int(selected().size()); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        // The selection is listed cell by cell, so one selected row of seven columns gives seven
        // entries.
        for (const QModelIndex &index : selected())
            if (QAccessibleInterface *c = cell(index.row(), index.column()))
                cells.append(c);
        return cells;
    }
    // Selection is offered by row only; the column calls report nothing and change nothing.
    int selectedColumnCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        // Qt's selectedRows() returns rows selected in all their columns; a partly selected row is
        // not among them.
        if (view()->selectionModel())
            for (const QModelIndex &index : view()->selectionModel()->selectedRows())
                rows.append(index.row());
        return rows;
    }
    bool isRowSelected(int row) const override
    {
        return view()->selectionModel() && view()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    // Selecting by assistive technology is selecting by hand: one row, as a click does.
    bool selectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        view()->selectRow(row);
        return true;
    }
    bool unselectRow(int row) override
    {
        if (!isRowSelected(row))
            return false;
        // This clears the whole selection, not just `row`; the current index stays where it is.
        view()->selectionModel()->clearSelection();
        return true;
    }

    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        // Appended rows leave the cells there are as they are; anything else starts afresh.
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::RowsInserted &&
            event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
            forgetCells();
    }

private:
    // The cast holds because the constructor accepts nothing but a QTableView.
    QTableView *view() const { return static_cast<QTableView *>(widget()); }
    const QAbstractItemModel *model() const { return view()->model(); }
    QModelIndexList selected() const
    {
        return view()->selectionModel() ? view()->selectionModel()->selectedIndexes() : QModelIndexList();
    }

    // The cell's interface, made once and kept while its row is listed; none outside the rows.
    QAccessibleInterface *cell(int row, int column) const
    {
        const int columns = columnCount();
        // Row -1 is let through on purpose, as the header row.
        if (row < -1 || row >= rowCount() || column < 0 || column >= columns)
            return nullptr;
        // The key equals the child index. It depends on the row and the column count, so rows
        // appended at the end leave existing keys valid.
        const int key = (row + 1) * columns + column;
        const auto found = cells_.find(key);
        if (found != cells_.end()) {
            // The lookup gives null if Qt no longer has the id. The map holds ids of ListCell
            // objects only, which makes the static cast valid.
            auto *known = static_cast<ListCell *>(QAccessible::accessibleInterface(found->second));
            if (known && known->is(row, column))
                return known;
            // A row gone with a reset: its cell goes with it, the row listed there now gets its own.
            QAccessible::deleteAccessibleInterface(found->second);
            // The old entry must go first, because emplace() below would not overwrite it and the
            // new cell's id would be lost.
            cells_.erase(found);
        }
        auto *made = new ListCell(view(), row, column);
        // Registering hands ownership to Qt; the map keeps the id, and deletion goes through
        // deleteAccessibleInterface().
        cells_.emplace(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    void forgetCells()
    {
        for (const auto &entry : cells_)
            QAccessible::deleteAccessibleInterface(entry.second);
        cells_.clear();
    }

    // Mutable because cells are made on demand inside const queries such as child() and
    // focusChild().
    mutable std::unordered_map<int, QAccessible::Id> cells_;
};

QList<QAccessibleInterface *> ListCell::columnHeaderCells() const
{
    // Asking the table, instead of making a header cell here, returns the one registered object.
    // Header children come first, so the column number is the child index.
    QAccessibleInterface *list = parent();
    QAccessibleTableInterface *t = list ? list->tableInterface() : nullptr;
    QAccessibleInterface *header = t ? list->child(column_) : nullptr;
    return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
}

}  // namespace

QAccessibleInterface *PacketListAccessibleFactory(const QString &, QObject *object)
{
    auto *view = qobject_cast<QTableView *>(object);
    // The model is examined when Qt asks for the interface, so it must already be set on the view.
    // Null leaves the object to other factories.
    if (view && qobject_cast<const PacketListModel *>(view->model()))
        return new ListAccessible(view);
    return nullptr;
}
