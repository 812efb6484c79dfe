#include "capture/CaptureEngine.h"

#include "capture/LinkHeader.h"

#include <algorithm>
#include <cerrno>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace {

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

uint64_t DropReporter::Due(uint64_t droppedTotal, int64_t nowMs)
{
    if (droppedTotal <= reported_ || (any_ && nowMs - lastMs_ < kIntervalMs))
        return 0;
    const uint64_t due = droppedTotal - reported_;
    reported_ = droppedTotal;
    lastMs_ = nowMs;
    any_ = true;
    return due;
}

int DropReporter::WaitMs(uint64_t droppedTotal, int64_t nowMs) const
{
    if (droppedTotal <= reported_)
        return -1;
    return any_ ? int(std::clamp<int64_t>(lastMs_ + kIntervalMs - nowMs, 0, kIntervalMs)) : 0;
}

CaptureEngine::CaptureEngine(BatchSink batches, LogSink log)
    : batches_(std::move(batches)),
      log_(std::move(log)),
      publishedRules_(std::make_shared<const FilterSnapshot>()),
      wakeUp_()
{
}

CaptureEngine::~CaptureEngine()
{
    Stop();
    if (closer_.joinable())
        closer_.join();
}

// Taking a live ring down waits for the kernel (its grace periods, the ring's pages) for tens of
// milliseconds, and a helper's stream waits for the helper to end: the window need not wait for
// either. One close at a time; a thread that cannot be made leaves the close to this one.
void CaptureEngine::closeSource()
{
    if (closer_.joinable())
        closer_.join();
    try {
        closer_ = std::thread([source = std::move(source_)]() mutable { source.reset(); });
    } catch (const std::system_error &) {
    }
    source_.reset();
}

void CaptureEngine::PublishFilter(FilterSnapshot rules)
{
    auto snapshot = std::make_shared<const FilterSnapshot>(std::move(rules));
    {
        std::lock_guard lock(rulesLock_);
        publishedRules_ = std::move(snapshot);
    }
    rulesVersion_.fetch_add(1, std::memory_order_release);
}

const FilterSnapshot &CaptureEngine::currentRules()
{
    const uint64_t version = rulesVersion_.load(std::memory_order_acquire);
    if (version != seenVersion_ || !rules_) {
        std::lock_guard lock(rulesLock_);
        rules_ = publishedRules_;
        seenVersion_ = version;
    }
    return *rules_;
}

