// Data lines made on a thread of their own while the loop reads on: for a flood, decoding the
// bytes costs as much as taking them from the kernel, and the two then run side by side. Blocks of
// received bytes are handed over, each cut into lines of `piece` bytes, and their lines come back
// whole and in the order the blocks came. While the thread works on one batch the next gathers,
// so a slower thread takes larger batches rather than waking for every block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <thread>
#include <vector>

class LineFormatter {
public:
    // Appends one line's text (without its end) for `count` bytes from `peer`, received at `at`.
    using Line = std::function<void(std::string &out, std::string_view peer, const uint8_t *bytes, size_t count,
                                    const timeval &at)>;
    // The most bytes that gather while the thread is busy; then the loop waits for it.
    static constexpr size_t kMaxGathered = size_t(1) << 20;

    LineFormatter(Line line, size_t piece);
    ~LineFormatter();
    LineFormatter(const LineFormatter &) = delete;
    LineFormatter &operator=(const LineFormatter &) = delete;

    size_t piece() const { return piece_; }
    // Whether any block's lines have not been taken yet.
    bool busy() const { return working_ || !gathered_.bytes.empty(); }
    // A block (its bytes are copied). Lines the thread has finished meanwhile are appended to
    // `out`, each ended by '\n'.
    void Add(std::string_view peer, const uint8_t *bytes, size_t count, const timeval &at, std::string &out);
    // Every block's lines appended to `out`, waiting for the thread's.
    void TakeAll(std::string &out);

private:
    struct Block {
        std::string peer;
        size_t length;
        timeval at;
    };
    struct Batch {
        std::string bytes;
        std::vector<Block> blocks;  // in order
    };
    void format(const Batch &batch, std::string &out) const;
    void collect(std::string &out);  // the thread's finished lines, once it is done
    void start();                    // the gathered batch to the thread
    void run();

    const Line line_;
    const size_t piece_;
    Batch gathered_;        // the loop's: blocks not handed over yet
    bool working_ = false;  // the loop's view: a batch is with the thread
    std::mutex mutex_;
    std::condition_variable changed_;
    bool work_ = false, done_ = false, stop_ = false;
    Batch batch_;         // the thread's while working
    std::string lines_;   // its lines
    std::thread thread_;  // last: starts once the rest is made
};
