// The capture thread and what it needs: the frame source, the filter snapshot, the recorder and
// the hand-off of listed packets. The page only connects this to its widgets.
//
// Threads. The user-interface thread calls every public method. The capture thread (inside this
// object) decodes, filters and formats each packet itself, writes the recording, and gives the
// accepted packets to the batch sink once per dispatch round. It never waits for the
// user-interface thread and holds no lock while it calls out, so the two cannot wait for each
// other; the sink must hand the batch over without blocking (a queue, not a blocking call).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/PacketDecode.h"
#include "net/EventFd.h"
#include "capture/PacketRecorder.h"
#include "capture/PacketRow.h"
#include "capture/PcapWriter.h"
#include "net/Socket.h"

// When to tell of kernel drops while a capture runs: the drops since the last report, at most
// one report a second, none lost in between. Capture thread only.
class DropReporter {
public:
    static constexpr int64_t kIntervalMs = 1000;

    // `droppedTotal`: the kernel's count so far. Returns how many to report now (0: nothing).
    uint64_t Due(uint64_t droppedTotal, int64_t nowMs);
    // Milliseconds until drops not yet reported may be, or -1 when none wait.
    int WaitMs(uint64_t droppedTotal, int64_t nowMs) const;

private:
    uint64_t reported_ = 0;
    int64_t lastMs_ = 0;
    bool any_ = false;
};

class CaptureEngine {
public:
    // Capture thread: the accepted packets of one round, in capture order.
    using BatchSink = std::function<void(std::vector<PacketRow> &&batch)>;
    // Capture thread: an event for the system log, with the system's or libpcap's words.
    // KernelDropped: the kernel dropped packets since the last such event (detail: how many,
    // in decimal); at most one a second. PcapFileStopped: the capture file could not be written
    // and is closed (detail: why); the list goes on.
    enum class Event { RecordingStopped, SourceFailed, KernelDropped, PcapFileStopped };
    using LogSink = std::function<void(Event event, const std::string &detail)>;

    // Frames handed over per dispatch round; the round's lines go out in one write and its rows
    // in one batch before the thread looks at the source again.
    static constexpr int kFramesPerRound = 4096;
    // How long a stop waits for the ring block being filled (see lastBlock): from the last
    // packet the kernel may have put in it, the two block timeouts the kernel may take and one
    // more for a late timer; and never longer than kLastBlockWaitMs from the stop.
    static constexpr int kLastPacketWaitMs = 3 * kCaptureBlockTimeoutMs;
    static constexpr int kLastBlockWaitMs = 5 * kCaptureBlockTimeoutMs;
    // A stream's writer (the capture helper) waits for its ring's last block itself: a stop lets
    // it hand over what it has for this long, then the stream is closed whatever it does.
    static constexpr int kStreamFinishMs = 500;
    // How often a stream's counts are looked at while no packet comes.
    static constexpr int kStreamCountsMs = 1000;

    CaptureEngine(BatchSink batches, LogSink log);
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine &) = delete;
    CaptureEngine &operator=(const CaptureEngine &) = delete;

    // Rules for the packets decoded from now on. Any time, also while a capture runs.
    void PublishFilter(FilterSnapshot rules);

    // Starts the thread on `source`; with a prepared recorder every listed packet is also
    // recorded. False when already running or the source is null.
    bool Start(std::unique_ptr<CaptureSource> source, std::unique_ptr<PacketRecorder> recorder);
    // Before a Start: the next capture also writes its listed packets to this open capture file
    // (named `path` in the log), flushed once per round. Ignored while running.
    void SetPcapWriter(std::unique_ptr<PcapWriter> writer, std::string path);
    // Wakes the thread and joins it; prompt whether or not packets arrive. Safe when stopped.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Kernel counts of the last live source, read when it stopped (or now while it runs).
    struct Stats {
        uint64_t frames = 0;         // frames the thread was handed
        uint64_t listed = 0;         // packets it accepted
        bool kernelCounted = false;  // the source is live and libpcap gave its counts
        unsigned kernelReceived = 0, kernelDropped = 0;
    };
    Stats LastStats() const;

private:
    static void OnFrame(void *self, const uint8_t *frame, size_t length, const timeval &stamp);
    void Run();
    void frame(const uint8_t *frame, size_t length, const timeval &stamp);
    void endOfRound();
    void reportDrops();
    void noteKernelCount(unsigned received);
    void lastBlock();
    void stopRecording(const std::string &why);
    void closeSource();
    const FilterSnapshot &currentRules();

    BatchSink batches_;
    LogSink log_;

    std::mutex rulesLock_;  // guards publishedRules_ only; held for a pointer copy
    std::shared_ptr<const FilterSnapshot> publishedRules_;
    std::atomic<uint64_t> rulesVersion_{0};

    EventFd wakeUp_;  // readable when Stop wants the thread to end
    std::thread thread_;
    std::thread closer_;  // closing the last source
    std::unique_ptr<CaptureSource> source_;
    std::unique_ptr<PacketRecorder> recorder_;
    std::unique_ptr<PcapWriter> pcap_;
    std::string pcapPath_;

    // Capture thread only, while it runs.
    std::shared_ptr<const FilterSnapshot> rules_;
    uint64_t seenVersion_ = 0;
    int linkType_ = 0;
    PacketClock clock_;
    DecodedPacket decoded_;
    std::vector<PacketRow> round_;
    std::string lines_;
    DropReporter drops_;
    uint64_t droppedSoFar_ = 0;
    // The kernel's count of packets put in the ring, and since when it has been that (a time
    // at or after the last of those packets came).
    bool countKnown_ = false;
    unsigned countSeen_ = 0;
    int64_t countSeenSinceMs_ = 0;

    mutable std::mutex statsLock_;
    Stats stats_;
    std::atomic<uint64_t> frames_{0}, listed_{0};
};
