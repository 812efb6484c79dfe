#include "pages/ClientReceiver.h"

#include "codec/MessageSettings.h"
#include "pages/MessageAnswer.h"
#include "res/FramingStrings.h"
#include "res/Strings.h"
#include "ui/Clock.h"
#include "ui/LineStore.h"
#include "ui/SessionTable.h"

ClientReceiver::ClientReceiver(ClientEngine &engine, LineStore &display, LineStore *log, HandOff handOff)
    : engine_(engine),
      display_(display),
      log_(log),
      handOff_(std::move(handOff))
{
}

bool ClientReceiver::start(Rule rule, bool paused)
{
    if (rule.udp && !batch_)
        batch_ = std::make_unique<DatagramBatch>();
    if (!rule.udp && !block_)
        block_ = std::make_unique<std::array<uint8_t, kBlockSize>>();
    publish(std::move(rule));
    return thread_.start(
        engine_.fd(), [this] { return readBatch(); }, paused);
}

void ClientReceiver::stop()
{
    thread_.stop();
}

int64_t ClientReceiver::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ClientReceiver::takeRule()
{
    Rule rule;
    if (!published_.take(rule))
        return;
    // New framing: what the old one holds goes out as it is, so nothing is lost across the change.
    const bool reframe = framer_ && !(rule.frame == framer_->settings());
    if (reframe) {
        beginBatch();
        const LineStore::Hold held = display_.hold();
        finishFraming();
    }
    rule_ = std::move(rule);
    const bool rules = rule_.rules && !rule_.rules->empty();
    messages_ =
        rules || rule_.check.kind != ChecksumKind::None || (!rule_.udp && rule_.frame.mode != FrameMode::PerRead);
    if (!rule_.udp && (!framer_ || reframe))
        framer_.emplace(rule_.frame);
}

// The time of this read's lines, and the time text of its log lines.
void ClientReceiver::beginBatch()
{
    if (const uint64_t g = CurrentTimeGeneration(); g != timeSeen_) {
        timeText_ = CurrentTimeText();
        timeSeen_ = g;
    }
    micros_ = WallClockMicros();
    if (pending_.received == 0 && !appended_)
        pendingSince_ = std::chrono::steady_clock::now();
}

int ClientReceiver::readBatch()
{
    takeRule();
    if (rule_.udp)
        return readDatagrams();
    return engine_.Tls() ? readTls() : readStream();
}

int ClientReceiver::waitMs() const
{
    int wait = -1;
    if (pending_.received > 0 || appended_ || !pending_.delayed.empty() || !pending_.recorded.empty())
        wait = kHandOverMs;
    if (framer_ && messages_) {
        if (const std::optional<int64_t> deadline = framer_->Deadline()) {
            const int64_t left = std::max<int64_t>(1, *deadline - nowMs());
            wait = wait < 0 ? int(std::min<int64_t>(left, 1 << 30)) : std::min(wait, int(left));
        }
    }
    return wait;
}

// A held message whose bound has passed (an idle gap) goes out though no byte came.
void ClientReceiver::finishFraming()
{
    if (framer_)
        framer_->Finish([this](std::string_view bytes, FrameMark mark) { message(bytes, mark, false); });
}

int ClientReceiver::readStream()
{
    ssize_t n = 0;
    const ReadEvent event = engine_.ReadStream(block_->data(), kBlockSize, n);
    if (event == ReadEvent::Nothing) {
        if (framer_ && messages_ && framer_->Deadline()) {
            beginBatch();
            const LineStore::Hold displayHeld = display_.hold();
            LineStore::Hold logHeld;
            if (log_)
                logHeld = log_->hold();
            framer_->Tick(nowMs(), [this](std::string_view bytes, FrameMark mark) { message(bytes, mark, true); });
        }
        handOver(false);
        return waitMs();
    }
    if (event == ReadEvent::Closed) {
        closed({});
        return -1;
    }
    beginBatch();
    {
        // Both stores are held for the block (the display's first, as the window thread takes
        // them): one lock each per block instead of per line.
        const LineStore::Hold displayHeld = display_.hold();
        LineStore::Hold logHeld;
        if (log_)
            logHeld = log_->hold();
        ForEachRead({reinterpret_cast<const char *>(block_->data()), size_t(n)}, ClientEngine::kReadSize,
                    [this](std::string_view read) { received(read); });
    }
    handOver(false);
    // A short read has emptied the queue: wait for more; a full one may have left some.
    return size_t(n) < kBlockSize ? waitMs() : 0;
}

