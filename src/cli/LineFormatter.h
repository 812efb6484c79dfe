// Data lines made on threads of their own while the loop reads on: for a flood, decoding the
// bytes costs more than taking them from the kernel, so two threads take turns at it beside the
// loop. Blocks of received bytes are handed over, each cut into lines of `piece` bytes, and their
// lines come back whole and in the order the blocks came. While both threads work the next
// blocks gather, so busy threads take larger batches rather than waking for every block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <thread>
#include <vector>

class LineFormatter {
public:
    // Appends one line's text (without its end) for `count` bytes from `peer`, received at `at`.
    // Called on the threads, one batch each at a time.
    using Line = std::function<void(std::string &out, std::string_view peer, const uint8_t *bytes, size_t count,
                                    const timeval &at)>;
    // The most bytes that gather while the threads are busy; then the loop waits for the oldest.
    // Small enough that a batch's lines (JSON: six times its bytes and more) keep the process
    // small, large enough that a thread wakes for several blocks.
    static constexpr size_t kMaxGathered = size_t(128) << 10;
    static constexpr size_t kThreads = 2;

    // `makeLine` gives each thread its line maker (one that keeps state of its own, a clock).
    LineFormatter(const std::function<Line()> &makeLine, size_t piece);
    ~LineFormatter();
    LineFormatter(const LineFormatter &) = delete;
    LineFormatter &operator=(const LineFormatter &) = delete;

    size_t piece() const { return piece_; }
    // Whether any block's lines have not been taken yet.
    bool busy() const { return inFlight_ > 0 || !gathered_.bytes.empty(); }
    // A block (its bytes are copied). Lines the threads have finished meanwhile, in order, are
    // appended to `out`, each ended by '\n'.
    void Add(std::string_view peer, const uint8_t *bytes, size_t count, const timeval &at, std::string &out);
    // Every block's lines appended to `out`, waiting for the threads'.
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
        void clear()
        {
            bytes.clear();
            blocks.clear();
        }
    };
    struct Worker {
        Line line;
        std::mutex mutex;
        std::condition_variable changed;
        bool work = false, done = false, stop = false;
        Batch batch;        // the thread's while it works
        std::string lines;  // its lines
        std::thread thread;
    };
    void format(const Line &line, const Batch &batch, std::string &out) const;
    bool done(Worker &w, bool wait);  // whether its batch's lines are ready (waiting for them)
    void collect(std::string &out);   // the oldest batch's lines, once done
    void start();                     // the gathered batch to the next thread
    void run(Worker &w);

    const size_t piece_;
    Line ownLine_;    // the loop's, for what it makes itself
    Batch gathered_;  // the loop's: blocks not handed over yet
    std::vector<std::unique_ptr<Worker>> workers_;
    size_t oldest_ = 0, inFlight_ = 0;  // the loop's view: batches out, from the oldest's thread on
};
