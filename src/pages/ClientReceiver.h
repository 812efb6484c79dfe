// The client page's receive path, on a reader thread of its own (no Qt): the connection's bytes
// (TCP, TLS) or datagrams (UDP) read, framed into messages where the page asks for it, checked,
// shown in the page's display store, answered by the page's rules, and handed to the recording;
// what only the window may do (the counters' fields, the recording's file, the out-queue's
// watch, delayed replies, the close of the connection and its log line) is handed over as
// events, in order, at most every kHandOverMs.
//
// A TCP read takes a large block and cuts it into reads of ClientEngine::kReadSize: the block is a
// whole number of them, so the lines are exactly those that reads of that size give on the same
// queued bytes (every read but the one that empties the queue is full), at a fraction of the
// system calls.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/Checksum.h"
#include "codec/Framer.h"
#include "codec/ReplyRules.h"
#include "net/Datagram.h"
#include "net/NetAddress.h"
#include "net/ReaderThread.h"
#include "pages/ClientEngine.h"
#include "pages/MessageAnswer.h"
#include "pages/Published.h"

class LineStore;

class ClientReceiver {
public:
    // What the reader needs of the page; published by the window thread whenever it changes.
    struct Rule {
        bool udp = false;
        std::string peer;  // a stream's server end, as peer texts are written (UTF-8)
        bool hexDisplay = false;
        bool showSent = false;  // a reply is shown as a sent line
        bool record = false;    // each received line is handed over for logclient.txt
        FrameSettings frame;    // streams only: a datagram is one message
        ChecksumSetting check;
        std::shared_ptr<const CompiledRules> rules;  // the client has no 自动回复: only its rules answer
    };
    using DelayedReply = DelayedRuleReply;
    struct Event {
        // Closed: the server closed or reset the connection, or its TLS read failed (`failed`,
        // and `failure` says why); the reader reads no more.
        enum class Kind { Batch, Closed } kind = Kind::Batch;
        int64_t received = 0;  // bytes read
        int64_t checkErrors = 0;
        int64_t ruleReplies = 0;
        std::vector<DelayedReply> delayed;  // rule replies to send when their delay ends
        std::string recorded;               // the received lines for logclient.txt, each with its header
        bool queued = false;                // a reply left bytes in the out-queue: its watch must be armed
        bool refused = false;               // the out-queue refused a reply
        bool failed = false;
        std::string failure;
    };
    using HandOff = std::function<void(Event)>;
    static constexpr size_t kReadsPerBlock = 43;
    static constexpr size_t kBlockSize = kReadsPerBlock * ClientEngine::kReadSize;  // 66,048 bytes
    static constexpr int kHandOverMs = 4;

    // `log` may be null (no system log). Both stores and the engine outlive the receiver.
    ClientReceiver(ClientEngine &engine, LineStore &display, LineStore *log, HandOff handOff);
    ~ClientReceiver() { stop(); }
    ClientReceiver(const ClientReceiver &) = delete;
    ClientReceiver &operator=(const ClientReceiver &) = delete;

    // Window thread. The engine's connection must stay open until stop.
    bool start(Rule rule, bool paused);
    void stop();
    void setPaused(bool paused) { thread_.setPaused(paused); }
    void publish(Rule rule) { published_.publish(std::move(rule)); }
    // Window thread, once stopped: what the framing holds is shown, marked as incomplete, and
    // handed over with whatever else is pending.
    void finish();
    // Reply bytes the socket took and the window has not counted yet (counted before the send,
    // so that a reply seen by its peer is counted already).
    int64_t takeSent() { return sent_.exchange(0); }
    int64_t sentNotTaken() const { return sent_.load(); }

    // The reads of at most `readSize` that a stream's bytes read as one block stand for, in order.
    template <typename Each>
    static void ForEachRead(std::string_view block, size_t readSize, Each each)
    {
        for (size_t at = 0; at < block.size(); at += readSize)
            each(block.substr(at, readSize));
    }

private:
    int readBatch();  // reader thread; see ReaderThread::Read
    int readStream();
    int readTls();
    int readDatagrams();
    void takeRule();
    void beginBatch();
    void received(std::string_view read);
    void message(std::string_view bytes, FrameMark mark, bool answer);
    void show(const std::string &peer, std::string_view bytes);
    void reply(const RuleAnswer &answer, const std::string &peer, const NetAddress *to);
    void closed(std::string failure);
    void finishFraming();
    void handOver(bool now);
    int waitMs() const;
    int64_t nowMs() const;

    ClientEngine &engine_;
    LineStore &display_;
    LineStore *log_;
    HandOff handOff_;
    ReaderThread thread_;
    Published<Rule> published_;
    std::atomic<int64_t> sent_{0};
    // The reader thread's own (the window's once the thread has stopped).
    Rule rule_;
    uint64_t timeSeen_ = ~uint64_t(0);
    bool messages_ = false;  // framing, a check or rules: each read goes through the framer
    std::optional<Framer> framer_;
    std::unique_ptr<std::array<uint8_t, kBlockSize>> block_;
    std::unique_ptr<DatagramBatch> batch_;
    std::string lastSourceKey_;  // the last datagram's sender and its peer text
    NetAddress lastSource_;
    std::string lastPeer_;
    std::string timeText_;
    std::string line_;
    bool failed_ = false;                 // the TLS read that ended the stream failed
    int64_t micros_ = 0;                  // the time of the read being shown
    const NetAddress *source_ = nullptr;  // the datagram being shown
    // What the window has not been given yet: given with a close, or at most kHandOverMs after
    // its first bytes, so that a trickle (a request and its answer) does not wake the window for
    // each read.
    Event pending_;
    bool appended_ = false;  // lines are in the store that the window has not been told of
    std::chrono::steady_clock::time_point pendingSince_;
};
