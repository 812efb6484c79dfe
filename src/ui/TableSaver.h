// Saving a display's lines as a table without holding the window: the window thread copies the
// lines, oldest first, in slices of a few milliseconds (a memcpy of their bytes), and the job's
// own thread formats and writes them (see TableSaveJob). A progress dialog that does not block
// the window shows how far it is and can cancel it.
//
// The table holds the lines the display held when the save began, those still held when their
// turn comes: lines that arrive meanwhile are not in it, lines the bound drops before they are
// copied are not either, and emptying the display ends the table where the copy was.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <memory>

#include "ui/SessionTable.h"

class LineListModel;
class QWidget;

class TableSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int kSliceMs = 4;              // of copying, between the event loop's passes
    static constexpr int kPollMs = 20;              // while the writer catches up
    static constexpr size_t kChunkRows = 4096;      // a chunk ends at this many rows
    static constexpr size_t kChunkBytes = 1 << 20;  // or bytes
    static constexpr int kProgressDelayMs = 300;    // a save shorter than this shows no dialog

    TableSaver(LineListModel *lines, QWidget *dialogParent);
    ~TableSaver() override;

    // Begins the save into path (TSV or CSV as its name says). False when the file cannot be
    // created; error() says why.
    bool start(const QString &path);
    void cancel();
    bool running() const { return job_ && state() == TableSaveJob::State::Running; }
    TableSaveJob::State state() const { return job_->state(); }
    int error() const { return job_->error(); }
    uint64_t rowsWritten() const { return job_->rowsWritten(); }
    const std::string &path() const { return job_->path(); }
    QProgressDialog *progress() const { return progress_.data(); }

signals:
    void finished();  // saved, cancelled or failed: see state()

private:
    void step();
    bool copySlice();
    void addLine(int position);
    void end();

    LineListModel *lines_;
    QWidget *dialogParent_;
    std::unique_ptr<TableSaveJob> job_;
    QTimer timer_;
    QPointer<QProgressDialog> progress_;
    TableChunk chunk_;
    std::string note_;   // a note's text, joined from its stored parts
    uint64_t next_ = 0;  // the number of the next line to copy
    uint64_t end_ = 0;   // and of the first one not to
    uint64_t total_ = 0;
    bool copied_ = false;
};
