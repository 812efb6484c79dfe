#include "pages/UdpReceiver.h"

#include "codec/MessageSettings.h"
#include "net/PeerText.h"
#include "pages/MessageAnswer.h"
#include "res/FramingStrings.h"
#include "pages/UdpServerEngine.h"
#include "res/Strings.h"
#include "ui/Clock.h"
#include "ui/LineStore.h"
#include "ui/SessionTable.h"

namespace {

// An event with a box to show and nothing else.
UdpReceiver::Event eventOf(UdpReceiver::Event::Kind kind)
{
    UdpReceiver::Event event;
    event.kind = kind;
    return event;
}

}  // namespace

UdpReceiver::UdpReceiver(UdpServerEngine &engine, LineStore &display, LineStore *log, HandOff handOff)
    : engine_(engine),
      display_(display),
      log_(log),
      handOff_(std::move(handOff))
{
}

bool UdpReceiver::start()
{
    if (!batch_)
        batch_ = std::make_unique<DatagramBatch>();
    return thread_.start(engine_.fd(), [this] { return readBatch(); });
}

void UdpReceiver::stop()
{
    thread_.stop();
}

void UdpReceiver::publish(Rule rule)
{
    published_.publish(std::move(rule));
}

UdpReceiver::Source &UdpReceiver::sourceOfNext()
{
    const std::string_view key = batch_->nextSourceKey();
    auto found = sources_.find(std::string(key));
    if (found != sources_.end())
        return found->second;
    if (sources_.size() >= kMaxCachedSources)
        sources_.clear();  // a scan of ever new senders: the cache starts again
    Source source;
    source.address = batch_->nextSource();
    source.peer = source.address.peerText();
    std::string_view event = str::kUdpReceiveFrom;
    if (!event.empty() && event.front() == ' ')
        event.remove_prefix(1);
    source.logRest = " " + std::string(event) + source.peer + str::kReceiveData + "\r\n";
    return sources_.emplace(std::string(key), std::move(source)).first->second;
}

void UdpReceiver::handOver(bool now)
{
    const bool empty = pending_.newPeers.empty() && pending_.received == 0 && pending_.delayed.empty();
    if (empty)
        return;
    if (!now && pending_.newPeers.empty() &&
        std::chrono::steady_clock::now() - pendingSince_ < std::chrono::milliseconds(kHandOverMs))
        return;
    handOff_(std::move(pending_));
    pending_ = {};
}

// One batch: each datagram as the window thread handled it, in order.
int UdpReceiver::readBatch()
{
    published_.take(rule_);
    if (const uint64_t g = peersGeneration_.load(); g != peersSeen_) {
        for (auto &[key, source] : sources_)
            source.listed = false;
        peersSeen_ = g;
    }
    const DatagramRead read = batch_->fill(engine_.socket());
    if (read == DatagramRead::Nothing) {
        handOver(false);
        return pending_.received > 0 ? kHandOverMs : -1;
    }
    if (read == DatagramRead::Failed) {
        handOver(true);
        handOff_(eventOf(Event::Kind::ReceiveFailed));
        thread_.holdUntilResumed();  // one box at a time; the socket is read after it closes
        return -1;
    }
    if (const uint64_t g = CurrentTimeGeneration(); g != timeSeen_) {
        timeText_ = CurrentTimeText();
        timeSeen_ = g;
    }
    if (pending_.received == 0)
        pendingSince_ = std::chrono::steady_clock::now();
    Event &event = pending_;
    // Both stores are held for the batch (the display's first, as the window thread takes them):
    // one lock each per batch instead of per line. The window waits at most for this batch.
    const LineStore::Hold displayHeld = display_.hold();
    LineStore::Hold logHeld;
    if (log_)
        logHeld = log_->hold();
    while (!batch_->empty()) {
        Source &source = sourceOfNext();
        bool whole = true;
        const std::string_view bytes = batch_->take(whole);
        if (!whole) {
            handOver(true);
            handOff_(eventOf(Event::Kind::ReceiveFailed));
            thread_.holdUntilResumed();
            return batch_->empty() ? -1 : 0;
        }
        if (!source.listed) {
            if (engine_.peers().AddPeer(source.peer))
                event.newPeers.push_back(source.peer);
            source.listed = true;
        }
        if (log_) {
            line_.assign(timeText_);
            line_ += source.logRest;
            log_->appendPlain(line_);
        }
        const MessageAnswer verdict = AnswerOf(rule_.check, rule_.rules.get(), bytes, FrameMark::Complete, rule_.reply);
        display_.appendData(verdict.checkBad ? source.peer + str::kMarkCheckBad : source.peer, bytes, rule_.hexDisplay,
                            LineDirection::Received, WallClockMicros());
        event.received += int64_t(bytes.size());
        event.checkErrors += verdict.checkBad ? 1 : 0;
        if (!verdict.rule && !verdict.otherwise)
            continue;
        const std::optional<RuleAnswer> &answer = verdict.rule;
        if (answer) {
            ++event.ruleReplies;
            if (log_) {
                RuleRepliedLine(line_, timeText_, source.peer, answer->rule);
                log_->appendPlain(line_);
            }
            if (answer->delayMs > 0) {
                event.delayed.push_back({std::string(answer->bytes), source.address, source.peer, answer->delayMs});
                continue;
            }
        } else if (!rule_.echo && rule_.rowFails) {
            handOver(true);
            handOff_(eventOf(Event::Kind::ReplyFailed));
            thread_.holdUntilResumed();  // the window shows the box and switches 自动回复 off
            return batch_->empty() ? -1 : 0;
        }
        const std::string_view reply = answer ? answer->bytes : rule_.echo ? bytes : std::string_view(rule_.bytes);
        sent_.fetch_add(int64_t(reply.size()));
        // A datagram is taken whole or not at all; only what the socket took is counted.
        if (engine_.SendTo(reply, source.address)) {
            if (rule_.showSent)
                display_.appendData(source.peer, reply, rule_.hexDisplay, LineDirection::Sent, WallClockMicros());
        } else {
            sent_.fetch_sub(int64_t(reply.size()));
        }
    }
    handOver(false);
    return 0;  // the socket may hold more: read on until it is empty
}
