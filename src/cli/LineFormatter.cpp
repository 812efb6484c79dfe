#include "cli/LineFormatter.h"

#include <algorithm>

LineFormatter::LineFormatter(Line line, size_t piece)
    : line_(std::move(line)),
      piece_(std::max<size_t>(piece, 1)),
      thread_([this] { run(); })
{
}

LineFormatter::~LineFormatter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LineFormatter::format(const Batch &batch, std::string &out) const
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(batch.bytes.data());
    for (const Block &block : batch.blocks) {
        for (size_t at = 0; at < block.length; at += piece_) {
            line_(out, block.peer, bytes + at, std::min(piece_, block.length - at), block.at);
            out += '\n';
        }
        bytes += block.length;
    }
}

void LineFormatter::Add(std::string_view peer, const uint8_t *bytes, size_t count, const timeval &at, std::string &out)
{
    gathered_.bytes.append(reinterpret_cast<const char *>(bytes), count);
    gathered_.blocks.push_back({std::string(peer), count, at});
    if (working_) {
        std::unique_lock lock(mutex_);
        if (!done_ && gathered_.bytes.size() < kMaxGathered)
            return;  // busy: the block waits with the others
        changed_.wait(lock, [this] { return done_; });
        lock.unlock();
        collect(out);
    }
    start();
}

void LineFormatter::TakeAll(std::string &out)
{
    if (working_) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return done_; });
        }
        collect(out);
    }
    format(gathered_, out);  // what gathered meanwhile: made here rather than handed over to wait for
    gathered_.bytes.clear();
    gathered_.blocks.clear();
}

// The thread is done (the caller saw done_ under the lock): its members are the loop's again.
void LineFormatter::collect(std::string &out)
{
    if (out.empty())
        std::swap(out, lines_);  // the usual case for a flood: nothing waits in the output
    else
        out += lines_;
    done_ = false;
    working_ = false;
}

void LineFormatter::start()
{
    {
        std::lock_guard lock(mutex_);
        std::swap(batch_, gathered_);
        work_ = true;
    }
    gathered_.bytes.clear();
    gathered_.blocks.clear();
    working_ = true;
    changed_.notify_all();
}

void LineFormatter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return work_ || stop_; });
        if (stop_)
            return;
        work_ = false;
        // The batch is this thread's until it says done: the loop touches neither it nor the
        // lines before it has seen done_.
        lock.unlock();
        lines_.clear();
        format(batch_, lines_);
        lock.lock();
        done_ = true;
        changed_.notify_all();
    }
}