// A TLS record is decrypted whole: its plaintext is read out before the reader waits for the
// socket again, since the socket will not signal what already sits inside the stream.
int ClientReceiver::readTls()
{
    // The reads first, each into the block after the one before, then their lines: the stores are
    // not held while the stream decrypts.
    std::array<size_t, kReadsPerBlock> sizes{};
    std::optional<std::string> ended;  // the stream's end: nothing, or why its read failed
    size_t reads = 0, used = 0;
    for (; reads < kReadsPerBlock; ++reads) {
        size_t n = 0;
        bool buffered = false;
        const TlsRead result = engine_.ReadTls(block_->data() + used, n, buffered);
        if (result == TlsRead::WantRead || result == TlsRead::WantWrite)
            break;
        if (result != TlsRead::Data) {
            ended = result == TlsRead::Closed ? std::string() : engine_.TlsFailureText();
            failed_ = result != TlsRead::Closed;
            break;
        }
        sizes[reads] = n;
        used += n;
    }
    if (reads > 0) {
        beginBatch();
        const LineStore::Hold displayHeld = display_.hold();
        LineStore::Hold logHeld;
        if (log_)
            logHeld = log_->hold();
        const char *at = reinterpret_cast<const char *>(block_->data());
        for (size_t i = 0; i < reads; at += sizes[i], ++i)
            received({at, sizes[i]});
    }
    if (ended) {
        closed(std::move(*ended));
        return -1;
    }
    handOver(false);
    // A whole block read: the stream may hold more decrypted bytes, read on without a wait.
    return reads == kReadsPerBlock ? 0 : waitMs();
}

int ClientReceiver::readDatagrams()
{
    const DatagramRead read = batch_->fill(engine_.socket());
    if (read == DatagramRead::Nothing) {
        handOver(false);
        return waitMs();
    }
    beginBatch();
    {
        const LineStore::Hold displayHeld = display_.hold();
        LineStore::Hold logHeld;
        if (log_)
            logHeld = log_->hold();
        if (read == DatagramRead::Failed) {
            // As before the reader had a thread: a line in the display, no box, and reading goes on.
            display_.appendPlain(std::string(str::kReceiveFailed) + "\r\n");
            appended_ = true;
        }
        while (!batch_->empty()) {
            if (const std::string_view key = batch_->nextSourceKey(); key != lastSourceKey_) {
                lastSourceKey_.assign(key);
                lastSource_ = batch_->nextSource();
                lastPeer_ = lastSource_.peerText();  // lines from one sender share one text
            }
            bool whole = true;
            const std::string_view bytes = batch_->take(whole);
            if (!whole) {
                display_.appendPlain(std::string(str::kReceiveFailed) + "\r\n");
                appended_ = true;
                continue;
            }
            pending_.received += int64_t(bytes.size());
            source_ = &lastSource_;
            if (messages_)
                message(bytes, FrameMark::Complete, true);
            else
                show(lastPeer_, bytes);
            source_ = nullptr;
        }
    }
    handOver(false);
    return 0;  // the socket may hold more: read on until it is empty
}

// One read of a stream, counted as it comes; shown as its line, or framed into messages.
void ClientReceiver::received(std::string_view read)
{
    pending_.received += int64_t(read.size());
    if (!messages_) {
        show(rule_.peer, read);
        return;
    }
    framer_->Feed(read, nowMs(), [this](std::string_view bytes, FrameMark mark) { message(bytes, mark, true); });
}