bool CaptureEngine::Start(std::unique_ptr<CaptureSource> source, std::unique_ptr<PacketRecorder> recorder)
{
    if (Running() || !source || !wakeUp_.isValid())
        return false;
    // Each listed packet has its bytes allocated here and freed on the window's thread when it
    // leaves the list, and a round's buffers come and go with it. With the allocator's defaults,
    // blocks from 128 KiB are mapped and unmapped each time and freed memory goes back to the
    // kernel at once, to be faulted in again page by page: a burst of 65,507-byte datagrams
    // listed 0.3-0.5 of it that way, and all of it with blocks up to 4 MiB taken from the heap
    // and up to 64 MiB of free memory kept for reuse (bench/capture_page_bench burst).
    static std::once_flag keepFreedMemory;
    std::call_once(keepFreedMemory, [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
    wakeUp_.clear();
    source_ = std::move(source);
    recorder_ = std::move(recorder);
    linkType_ = source_->linkType();
    frames_ = 0;
    listed_ = 0;
    drops_ = DropReporter();
    {
        std::lock_guard lock(statsLock_);
        stats_ = {};
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CaptureEngine::SetPcapWriter(std::unique_ptr<PcapWriter> writer, std::string path)
{
    if (Running())
        return;
    pcap_ = std::move(writer);
    pcapPath_ = std::move(path);
}

void CaptureEngine::Stop()
{
    if (!thread_.joinable())
        return;
    wakeUp_.signal();
    thread_.join();
    // The thread has ended: what it owned is ours again.
    Stats last;
    last.frames = frames_;
    last.listed = listed_;
    if (source_)
        last.kernelCounted = source_->Stats(last.kernelReceived, last.kernelDropped);
    {
        std::lock_guard lock(statsLock_);
        stats_ = last;
    }
    closeSource();
    if (recorder_)
        recorder_->Close();
    recorder_.reset();
    if (pcap_)
        pcap_->Close();
    pcap_.reset();
}

CaptureEngine::Stats CaptureEngine::LastStats() const
{
    if (thread_.joinable()) {
        Stats now;
        now.frames = frames_;
        now.listed = listed_;
        return now;
    }
    std::lock_guard lock(statsLock_);
    return stats_;
}

void CaptureEngine::OnFrame(void *self, const uint8_t *frame, size_t length, const timeval &stamp)
{
    static_cast<CaptureEngine *>(self)->frame(frame, length, stamp);
}

// The row carries the kernel's time of the packet, not the time it was listed: the list, the
// recording and capture files agree with any other capture of the same packets.
void CaptureEngine::frame(const uint8_t *frame, size_t length, const timeval &stamp)
{
    frames_.fetch_add(1, std::memory_order_relaxed);
    const std::span<const uint8_t> ip = StripLinkHeader(linkType_, frame, length);
    if (ip.empty())
        return;
    if (DecodePacket(ip.data(), ip.size(), currentRules(), decoded_) != DecodeResult::Passed)
        return;
    round_.push_back(MakePacketRow(decoded_, ip, clock_.Format(stamp).view()));
    PacketRow &row = round_.back();
    row.stamp = stamp;
    if (recorder_ && recorder_->IsOpen())
        AppendRecordLine(lines_, row);
    if (pcap_ && pcap_->IsOpen())
        pcap_->Write(row.bytes, stamp);
}

void CaptureEngine::stopRecording(const std::string &why)
{
    if (recorder_)
        recorder_->Close();
    if (log_)
        log_(Event::RecordingStopped, why);
}

void CaptureEngine::endOfRound()
{
    if (!lines_.empty()) {
        // Each record goes to the file that has the name when it is written: a file renamed or
        // removed since the last round is followed to what the name means now (or recording
        // stops), before a single line goes into the old one. A stat per round, not per packet.
        std::string error;
        if (recorder_ && recorder_->IsOpen()) {
            if (!recorder_->CheckIdentity(&error) || !recorder_->Write(lines_, &error))
                stopRecording(recorder_->path() + ": " + error);
        }
        lines_.clear();
    }
    if (!round_.empty() && pcap_ && pcap_->IsOpen()) {
        std::string error;
        if (!pcap_->Flush(&error)) {  // the writer has closed the file
            if (log_)
                log_(Event::PcapFileStopped, pcapPath_ + ": " + error);
        }
    }
    if (!round_.empty()) {
        listed_.fetch_add(round_.size(), std::memory_order_relaxed);
        std::vector<PacketRow> batch;
        batch.swap(round_);
        if (batches_)
            batches_(std::move(batch));
        round_.reserve(64);
    }
}

// Live sources only: the kernel's drop count after a round, said at most once a second.
void CaptureEngine::noteKernelCount(unsigned received)
{
    if (!countKnown_ || received != countSeen_) {
        countKnown_ = true;
        countSeen_ = received;
        countSeenSinceMs_ = MonotonicMs();
    }
}

void CaptureEngine::reportDrops()
{
    unsigned received = 0, dropped = 0;
    source_->Refresh();
    if (source_->isOffline() || !source_->Stats(received, dropped))
        return;
    noteKernelCount(received);
    droppedSoFar_ = dropped;
    if (const uint64_t due = drops_.Due(dropped, MonotonicMs()); due > 0 && log_)
        log_(Event::KernelDropped, std::to_string(due));
}

// A live ring hands a block over when it is full or its timeout has passed: at a stop, the
// packets of the block being filled would never be seen. The kernel hands a block over at most
// two timeouts after the last packet put in it, so every block that holds packets at the stop has
// come by the end of the wait below; blocks that come meanwhile (lo's other traffic fills them
// fast) are taken too, but they do not end the wait. The wait counts from the last packet the
// kernel counted: when its count has not moved for a while, the block being filled is empty, or
// on its way already, and the stop is prompt. The bound leaves room for a timer that runs late
// on a busy machine.
void CaptureEngine::lastBlock()
{
    if (source_->isOffline())
        return;
    if (source_->isStream()) {
        source_->Finish(kStreamFinishMs, &CaptureEngine::OnFrame, this);
        endOfRound();
        return;
    }
    const int64_t stop = MonotonicMs();
    unsigned received = 0, dropped = 0;
    const bool still = source_->Stats(received, dropped) && countKnown_ && received == countSeen_;
    const int64_t lastPacketBy = still ? countSeenSinceMs_ : stop;
    const int64_t deadline = std::min(stop + kLastBlockWaitMs, lastPacketBy + kLastPacketWaitMs);
    // Whatever is ready is taken even when the wait is over already.
    for (int64_t now = stop;; now = MonotonicMs()) {
        pollfd fd{source_->selectableFd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(std::max<int64_t>(deadline - now, 0)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fd.revents & POLLIN))
            break;
        if (ready > 0 && (fd.revents & POLLIN)) {
            if (source_->Dispatch(kFramesPerRound, &CaptureEngine::OnFrame, this) < 0)
                break;
            endOfRound();
        }
        if (MonotonicMs() >= deadline)
            break;
    }
    endOfRound();
}

void CaptureEngine::Run()
{
    round_.reserve(64);
    droppedSoFar_ = 0;
    countKnown_ = false;
    if (unsigned received = 0, dropped = 0; !source_->isOffline() && source_->Stats(received, dropped))
        noteKernelCount(received);
    bool sourceFailed = false;
    for (;;) {
        pollfd fds[2] = {{wakeUp_.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        // A file is always ready until it ends; a failed or ended source leaves only the stop.
        // So is a stream with whole records read ahead, which its descriptor does not show.
        const bool fileReady =
            (source_->isOffline() && !source_->ended() && !sourceFailed) || (!sourceFailed && source_->hasBuffered());
        if (!source_->isOffline() && !sourceFailed)
            fds[1].fd = source_->selectableFd();
        // Drops not yet said wake the thread when they may be.
        int timeout = fileReady ? 0 : drops_.WaitMs(droppedSoFar_, MonotonicMs());
        // A stream's counts come beside its packets, at least once a second: they are read
        // also while no packet comes.
        if (source_->isStream() && !sourceFailed && (timeout < 0 || timeout > kStreamCountsMs))
            timeout = kStreamCountsMs;
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            if (!sourceFailed)
                lastBlock();
            break;
        }
        if (fileReady || (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (source_->Dispatch(kFramesPerRound, &CaptureEngine::OnFrame, this) < 0) {
                sourceFailed = true;
                if (log_)
                    log_(Event::SourceFailed, source_->lastError());
            }
            endOfRound();
        }
        if (!sourceFailed)
            reportDrops();
    }
    endOfRound();
}
