// The TCP server page's receive path, on a reader thread of its own (no Qt): every connection the
// window hands over is read here (one epoll set for all of them, waited on by a ReaderThread),
// each read shown in the page's display store and logged in the system log's store, framed and
// checked when the page frames, and answered from this thread (透明回复, 数据回复, replies by
// rule with their delays) with the bytes and counts the window thread would have used. What only
// the window may do (the client list, the counters' fields, a box, a close) is handed over as
// events, in order.
//
// A plain connection is read in blocks of up to kBlockSize, each cut into lines of kReadSize: on
// the bytes queued at a read these are exactly the lines that reads of kReadSize give, with one
// system call in place of forty, and the echo of a whole block goes out in one send.
//
// A connection whose out-queue holds bytes is not read while the page answers: a peer that does
// not read what it is answered makes its own sends wait in the kernel, and no reply is dropped.
//
// The lines are added to the stores by a second thread of the receiver's own, in the order of the
// reads, so that the reader's system calls and the copying of lines overlap; it waits while the
// window has a bounded amount of lines still to take, and the reading slows to the window's pace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "codec/Framer.h"
#include "codec/MessageSettings.h"
#include "codec/ReplyRules.h"
#include "net/EventFd.h"
#include "net/OutQueue.h"
#include "net/ReaderThread.h"
#include "pages/MessageAnswer.h"
#include "pages/Published.h"
#include "ui/LineStore.h"

class TcpServerEngine;

class TcpReceiver {
public:
    static constexpr size_t kReadSize = 1536;  // one line, one log line, one reply
    // A whole number of lines: a block that ends inside a line would cut it where reads of
    // kReadSize would not.
    static constexpr size_t kBlockSize = 42 * kReadSize;  // 63 KiB
    static constexpr int kMaxEvents = 64;                 // connections served per batch
    static constexpr int kMaxTlsReads = 64;               // reads of one TLS stream per batch
    static constexpr int64_t kMaxUntaken = int64_t(8) << 20;
    static constexpr size_t kMaxShows = 64;  // reads handed to the store thread, not yet added
    // Rule replies waiting for their delay, each holding its bytes: past the bound a flood of
    // matching messages gets no more delayed replies rather than memory without end.
    static constexpr size_t kMaxDelayedReplies = 10000;

    // How reads are shown and answered; published by the window thread whenever a control it
    // comes from changes.
    struct Rule : ServerReplyRule {
        // Framing, checks or rules are on: reads go through a framer per connection and each
        // message is shown, checked and answered on its own.
        bool messages = false;
        FrameSettings frame;
    };
    struct Event {
        enum class Kind { Batch, Closed, ReplyFailed, Refused, Drained } kind = Kind::Batch;
        int id = 0;            // Closed, Refused, Drained
        bool waiting = false;  // Refused: bytes still wait in the out-queue
        std::string failure;   // Closed: why the TLS stream failed, if it did
        int64_t received = 0;  // bytes read and shown
        int64_t checkErrors = 0;
        int64_t ruleReplies = 0;
    };
    using HandOff = std::function<void(Event)>;

    // `log` may be null (no system log). Both stores and the engine outlive the receiver.
    TcpReceiver(TcpServerEngine &engine, LineStore &display, LineStore *log, HandOff handOff);
    ~TcpReceiver();
    TcpReceiver(const TcpReceiver &) = delete;
    TcpReceiver &operator=(const TcpReceiver &) = delete;

    // Window thread, as ReaderThread's.
    bool start();
    void stop();
    // Paused, returns once what was read before is in the stores.
    void setPaused(bool paused);
    void resume() { thread_.resume(); }
    void publish(Rule rule);

    // Window thread: a connection to read from now on (its accept has been logged). `peer` is
    // its PeerText, UTF-8.
    bool add(int id, int fd, bool tls, const std::string &peer);
    // Window thread, before the engine closes the connection: what its framer holds is shown
    // as incomplete, and it is read no more. Waits at most for the batch under way.
    void remove(int id);
    void removeAll();
    // Window thread: a send of the window's own left bytes in the connection's out-queue; they
    // go out from here as the socket takes them. `tellDrained`: an Event::Drained follows then.
    void queued(int id, bool tellDrained);

    // Window thread: the connections read here; when it returns, the closes of the others have
    // been handed over.
    size_t connectionCount();

    // Window thread: the bytes of the events it has taken. The store thread adds no more while
    // kMaxUntaken bytes of lines wait for the window, so a window that falls behind has at most
    // that much to take in a pass, and the reading slows down to its pace instead.
    void taken(int64_t bytes);

