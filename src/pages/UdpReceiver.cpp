#include "pages/UdpReceiver.h"

#include <algorithm>
#include <cstring>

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
    if (!sends_)
        sends_ = std::make_unique<DatagramSendBatch>();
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

UdpReceiver::Source &UdpReceiver::sourceOf(std::string_view key)
{
    auto found = sources_.find(key);
    if (found != sources_.end())
        return found->second;
    if (sources_.size() >= kMaxCachedSources)
        sources_.clear();  // a scan of ever new senders: the cache starts again
    Source source;
    sockaddr_storage raw{};  // aligned: a kept key lies anywhere in its buffer
    std::memcpy(&raw, key.data(), std::min(key.size(), sizeof raw));
    source.address = NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&raw), socklen_t(key.size()));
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

// Both stores, the display's first as the window thread takes them; with `wait` false, neither
// unless both are free now.
bool UdpReceiver::holdStores(LineStore::Hold &display, LineStore::Hold &log, bool wait)
{
    display = wait ? display_.hold() : display_.tryHold();
    if (!display.owns_lock())
        return false;
    if (log_) {
        log = wait ? log_->hold() : log_->tryHold();
        if (!log.owns_lock()) {
            display.unlock();
            return false;
        }
    }
    return true;
}

// The stores go back to the window before the batch's replies are sent: on loopback a send
// also delivers, which takes several times as long as showing the datagram, and a window kept
// waiting for each line it reads while the reader takes the stores back batch after batch
// froze for a tenth of a second and more under a stream of echoes.
void UdpReceiver::letGo(LineStore::Hold &display, LineStore::Hold &log)
{
    if (log.owns_lock())
        log.unlock();
    if (display.owns_lock())
        display.unlock();
}

// Copies a datagram (or a failure) behind those kept before it.
void UdpReceiver::keep(const Incoming &in)
{
    Kept kept;
    kept.at = keptBytes_.size();
    kept.keyLength = uint8_t(std::min(in.key.size(), sizeof(sockaddr_storage)));
    kept.length = uint32_t(in.bytes.size());
    kept.read = in.read;
    kept.micros = in.micros;
    keptBytes_.append(in.key.substr(0, kept.keyLength)).append(in.bytes);
    kept_.push_back(kept);
}

// The replies queued for this batch, in one call: each counted when it was queued (so that a
// reply its peer has seen is counted already), and taken back when the socket refused it.
void UdpReceiver::sendQueued()
{
    if (sends_->empty())
        return;
    sends_->send(engine_.socket());
    int64_t refused = 0;
    for (size_t i = 0; i < sends_->size(); ++i)
        refused += sends_->taken(i) ? 0 : int64_t(sends_->bytes(i).size());
    if (refused > 0)
        sent_.fetch_sub(refused);
    sends_->clear();
}

// One datagram as the window thread handled it: shown, logged, its sender listed, answered.
bool UdpReceiver::handle(const Incoming &in)
{
    if (in.read != Read::Whole) {
        sendQueued();
        handOver(true);
        handOff_(eventOf(Event::Kind::ReceiveFailed));
        thread_.holdUntilResumed();  // one box at a time; the socket is read after it closes
        return false;
    }
    Source &source = sourceOf(in.key);
    Event &event = pending_;
    const std::string_view bytes = in.bytes;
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
    const bool checkBad = verdict.checkBad;
    if (checkBad)
        display_.appendData(source.peer + str::kMarkCheckBad, bytes, rule_.hexDisplay, LineDirection::Received,
                            in.micros);
    else
        display_.appendData(source.peer, bytes, rule_.hexDisplay, LineDirection::Received, in.micros);
    event.received += int64_t(bytes.size());
    event.checkErrors += checkBad ? 1 : 0;
    if (!verdict.rule && !verdict.otherwise)
        return true;
    const std::optional<RuleAnswer> &answer = verdict.rule;
    if (answer) {
        ++event.ruleReplies;
        if (log_) {
            RuleRepliedLine(line_, timeText_, source.peer, answer->rule);
            log_->appendPlain(line_);
        }
        if (answer->delayMs > 0) {
            event.delayed.push_back({std::string(answer->bytes), source.address, source.peer, answer->delayMs});
            return true;
        }
    } else if (!rule_.echo && rule_.rowFails) {
        sendQueued();
        handOver(true);
        handOff_(eventOf(Event::Kind::ReplyFailed));
        thread_.holdUntilResumed();  // the window shows the box and switches 自动回复 off
        return false;
    }
    const std::string_view reply = answer ? answer->bytes : rule_.echo ? bytes : std::string_view(rule_.bytes);
    sent_.fetch_add(int64_t(reply.size()));
    if (rule_.showSent) {
        // Its sent line follows its received line: sent at once, and shown only if taken.
        sendQueued();
        if (engine_.SendTo(reply, source.address))
            display_.appendData(source.peer, reply, rule_.hexDisplay, LineDirection::Sent, WallClockMicros());
        else
            sent_.fetch_sub(int64_t(reply.size()));
        return true;
    }
    if (sends_->full())
        sendQueued();
    sends_->add(reply, source.address);  // its bytes stay where they are until sendQueued
    return true;
}

