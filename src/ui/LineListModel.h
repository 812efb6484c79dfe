// The Qt model over a LineStore: the rows a list box shows. New lines at the top are announced to
// views in batches (flush), so a flood of insertions costs one model insert per event-loop pass
// instead of one per line; the oldest lines dropped at a bound go as one row removal per batch.
// Optionally the bottom row says how many lines were dropped (the drop note).
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <string>
#include <string_view>

#include "ui/LineStore.h"

// A line as callers hand it in.
struct ListLine {
    using Kind = LineKind;
    static constexpr Kind Plain = LineKind::Plain;
    static constexpr Kind DataText = LineKind::DataText;
    static constexpr Kind DataHex = LineKind::DataHex;
    static constexpr Kind PlainParts = LineKind::PlainParts;
    QString text;        // Plain: the whole line; Data*: the peer text
    QByteArray payload;  // Data*: the received bytes
    Kind kind = Plain;
};

class LineListModel : public QAbstractListModel, private LineStore::Listener {
    Q_OBJECT
public:
    explicit LineListModel(QObject *parent = nullptr);

    // Qt model interface: the rows announced to views so far.
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Whether the view draws tabs to tab stops: the accessible text of a row is what is drawn.
    void setDrawnTabs(bool on) { drawnTabs_ = on; }

    // The lines themselves. A thread that reads a socket appends to the store itself (see
    // LineStore::hold); the window thread then calls publishAppended once per pass.
    const LineStore &store() const { return store_; }
    LineStore &store() { return store_; }
    void publishAppended();

    // List box interface over every line, announced or not, the drop note included. Index 0 is
    // the top line.
    int count() const { return entryCount() + (noteShown() ? 1 : 0); }
    LineView line(int index) const { return index < entryCount() ? store_.line(index) : noteView(); }
    // The stored lines without the drop note, counted from the oldest (the bottom).
    int entryCount() const { return store_.entryCount(); }
    LineView lineFromOldest(int position) const { return store_.lineFromOldest(size_t(position)); }
    QString lineText(int index) const { return text(line(index)); }
    QByteArray lineBytes(int index) const;  // code-page bytes, as copied or exported

    // Each is false (and stores nothing) when index is out of range.
    bool insertLine(int index, const ListLine &line);
    bool insertPlain(int index, const QString &text);
    // A data line with its direction and time (0: none).
    bool insertData(int index, const QString &peer, std::string_view bytes, bool hex,
                    LineDirection direction = LineDirection::Received, int64_t micros = 0);
    bool removeLine(int index);
    void reset();
    // Announces pending top lines to views, all but the newest keepNewest of them (which stay
    // pending); returns how many were announced.
    int flush(int keepNewest = 0);
    int pending() const { return entryCount() - announced_; }
    // The number of the oldest stored line, counting every line that came in since the list was
    // last emptied: lineFromOldest(p) is line number firstLineNumber() + p, and a number stays
    // with its line while older lines are dropped.
    uint64_t firstLineNumber() const { return store_.firstLineNumber(); }
    uint64_t endLineNumber() const { return store_.endLineNumber(); }  // the next line's number

    // Bounds; 0 for none. The lines bound is kept exactly at every flush (and within 1/64 of it
    // between flushes); the bytes bound is kept within the three newest blocks.
    void setMaxLines(size_t lines);
    void setMaxBytes(size_t bytes);  // this list's own, instead of the default
    static void setDefaultMaxBytes(size_t bytes) { LineStore::setDefaultMaxBytes(bytes); }
    static size_t defaultMaxBytes() { return LineStore::defaultMaxBytes(); }
    size_t maxBytes() const { return store_.maxBytes(); }
    // With a note format ("%1" for the count), the bottom line says how many lines were dropped.
    void setDropNote(const QString &format);
    uint64_t droppedLines() const { return store_.droppedLines(); }
    // What the store holds: its blocks and its index entries.
    size_t heldBytes() const { return store_.heldBytes(); }
    // Texts kept once for the lines that share them (peers, time texts, the rest of log lines).
    size_t sharedTexts() const { return store_.sharedTexts(); }

    static QString text(const LineView &line);
    static QByteArray bytes(const LineView &line);  // code-page bytes of the whole line

    // What the display shows of each line besides its stored form. Changing it redraws every
    // row in place (the rows stay, and with them the view's place).
    void setDisplayOptions(const DisplayOptions &options);
    const DisplayOptions &displayOptions() const { return options_; }
    // Whether a line is drawn otherwise than as its stored text: an option is on, or a sent line
    // is held (a sent line keeps its mark when 显示发送 goes off).
    bool decorated() const { return options_.showSent || options_.showTime || options_.bothForms || store_.sentHeld(); }
    // The line at `position` from the oldest as the display draws it (before DrawnLineText): its
    // time, a sent line's mark (or, for the accessible text, every line's direction in words)
    // and its bytes in the chosen forms.
    QString shownText(int position, bool words = false) const;
    // The position from the oldest of the line in view row `row`; -1 for the drop note.
    int positionOfRow(int row) const { return row < announced_ ? announced_ - 1 - row : -1; }
    LineView viewLine(int row) const
    {
        return row < announced_ ? store_.lineFromOldest(size_t(announced_ - 1 - row)) : noteView();
    }
    // Bytes the arena holds (for figures and tests of the bookkeeping).
    size_t arenaBytes() const { return store_.arenaBytes(); }

signals:
    void linesPending();     // emitted once when the first unannounced line arrives
    void droppingStarted();  // the first time the oldest lines go (again after reset)

private:
    bool drawnTabs_ = false;
    DisplayOptions options_;
    void placing(int index) override;
    void placed(int index) override;
    void dropping(size_t lines) override;
    void dropped(size_t lines) override;
    bool afterTopInsert(bool inserted);
    LineView noteView() const { return {LineKind::Plain, note_, {}}; }
    bool noteShown() const { return !noteFormat_.isEmpty() && droppedLines() > 0; }

    LineStore store_;
    QStringEncoder toUtf8_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    // The last data line's peer in both forms: a run of lines from one peer encodes it once.
    QString lastPeer_;
    std::string lastPeerUtf8_;
    int announced_ = 0;
    int announcedGone_ = 0;  // of the lines being dropped, those the views had
    bool noteAnnounced_ = false;
    bool pendingSignalled_ = false;  // linesPending was emitted for the lines pending now
    QString noteFormat_;
    std::string note_;  // UTF-8
};
