#include "capture/CaptureEngine.h"

#include "capture/LinkHeader.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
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

CaptureEngine::CaptureEngine(BatchSink batches, LogSink log)
    : batches_(std::move(batches)), log_(std::move(log)),
      publishedRules_(std::make_shared<const FilterSnapshot>()),
      wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CaptureEngine::~CaptureEngine() { Stop(); }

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
    uint64_t drain = 0;
    while (::read(wakeUp_.fd(), &drain, sizeof drain) > 0) {
    }
    source_ = std::move(source);
    recorder_ = std::move(recorder);
    recording_ = recorder_ && recorder_->IsOpen();
    pcapRecording_ = pcap_ && pcap_->IsOpen();
    linkType_ = source_->linkType();
    frames_ = 0;
    listed_ = 0;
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
    const uint64_t one = 1;
    while (::write(wakeUp_.fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    // The thread has ended: what it owned is ours again.
    Stats last;
    last.frames = frames_;
    last.listed = listed_;
    if (source_)
        source_->Stats(last.kernelReceived, last.kernelDropped);
    {
        std::lock_guard lock(statsLock_);
        stats_ = last;
    }
    source_.reset();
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

void CaptureEngine::OnFrame(void *self, const uint8_t *frame, size_t length)
{
    static_cast<CaptureEngine *>(self)->frame(frame, length);
}

void CaptureEngine::frame(const uint8_t *frame, size_t length)
{
    frames_.fetch_add(1, std::memory_order_relaxed);
    const std::span<const uint8_t> ip = StripLinkHeader(linkType_, frame, length);
    if (ip.empty())
        return;
    if (DecodePacket(ip.data(), ip.size(), currentRules(), decoded_) != DecodeResult::Passed)
        return;
    timeval stamp{};
    round_.push_back(MakePacketRow(decoded_, ip, clock_.Now(&stamp).view()));
    PacketRow &row = round_.back();
    row.stamp = stamp;
    if (recorder_ && recorder_->IsOpen())
        AppendRecordLine(lines_, row);
    if (pcap_ && pcap_->IsOpen())
        pcap_->Write(row.bytes, stamp);
}

void CaptureEngine::stopRecording(const std::string &why)
{
    recording_ = false;
    if (recorder_)
        recorder_->Close();
    if (log_)
        log_(Event::RecordingStopped, why);
}

void CaptureEngine::endOfRound()
{
    if (!lines_.empty()) {
        std::string error;
        if (recorder_ && recorder_->IsOpen() && !recorder_->Write(lines_, &error))
            stopRecording(recorder_->path() + ": " + error);
        lines_.clear();
    }
    if (!round_.empty() && pcap_ && pcap_->IsOpen()) {
        std::string error;
        if (!pcap_->Flush(&error)) {  // the writer has closed the file
            pcapRecording_ = false;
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

void CaptureEngine::checkRecording(int64_t nowMs)
{
    if (!recorder_ || !recorder_->IsOpen() || nowMs - lastIdentityCheckMs_ < kIdentityCheckMs)
        return;
    lastIdentityCheckMs_ = nowMs;
    std::string error;
    if (!recorder_->CheckIdentity(&error))
        stopRecording(recorder_->path() + ": " + error);
}

void CaptureEngine::Run()
{
    lastIdentityCheckMs_ = MonotonicMs();
    round_.reserve(64);
    bool sourceFailed = false;
    for (;;) {
        pollfd fds[2] = {{wakeUp_.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        // A file is always ready until it ends; a failed or ended source leaves only the stop.
        const bool fileReady = source_->isOffline() && !source_->ended() && !sourceFailed;
        if (!source_->isOffline() && !sourceFailed)
            fds[1].fd = source_->selectableFd();
        const int timeout = fileReady ? 0 : (recorder_ && recorder_->IsOpen() ? kIdentityCheckMs : -1);
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;
        if (fileReady || (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (source_->Dispatch(kFramesPerRound, &CaptureEngine::OnFrame, this) < 0) {
                sourceFailed = true;
                if (log_)
                    log_(Event::SourceFailed, source_->lastError());
            }
            endOfRound();
        }
        checkRecording(MonotonicMs());
    }
    endOfRound();
}