    // Reply bytes sent and not yet taken by the window (counted before the send, taken back for
    // what the socket did not take), so that a reply seen by its peer is counted already.
    int64_t takeSent() { return sent_.exchange(0); }
    int64_t sentNotTaken() const { return sent_.load(); }

private:
    struct Names {
        std::string peer;     // PeerText, UTF-8
        std::string logRest;  // the receive log line after its time text
    };
    struct Conn {
        int id = 0;
        int fd = -1;
        bool tls = false;
        std::shared_ptr<const Names> names;  // shared with the store thread's work
        std::unique_ptr<Framer> framer;
        std::string held;  // read and not handled yet (the connection waits for its out-queue or a box)
        size_t heldAt = 0;
        bool waiting = false;      // the out-queue holds bytes: watched for writing
        bool tellDrained = false;  // the window wants to hear when it has drained
        bool buffered = false;     // TLS plaintext left inside the stream
        uint32_t mask = 0;         // what epoll watches
    };
    class WindowTurn {
    public:
        explicit WindowTurn(const TcpReceiver &receiver);
        ~WindowTurn();
        WindowTurn(const WindowTurn &) = delete;
        WindowTurn &operator=(const WindowTurn &) = delete;

    private:
        const TcpReceiver &receiver_;
    };
    enum class Sent { None, Echo, Bytes };  // what a line's reply shows as its sent line
    struct Delayed {
        int id;
        std::string bytes;
    };

    int readBatch();  // reader thread; see ReaderThread::Read
    void takeRule();
    void serve(Conn &c, uint32_t events);
    bool readPlain(Conn &c);
    bool readTls(Conn &c);
    void keep(Conn &c, std::string_view rest);
    size_t handle(Conn &c, std::string_view bytes, const std::shared_ptr<char> &block);
    void logRead(const Names &names, const std::string &time, size_t count);
    void message(Conn &c, std::string_view message, FrameMark mark, bool answer);
    void replyFailed();
    void reply(Conn &c, std::string_view bytes, bool showSent);
    SendOutcome send(Conn &c, std::string_view bytes);
    void flush(Conn &c);
    void close(Conn &c, const std::string &failure);
    void finish(Conn &c);
    void watch(Conn &c);
    std::shared_ptr<char> newBlock();
    void show(std::function<void()> work);
    void drainShows();
    void showLoop();
    void markPending();
    void handOver();
    void push(Event event);
    int64_t nowMs() const;
    int nextWait(int64_t now);

    TcpServerEngine &engine_;
    LineStore &display_;
    LineStore *log_;
    HandOff handOff_;
    int epoll_ = -1;
    EventFd ruleChanged_;  // in the epoll set: a new rule wakes the reader to apply it
    ReaderThread thread_;
    Published<Rule> published_;
    std::atomic<int64_t> sent_{0};
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

    // The connections: read by the reader's batch, changed by the window thread, both under lock_
    // (the window waits at most for one batch).
    mutable std::mutex lock_;
    std::unordered_map<int, Conn> conns_;
    std::vector<int> todo_;  // connections with work that no socket event will announce
    std::multimap<int64_t, Delayed> delayed_;
    // The reader's own (and the window's under lock_ while the thread is stopped or waits).
    Rule rule_;
    std::shared_ptr<const std::string> replyBytes_;  // rule_.bytes, shared with the store thread
    uint64_t timeSeen_ = ~uint64_t(0);
    std::shared_ptr<const std::string> time_;  // the log lines' time text
    std::string reply_;
    std::unique_ptr<uint8_t[]> tlsBuffer_;
    bool held_ = false;  // a box is on its way: this batch reads no more

    // The store thread: it adds the lines of what the reader has read and answered to the
    // stores, and hands the counts and events over, in the order the reader did its work, while
    // the reader reads on; the reader's system calls and the lines' adding overlap.
    std::thread shower_;
    mutable std::mutex showLock_;
    std::condition_variable showWake_, showRoom_, showIdle_;
    std::vector<std::function<void()>> shows_;  // guarded by showLock_, as the two below
    bool showBusy_ = false;
    bool showStop_ = false;
    mutable int draining_ = 0;  // a drain waits: the store thread adds what waits whatever the window took
    mutable std::condition_variable showCredit_;
    std::atomic<int64_t> untaken_{0};  // bytes handed over, not yet taken by the window
    std::mutex poolLock_;
    std::vector<std::unique_ptr<char[]>> pool_;  // blocks to read into again
    // The store thread's own. What the window has not been given yet: given whenever the store
    // thread has added what waited (the window takes all of it once per pass, woken once), and
    // before a box or a close.
    std::string line_;
    Event pending_;
    bool pendingAny_ = false;
};
