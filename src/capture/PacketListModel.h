// The packet list's rows, read straight from the page's PacketStore; texts are made only when a
// row is painted. The page tells the model what a batch changed: rows appended at the end, or the
// whole list replaced after a reset at the 1000-row limit or 清除. User-interface thread only.
#pragma once

#include <QAbstractTableModel>

class PacketStore;

class PacketListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PacketListModel(const PacketStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The store has already changed: rows [shown, store rows) are new, or everything is new.
    void appended();
    void replaced();

private:
    const PacketStore &store_;
    int shown_ = 0;  // rows the view has been told of
};
