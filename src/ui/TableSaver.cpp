#include "ui/TableSaver.h"

#include <QElapsedTimer>
#include <QProgressDialog>

#include "codec/TextCodec.h"
#include "res/StringText.h"
#include "ui/LineListModel.h"

TableSaver::TableSaver(LineListModel *lines, QWidget *dialogParent) : lines_(lines), dialogParent_(dialogParent)
{
    timer_.setObjectName(QStringLiteral("tableSave"));
    connect(&timer_, &QTimer::timeout, this, &TableSaver::step);
    // Emptied: the numbers start again, and what was copied is the table.
    connect(lines_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { end_ = next_; });
}

TableSaver::~TableSaver()
{
    delete progress_;
}

bool TableSaver::start(const QString &path)
{
    const std::string name = path.toStdString();
    job_ = std::make_unique<TableSaveJob>(name, TableFormatOf(name), TextCodec::current());
    if (!job_->start())
        return false;
    next_ = lines_->firstLineNumber();
    end_ = lines_->endLineNumber();
    total_ = end_ - next_;
    progress_ = new QProgressDialog(S(str::kSavingTable), S(str::kCancel), 0, 1000, dialogParent_);
    // Not modal: the window goes on receiving, sending and painting while the rows are written.
    progress_->setWindowModality(Qt::NonModal);
    progress_->setMinimumDuration(kProgressDelayMs);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setValue(0);
    connect(progress_, &QProgressDialog::canceled, this, &TableSaver::cancel);
    timer_.start(0);
    return true;
}

void TableSaver::cancel()
{
    if (job_)
        job_->cancel();
}

void TableSaver::step()
{
    if (job_->state() != TableSaveJob::State::Running) {
        end();
        return;
    }
    if (!copied_ && copySlice()) {
        copied_ = true;
        job_->finish();
        timer_.setInterval(kPollMs);
    }
    if (progress_ && total_ > 0)
        progress_->setValue(int(std::min<uint64_t>(job_->rowsWritten() * 1000 / total_, 1000)));
}

// Copies lines for one slice; true once the last one is handed to the job.
bool TableSaver::copySlice()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kSliceMs) {
        next_ = std::max(next_, lines_->firstLineNumber());  // the bound dropped them meanwhile
        end_ = std::min(end_, lines_->endLineNumber());      // a line taken out by index
        const bool last = next_ >= end_;
        if (last || chunk_.rows() >= kChunkRows || chunk_.bytes() >= kChunkBytes) {
            if (chunk_.rows() > 0 && !job_->offer(chunk_))
                return false;  // the writer is behind: the next slice tries again
            if (last)
                return true;
        }
        addLine(int(next_ - lines_->firstLineNumber()));
        ++next_;
    }
    return false;
}

void TableSaver::addLine(int position)
{
    const LineView line = lines_->lineFromOldest(position);
    if (line.kind == ListLine::DataText || line.kind == ListLine::DataHex) {
        const auto kind = line.direction == LineDirection::Sent ? TableLineKind::Sent : TableLineKind::Received;
        chunk_.add({line.micros, kind, line.text, line.payload});
        return;
    }
    note_.assign(line.text);
    if (line.kind == ListLine::PlainParts)
        note_.append(line.payload);
    chunk_.add({0, TableLineKind::Note, {}, note_});
}

void TableSaver::end()
{
    timer_.stop();
    if (progress_)
        progress_->close();
    emit finished();
}
