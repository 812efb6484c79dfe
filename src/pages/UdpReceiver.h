// The UDP server page's receive path, on a reader thread of its own (no Qt): datagrams read in
// batches, each one shown in the page's display store, logged in the system log's store, its
// sender added to the peer table, and answered when the page's reply rule says so, with the same
// bytes and counts as the window thread would. What only the window may do (the list of peers,
// the counters' fields, a box) is handed over as events, in order, once per batch.
//
// A sender's peer text and its log line's text are kept per source address (a bounded cache), so
// that senders taking turns cost no formatting per datagram. The replies of one batch go out in
// one call (sendmmsg), in the order of the datagrams they answer.
//
// The stores are held once per batch. When the window holds one of them at that moment, the
// reader does not wait for it with the socket unread: it reads on and keeps what it reads, in
// order and bounded, and shows it as soon as it has the stores, before anything read later.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/Checksum.h"
#include "codec/ReplyRules.h"
#include "net/Datagram.h"
#include "net/NetAddress.h"
#include "net/ReaderThread.h"
#include "pages/MessageAnswer.h"
#include "pages/Published.h"
#include "ui/LineStore.h"

class UdpServerEngine;

class UdpReceiver {
public:
    // Each datagram is one message; a rule's reply with a delay is handed to the window.
    using Rule = ServerReplyRule;
    using DelayedReply = DelayedRuleReply;
    struct Event {
        enum class Kind { Batch, ReceiveFailed, ReplyFailed } kind = Kind::Batch;
        std::vector<std::string> newPeers;  // added to the table, for the list
        int64_t received = 0;               // bytes shown
        int64_t checkErrors = 0;
        int64_t ruleReplies = 0;
        std::vector<DelayedReply> delayed;  // rule replies to send when their delay ends
    };
    using HandOff = std::function<void(Event)>;
    static constexpr size_t kMaxCachedSources = 4096;
    static constexpr int kHandOverMs = 4;
    // What may be kept while the window holds a store (beyond it, the reader waits for it), and
    // how many kept datagrams are shown per hold of the stores, so that the window's own wait for
    // them stays short.
    static constexpr size_t kMaxKeptBytes = size_t(16) << 20;
    static constexpr size_t kKeptShownPerHold = 1024;

    // `log` may be null (no system log). Both stores outlive the receiver.
    UdpReceiver(UdpServerEngine &engine, LineStore &display, LineStore *log, HandOff handOff);
    ~UdpReceiver() { stop(); }

    bool start();
    void stop();
    void setPaused(bool paused) { thread_.setPaused(paused); }
    void resume() { thread_.resume(); }
    void publish(Rule rule);
    // The window thread removed a peer from the table: a sender seen before is added again.
    void peersRemoved() { peersGeneration_.fetch_add(1); }
    // Reply bytes sent and not yet taken by the window (counted before the send, taken back when
    // the socket refuses it), so that a reply seen by its peer is counted already.
    int64_t takeSent() { return sent_.exchange(0); }
    int64_t sentNotTaken() const { return sent_.load(); }

private:
    struct Source {
        NetAddress address;
        std::string peer;     // PeerText, UTF-8
        std::string logRest;  // the log line after its time text
        bool listed = false;
    };
    // One datagram as read: its raw source address, its bytes (none when it failed: longer than
    // the buffer, or the receive call failed) and the time it was read.
    enum class Read : uint8_t { Whole, TooLong, Failed };
    struct Incoming {
        std::string_view key, bytes;
        Read read = Read::Whole;
        int64_t micros = 0;
    };
    struct Kept {
        size_t at = 0;  // the key, then the bytes, in keptBytes_
        uint32_t length = 0;
        uint8_t keyLength = 0;
        Read read = Read::Whole;
        int64_t micros = 0;
    };
    // A transparent hash, so that a raw source address is looked up without a copy.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    int readBatch();  // reader thread; see ReaderThread::Read
    bool holdStores(LineStore::Hold &display, LineStore::Hold &log, bool wait);
    int showKept(LineStore::Hold &display, LineStore::Hold &log);
    static void letGo(LineStore::Hold &display, LineStore::Hold &log);
    void keep(const Incoming &in);
    // false when a box was handed over and the reader holds itself
    bool handle(const Incoming &in);
    void sendQueued();
    void handOver(bool now);
    Source &sourceOf(std::string_view key);

    UdpServerEngine &engine_;
    LineStore &display_;
    LineStore *log_;
    HandOff handOff_;
    ReaderThread thread_;
    Published<Rule> published_;
    std::atomic<uint64_t> peersGeneration_{0};
    std::atomic<int64_t> sent_{0};
    // The reader thread's own.
    std::unique_ptr<DatagramBatch> batch_;
    int64_t batchMicros_ = 0;  // when the batch was read: the time of each of its lines
    std::unique_ptr<DatagramSendBatch> sends_;
    // Read while the window held a store, oldest first from keptNext_.
    std::string keptBytes_;
    std::vector<Kept> kept_;
    size_t keptNext_ = 0;
    Rule rule_;
    uint64_t peersSeen_ = 0, timeSeen_ = ~uint64_t(0);
    std::string timeText_;
    std::unordered_map<std::string, Source, KeyHash, std::equal_to<>> sources_;
    std::string line_;
    // What the window has not been given yet: given with a box, new peers, or at most
    // kHandOverMs after its first bytes, so that a trickle of datagrams (an echo's ping-pong)
    // does not wake the window for each one.
    Event pending_;
    std::chrono::steady_clock::time_point pendingSince_;
};