void ClientReceiver::show(const std::string &peer, std::string_view bytes)
{
    display_.appendData(peer, bytes, rule_.hexDisplay, LineDirection::Received, micros_);
    appended_ = true;
    if (rule_.record) {
        pending_.recorded += str::kHeaderServerToClient;
        LineView line;
        line.kind = rule_.hexDisplay ? LineKind::DataHex : LineKind::DataText;
        line.text = peer;
        line.payload = bytes;
        pending_.recorded += LineStore::bytes(line);
    }
}

// A message: marked, counted and answered by rule as every page does; a message handed on when
// the stream ends is not answered.
void ClientReceiver::message(std::string_view bytes, FrameMark mark, bool answer)
{
    const bool rules = rule_.rules && !rule_.rules->empty();
    const MessageAnswer verdict = AnswerOf(rule_.check, rule_.rules.get(), bytes, mark, answer && rules);
    const std::string &peer = source_ ? lastPeer_ : rule_.peer;
    if (mark == FrameMark::Complete && !verdict.checkBad)
        show(peer, bytes);
    else
        show(peer + MessageMarks(mark, verdict.checkBad), bytes);
    pending_.checkErrors += verdict.checkBad ? 1 : 0;
    if (verdict.rule)
        reply(*verdict.rule, peer, source_);
}

void ClientReceiver::reply(const RuleAnswer &answer, const std::string &peer, const NetAddress *to)
{
    ++pending_.ruleReplies;
    if (log_) {
        RuleRepliedLine(line_, timeText_, peer, answer.rule);
        log_->appendPlain(line_);
    }
    if (answer.delayMs > 0) {
        pending_.delayed.push_back({std::string(answer.bytes), to ? *to : NetAddress(), peer, answer.delayMs});
        return;
    }
    const std::string_view bytes = answer.bytes;
    sent_.fetch_add(int64_t(bytes.size()));
    if (to) {
        // A datagram is taken whole or not at all; only what the socket took is counted.
        if (!engine_.SendDatagramTo(bytes, *to)) {
            sent_.fetch_sub(int64_t(bytes.size()));
            return;
        }
        if (rule_.showSent)
            display_.appendData(peer, bytes, rule_.hexDisplay, LineDirection::Sent, WallClockMicros());
        return;
    }
    const SendOutcome outcome = engine_.SendStream(bytes);
    sent_.fetch_sub(int64_t(bytes.size() - outcome.taken));
    if (outcome.refused) {
        pending_.refused = true;
        return;
    }
    pending_.queued = pending_.queued || outcome.queued > 0;
    if (rule_.showSent)
        display_.appendData(peer, bytes.substr(0, outcome.taken + outcome.queued), rule_.hexDisplay,
                            LineDirection::Sent, WallClockMicros());
}

// The connection is over: what the framing holds is shown, and the window closes it. The reader
// reads no more (a closed socket stays readable).
void ClientReceiver::closed(std::string failure)
{
    beginBatch();
    {
        const LineStore::Hold displayHeld = display_.hold();
        finishFraming();
    }
    handOver(true);
    Event event;
    event.kind = Event::Kind::Closed;
    event.failed = failed_;
    event.failure = std::move(failure);
    handOff_(std::move(event));
    thread_.holdUntilResumed();
}

void ClientReceiver::finish()
{
    beginBatch();
    {
        const LineStore::Hold displayHeld = display_.hold();
        finishFraming();
    }
    handOver(true);
}

void ClientReceiver::handOver(bool now)
{
    const bool empty = pending_.received == 0 && !appended_ && pending_.delayed.empty() && pending_.recorded.empty() &&
                       pending_.checkErrors == 0 && pending_.ruleReplies == 0 && !pending_.queued && !pending_.refused;
    if (empty)
        return;
    // A reply waiting in the out-queue needs the window's watch at once, and a refused one its log line.
    const bool urgent = now || pending_.queued || pending_.refused;
    if (!urgent && std::chrono::steady_clock::now() - pendingSince_ < std::chrono::milliseconds(kHandOverMs))
        return;
    handOff_(std::move(pending_));
    pending_ = {};
    appended_ = false;
}
