// A list box whose horizontal scroll range follows its widest line: widened by measuring only the
// new line on insertion, rescanned only when a line is deleted or file names are added, reset to 0
// when emptied. The lines live in a LineListModel; the view paints only what is visible of a line.
// It is a one-column table with fixed row heights: inserting a batch of rows costs no relayout
// of all the rows before it, as a list view's flow layout would.
#pragma once

#include <QHash>
#include <QTableView>
#include <QTimer>
#include <array>

#include "ui/LineListModel.h"

class CExtentListBox : public QTableView {
    Q_OBJECT
public:
    static constexpr int kError = -1;  // LB_ERR
    // New top lines reach the view in one batch this often: a flood costs one insert per batch.
    static constexpr int kFlushIntervalMs = 100;

    explicit CExtentListBox(QWidget *parent = nullptr);

    // List box operations. Each returns what the list operation returns (an index or kError).
    int InsertString(int index, const QString &text);
    int InsertLine(int index, ListLine line);  // a raw display line, formatted when painted
    int AddString(const QString &text);
    int DeleteString(int index);
    void ResetContent();
    int Dir(const QString &pattern);  // adds the names of files matching pattern (a glob)

    int GetCount() const { return model_->count(); }
    QString GetText(int index) const;
    int GetCurSel() const;
    void SetCurSel(int index);
    int horizontalExtent() const;
    void setHorizontalExtent(int extent);

    LineListModel *lines() const { return model_; }
    // Width of one line as the extent counts it: its advance plus one average character.
    int lineWidth(const ListLine &line) const;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void flushPending();
    void updateCharWidths();
    void updateColumnWidth();
    int widestLine() const;
    qreal textAdvance(const QString &text) const;
    qreal lineAdvance(const ListLine &line) const;

    LineListModel *model_;
    QTimer flushTimer_;
    int extent_ = 0;
    std::array<qreal, 128> asciiAdvance_{};
    std::array<int64_t, 256> hexByteFixed_{};  // "%02X " of each byte value, in 1/65536 px
    std::array<int64_t, 256> asciiFixed_{};    // each ASCII byte, in 1/65536 px
    int averageCharWidth_ = 0;
    mutable QHash<char16_t, qreal> wideAdvance_;
};
