#include "cli/LineFormatter.h"

#include <algorithm>

LineFormatter::LineFormatter(const std::function<Line()> &makeLine, size_t piece)
    : piece_(std::max<size_t>(piece, 1)),
      ownLine_(makeLine())
{
    for (size_t i = 0; i < kThreads; ++i) {
        auto w = std::make_unique<Worker>();
        w->line = makeLine();
        w->thread = std::thread([this, worker = w.get()] { run(*worker); });
        workers_.push_back(std::move(w));
    }
}

LineFormatter::~LineFormatter()
{
    for (auto &w : workers_) {
        {
            std::lock_guard lock(w->mutex);
            w->stop = true;
        }
        w->changed.notify_all();
        w->thread.join();
    }
}

void LineFormatter::format(const Line &line, const Batch &batch, std::string &out) const
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(batch.bytes.data());
    for (const Block &block : batch.blocks) {
        for (size_t at = 0; at < block.length; at += piece_) {
            line(out, block.peer, bytes + at, std::min(piece_, block.length - at), block.at);
            out += '\n';
        }
        bytes += block.length;
    }
}

bool LineFormatter::done(Worker &w, bool wait)
{
    std::unique_lock lock(w.mutex);
    if (wait)
        w.changed.wait(lock, [&w] { return w.done; });
    return w.done;
}

// The oldest batch's thread is done (seen under its lock): its members are the loop's again.
void LineFormatter::collect(std::string &out)
{
    Worker &w = *workers_[oldest_];
    if (out.empty())
        std::swap(out, w.lines);  // the usual case for a flood: nothing waits in the output
    else
        out += w.lines;
    w.done = false;
    oldest_ = (oldest_ + 1) % workers_.size();
    --inFlight_;
}

void LineFormatter::start()
{
    Worker &w = *workers_[(oldest_ + inFlight_) % workers_.size()];
    {
        std::lock_guard lock(w.mutex);
        std::swap(w.batch, gathered_);
        w.work = true;
    }
    gathered_.clear();
    ++inFlight_;
    w.changed.notify_all();
}

void LineFormatter::Add(std::string_view peer, const uint8_t *bytes, size_t count, const timeval &at, std::string &out)
{
    gathered_.bytes.append(reinterpret_cast<const char *>(bytes), count);
    gathered_.blocks.push_back({std::string(peer), count, at});
    while (inFlight_ > 0 && done(*workers_[oldest_], false))
        collect(out);
    if (inFlight_ == workers_.size()) {
        if (gathered_.bytes.size() < kMaxGathered)
            return;  // all busy: the block waits with the others
        done(*workers_[oldest_], true);
        collect(out);
    }
    start();
}

void LineFormatter::TakeAll(std::string &out)
{
    while (inFlight_ > 0) {
        done(*workers_[oldest_], true);
        collect(out);
    }
    format(ownLine_, gathered_, out);  // what gathered meanwhile: made here rather than waited for
    gathered_.clear();
}

void LineFormatter::run(Worker &w)
{
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&w] { return w.work || w.stop; });
        if (w.stop)
            return;
        w.work = false;
        // The batch is this thread's until it says done: the loop touches neither it nor the
        // lines before it has seen done.
        lock.unlock();
        w.lines.clear();
        format(w.line, w.batch, w.lines);
        lock.lock();
        w.done = true;
        w.changed.notify_all();
    }
}