// A share of what was kept, oldest first, with the stores held; let go before the replies go.
int UdpReceiver::showKept(LineStore::Hold &display, LineStore::Hold &log)
{
    const size_t end = std::min(kept_.size(), keptNext_ + kKeptShownPerHold);
    bool going = true;
    while (going && keptNext_ < end) {
        const Kept &k = kept_[keptNext_++];
        const std::string_view key(keptBytes_.data() + k.at, k.keyLength);
        const std::string_view bytes(keptBytes_.data() + k.at + k.keyLength, k.length);
        going = handle({key, bytes, k.read, k.micros});
    }
    letGo(display, log);
    sendQueued();  // before the kept bytes its echoes point into are let go
    if (keptNext_ == kept_.size()) {
        keptNext_ = 0;
        kept_.clear();
        keptBytes_.clear();
        if (keptBytes_.capacity() > (size_t(1) << 20)) {  // a long hold's memory goes back
            std::string().swap(keptBytes_);
            std::vector<Kept>().swap(kept_);
        }
    }
    if (!going)
        return -1;
    handOver(false);
    return 0;  // more kept, or the socket may hold more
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
    if (const uint64_t g = CurrentTimeGeneration(); g != timeSeen_) {
        timeText_ = CurrentTimeText();
        timeSeen_ = g;
    }
    // Read before the stores are held: between two batches the window gets its turn at them.
    // While what is kept is at its bound, the socket waits instead.
    const bool fresh = batch_->empty();
    const bool room = keptBytes_.size() < kMaxKeptBytes;
    const DatagramRead read = room || !fresh ? batch_->fill(engine_.socket()) : DatagramRead::Nothing;
    if (read != DatagramRead::Nothing && fresh)
        batchMicros_ = WallClockMicros();  // when these were read: one time for the batch
    if (read == DatagramRead::Nothing && kept_.empty()) {
        handOver(false);
        return pending_.received > 0 ? kHandOverMs : -1;
    }
    if (pending_.received == 0)
        pendingSince_ = std::chrono::steady_clock::now();
    LineStore::Hold displayHeld, logHeld;
    const bool held = holdStores(displayHeld, logHeld, false);
    if (!held || !kept_.empty()) {
        // The window holds a store (or did, and what was read meanwhile is still kept): what was
        // read goes behind what was kept, and the socket is read on.
        const bool full = read == DatagramRead::Received && batch_->size() == DatagramBatch::kCount;
        if (read == DatagramRead::Failed)
            keep({{}, {}, Read::Failed, batchMicros_});
        while (!batch_->empty()) {
            const std::string_view key = batch_->nextSourceKey();
            bool whole = true;
            const std::string_view bytes = batch_->take(whole);
            keep({key, bytes, whole ? Read::Whole : Read::TooLong, batchMicros_});
        }
        if (!held) {
            if (keptBytes_.size() < kMaxKeptBytes)
                return full ? 0 : 1;  // the stores are tried again soon, or as the socket gives more
            holdStores(displayHeld, logHeld, true);
        }
        return showKept(displayHeld, logHeld);
    }
    if (read == DatagramRead::Failed) {
        handle({{}, {}, Read::Failed, 0});
        return -1;
    }
    // The stores stay held for the batch: one lock each per batch instead of per line. The
    // window waits at most for this batch.
    while (!batch_->empty()) {
        const std::string_view key = batch_->nextSourceKey();
        bool whole = true;
        const std::string_view bytes = batch_->take(whole);
        if (!handle({key, bytes, whole ? Read::Whole : Read::TooLong, batchMicros_})) {
            sendQueued();
            return batch_->empty() ? -1 : 0;
        }
    }
    letGo(displayHeld, logHeld);
    sendQueued();
    handOver(false);
    // A short batch emptied the socket: wait for more rather than ask again at once.
    if (batch_->size() < DatagramBatch::kCount)
        return pending_.received > 0 ? kHandOverMs : -1;
    return 0;  // the socket may hold more: read on until it is empty
}
