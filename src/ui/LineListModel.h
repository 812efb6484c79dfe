// The lines of a list box, newest first, kept as raw records and formatted only when painted,
// copied or exported. New lines at the top are announced to views in batches (flush), so a flood
// of insertions costs one model insert per event-loop pass instead of one per line.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <deque>

struct ListLine {
    enum Kind : quint8 { Plain, DataText, DataHex };
    QString text;        // Plain: the whole line; Data*: the peer text
    QByteArray payload;  // Data*: the received bytes
    Kind kind = Plain;
};

class LineListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Qt model interface: the rows announced to views so far.
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // List box interface over every line, announced or not. Index 0 is the top line.
    int count() const { return static_cast<int>(lines_.size()); }
    const ListLine &line(int index) const { return lines_[lines_.size() - 1 - index]; }
    QString lineText(int index) const { return text(line(index)); }
    QByteArray lineBytes(int index) const;  // code-page bytes, as copied or exported

    bool insertLine(int index, ListLine line);  // false when index is out of range
    bool removeLine(int index);
    void reset();
    // Announces pending top lines to views; returns how many were pending.
    int flush();
    int pending() const { return count() - announced_; }

    static QString text(const ListLine &line);
    const ListLine &viewLine(int row) const { return lines_[announced_ - 1 - row]; }

signals:
    void linesPending();  // emitted once when the first unannounced line arrives

private:
    std::deque<ListLine> lines_;  // oldest first: the top line is at the back; no regrowth spikes
    int announced_ = 0;
};
