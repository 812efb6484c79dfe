#include "pages/TcpReceiver.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

#include "net/OutQueue.h"
#include "net/StreamRead.h"
#include "net/Tls.h"
#include "pages/MessageAnswer.h"
#include "pages/TcpServerEngine.h"
#include "res/FramingStrings.h"
#include "res/Strings.h"
#include "ui/Clock.h"
#include "ui/LineStore.h"
#include "ui/SessionTable.h"

namespace {

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;

TcpReceiver::Event eventOf(TcpReceiver::Event::Kind kind, int id = 0)
{
    TcpReceiver::Event event;
    event.kind = kind;
    event.id = id;
    return event;
}

std::string_view withoutLeadingBlank(std::string_view text)
{
    if (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

}  // namespace

TcpReceiver::TcpReceiver(TcpServerEngine &engine, LineStore &display, LineStore *log, HandOff handOff)
    : engine_(engine),
      display_(display),
      log_(log),
      handOff_(std::move(handOff)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      block_(std::make_unique<uint8_t[]>(kBlockSize))
{
}

TcpReceiver::~TcpReceiver()
{
    stop();
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool TcpReceiver::start()
{
    return epoll_ >= 0 && thread_.start(epoll_, [this] { return readBatch(); });
}

void TcpReceiver::stop()
{
    thread_.stop();
}

void TcpReceiver::publish(Rule rule)
{
    published_.publish(std::move(rule));
}

int64_t TcpReceiver::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

bool TcpReceiver::add(int id, int fd, bool tls, const std::string &peer)
{
    std::lock_guard lock(lock_);
    takeRule();
    Conn &c = conns_[id];
    c.id = id;
    c.fd = fd;
    c.tls = tls;
    c.peer = peer;
    c.logRest = " " + std::string(withoutLeadingBlank(str::kReceiveFrom)) + peer + str::kReceiveData + "\r\n";
    if (rule_.messages)
        c.framer = std::make_unique<Framer>(rule_.frame);
    epoll_event event{};
    event.events = c.mask = kReadEvents;
    event.data.u64 = uint64_t(uint32_t(id));
    const bool added = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    if (!added)
        conns_.erase(id);
    letStoresGo();  // a new framing may have shown what the old one held
    return added;
}

void TcpReceiver::remove(int id)
{
    std::lock_guard lock(lock_);
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    finish(it->second);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    conns_.erase(it);
    letStoresGo();
    handOver();
}

void TcpReceiver::removeAll()
{
    std::lock_guard lock(lock_);
    for (auto &[id, c] : conns_) {
        finish(c);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    }
    conns_.clear();
    todo_.clear();
    delayed_.clear();
    letStoresGo();
    handOver();
}

void TcpReceiver::queued(int id, bool tellDrained)
{
    std::lock_guard lock(lock_);
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    it->second.waiting = true;
    it->second.tellDrained = it->second.tellDrained || tellDrained;
    watch(it->second);
}

// Lock held. The reader's copy of what the window published; a new framing starts every stream
// again, after what the old one held has been shown.
void TcpReceiver::takeRule()
{
    Rule rule;
    if (!published_.take(rule))
        return;
    const bool reframe = rule.messages != rule_.messages || !(rule.frame == rule_.frame);
    rule_ = std::move(rule);
    if (!reframe)
        return;
    for (auto &[id, c] : conns_) {
        finish(c);
        c.framer = rule_.messages ? std::make_unique<Framer>(rule_.frame) : nullptr;
    }
}

// What the connection's events ask for: writing while its out-queue holds bytes; reading unless
// the page answers and a reply waits, or bytes read before wait to be handled.
void TcpReceiver::watch(Conn &c)
{
    const bool holdReads = (c.waiting && rule_.reply) || c.heldAt < c.held.size();
    const uint32_t mask =
        (c.waiting ? uint32_t(EPOLLOUT) : 0) | (holdReads ? uint32_t(EPOLLHUP | EPOLLERR) : kReadEvents);
    if (mask == c.mask)
        return;
    epoll_event event{};
    event.events = c.mask = mask;
    event.data.u64 = uint64_t(uint32_t(c.id));
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
}

// One batch: every connection with something to do, each as the window thread handled it, in
// the order of its reads.
int TcpReceiver::readBatch()
{
    std::lock_guard lock(lock_);
    takeRule();
    if (const uint64_t g = CurrentTimeGeneration(); g != timeSeen_) {
        timeText_ = CurrentTimeText();
        timeSeen_ = g;
    }
    held_ = false;
    const int64_t now = nowMs();

    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        const auto first = delayed_.begin();
        if (const auto it = conns_.find(first->second.id); it != conns_.end())
            reply(it->second, first->second.bytes, rule_.showSent);
        delayed_.erase(first);
    }
    if (rule_.messages) {
        for (auto &[id, c] : conns_) {
            if (c.framer && c.framer->Deadline() && *c.framer->Deadline() <= now)
                c.framer->Tick(now, [&](std::string_view m, FrameMark mark) { message(c, m, mark, true); });
        }
    }
    letStoresGo();

    std::vector<int> todo;
    todo.swap(todo_);
    for (size_t i = 0; i < todo.size(); ++i) {
        if (held_) {
            todo_.insert(todo_.end(), todo.begin() + long(i), todo.end());
            break;
        }
        if (const auto it = conns_.find(todo[i]); it != conns_.end())
            serve(it->second, 0);
        letStoresGo();
    }
    epoll_event events[kMaxEvents];
    const int ready = held_ ? 0 : ::epoll_wait(epoll_, events, kMaxEvents, 0);
    for (int i = 0; i < ready && !held_; ++i) {
        const auto it = conns_.find(int(uint32_t(events[i].data.u64)));
        if (it != conns_.end())
            serve(it->second, events[i].events);
        letStoresGo();
    }
    handOver();
    if (held_) {
        thread_.holdUntilResumed();  // one box at a time; the rest is read after it closes
        return todo_.empty() ? -1 : 0;
    }
    return nextWait(now);
}

int TcpReceiver::nextWait(int64_t now)
{
    if (!todo_.empty())
        return 0;
    int64_t wait = -1;
    const auto sooner = [&](int64_t at) {
        const int64_t in = std::max<int64_t>(0, at - now);
        if (wait < 0 || in < wait)
            wait = in;
    };
    if (!delayed_.empty())
        sooner(delayed_.begin()->first);
    if (rule_.messages)
        for (const auto &[id, c] : conns_)
            if (c.framer)
                if (const std::optional<int64_t> d = c.framer->Deadline())
                    sooner(*d + 1);
    return int(std::min<int64_t>(wait, 60000));
}

void TcpReceiver::serve(Conn &c, uint32_t events)
{
    if (c.waiting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        flush(c);
    if (c.waiting && rule_.reply) {
        watch(c);
        return;
    }
    if (c.heldAt < c.held.size()) {
        c.heldAt += handle(c, std::string_view(c.held).substr(c.heldAt));
        if (c.heldAt < c.held.size()) {
            watch(c);
            return;
        }
        c.held.clear();
        c.heldAt = 0;
    }
    bool open = true;
    if (c.tls) {
        if (c.buffered || (events & kReadEvents))
            open = readTls(c);
    } else if (events & kReadEvents) {
        open = readPlain(c);
    }
    if (open)
        watch(c);
}

// Keeps what a read brought and was not handled yet, for when the out-queue has drained or the
// box has closed.
void TcpReceiver::keep(Conn &c, std::string_view rest)
{
    c.held.assign(rest);
    c.heldAt = 0;
    if (!(c.waiting && rule_.reply))
        todo_.push_back(c.id);
}

bool TcpReceiver::readPlain(Conn &c)
{
    const ssize_t n = ReadClient(c.fd, block_.get(), kBlockSize);
    const ReadEvent event = ClassifyRead(n, errno);
    if (event == ReadEvent::Nothing)
        return true;
    if (event == ReadEvent::Closed) {
        close(c, {});
        return false;
    }
    const std::string_view bytes(reinterpret_cast<const char *>(block_.get()), size_t(n));
    if (const size_t done = handle(c, bytes); done < bytes.size())
        keep(c, bytes.substr(done));
    return true;
}

// A TLS record is decrypted whole: its plaintext is read out in reads of the usual size, since
// the socket will not signal what already sits inside the stream.
bool TcpReceiver::readTls(Conn &c)
{
    std::string failure;
    for (int i = 0; i < kMaxTlsReads && !held_ && !(c.waiting && rule_.reply); ++i) {
        size_t n = 0;
        bool buffered = false;
        const TlsRead result = engine_.ReadTls(c.id, block_.get(), kReadSize, n, buffered, failure);
        if (result == TlsRead::WantRead || result == TlsRead::WantWrite) {
            c.buffered = false;
            return true;
        }
        if (result != TlsRead::Data) {
            close(c, failure);
            return false;
        }
        c.buffered = buffered;
        const std::string_view bytes(reinterpret_cast<const char *>(block_.get()), n);
        if (const size_t done = handle(c, bytes); done < bytes.size()) {
            keep(c, bytes.substr(done));
            return true;
        }
    }
    // Stopped with plaintext still inside: the next batch reads on without waiting.
    if (c.buffered && !(c.waiting && rule_.reply))
        todo_.push_back(c.id);
    return true;
}

void TcpReceiver::logRead(Conn &c, std::string_view chunk)
{
    holdStores();
    markPending();
    pending_.received += int64_t(chunk.size());
    if (log_) {
        line_.assign(timeText_);
        line_ += c.logRest;
        log_->appendPlain(line_);
    }
}

// Lines of kReadSize, each as one read of the window thread's: its log line, its line (or its
// messages), its reply. Returns how many bytes were handled: it stops where a reply waits in the
// out-queue or a box is on its way.
size_t TcpReceiver::handle(Conn &c, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size() && !held_ && !(c.waiting && rule_.reply)) {
        if (rule_.messages) {
            const std::string_view chunk = bytes.substr(done, kReadSize);
            done += chunk.size();
            logRead(c, chunk);
            if (!c.framer)
                c.framer = std::make_unique<Framer>(rule_.frame);
            c.framer->Feed(chunk, nowMs(), [&](std::string_view m, FrameMark mark) { message(c, m, mark, true); });
            continue;
        }
        if (rule_.reply && !rule_.echo && rule_.rowFails) {
            const std::string_view chunk = bytes.substr(done, kReadSize);
            done += chunk.size();
            logRead(c, chunk);
            display_.appendData(c.peer, chunk, rule_.hexDisplay, LineDirection::Received, WallClockMicros());
            replyFailed();
            break;
        }
        // The replies of as many lines as make a block go out in one send, the same bytes in
        // the same order as one send per line.
        size_t end = done;
        reply_.clear();
        do {
            const std::string_view chunk = bytes.substr(end, kReadSize);
            end += chunk.size();
            if (rule_.reply)
                reply_ += rule_.echo ? chunk : std::string_view(rule_.bytes);
        } while (end < bytes.size() && (!rule_.reply || reply_.size() < kBlockSize));
        const SendOutcome outcome = rule_.reply ? send(c, reply_) : SendOutcome{};
        const bool shownSent = rule_.reply && rule_.showSent && !outcome.refused;
        const int64_t micros = WallClockMicros();
        for (size_t at = done; at < end; at += kReadSize) {
            const std::string_view chunk = bytes.substr(at, std::min(kReadSize, end - at));
            logRead(c, chunk);
            display_.appendData(c.peer, chunk, rule_.hexDisplay, LineDirection::Received, micros);
            if (shownSent)
                display_.appendData(c.peer, rule_.echo ? chunk : std::string_view(rule_.bytes), rule_.hexDisplay,
                                    LineDirection::Sent, micros);
        }
        done = end;
    }
    return done;
}

// One framed message: its marks and check, its line, and its answer (the rules first).
void TcpReceiver::message(Conn &c, std::string_view m, FrameMark mark, bool answer)
{
    holdStores();
    const MessageAnswer verdict = AnswerOf(rule_.check, rule_.rules.get(), m, mark, answer && rule_.reply && !held_);
    pending_.checkErrors += verdict.checkBad ? 1 : 0;
    markPending();
    display_.appendData(c.peer + MessageMarks(mark, verdict.checkBad), m, rule_.hexDisplay, LineDirection::Received,
                        WallClockMicros());
    if (const std::optional<RuleAnswer> &a = verdict.rule) {
        ++pending_.ruleReplies;
        if (log_) {
            RuleRepliedLine(line_, timeText_, c.peer, a->rule);
            log_->appendPlain(line_);
        }
        if (a->delayMs <= 0)
            reply(c, a->bytes, rule_.showSent);
        else if (delayed_.size() < kMaxDelayedReplies)
            // The table may change before the delay ends: the reply keeps its own bytes.
            delayed_.emplace(nowMs() + a->delayMs, Delayed{c.id, std::string(a->bytes)});
        return;
    }
    if (!verdict.otherwise)
        return;
    if (!rule_.echo && rule_.rowFails) {
        replyFailed();
        return;
    }
    reply(c, rule_.echo ? m : std::string_view(rule_.bytes), rule_.showSent);
}

// Row 1 does not encode: the window shows its box and switches 自动回复 off; until it publishes
// that, nothing more is answered here.
void TcpReceiver::replyFailed()
{
    rule_.reply = false;
    held_ = true;
    push(eventOf(Event::Kind::ReplyFailed));
}

void TcpReceiver::reply(Conn &c, std::string_view bytes, bool showSent)
{
    const SendOutcome outcome = send(c, bytes);
    if (showSent && !outcome.refused) {
        holdStores();
        display_.appendData(c.peer, bytes, rule_.hexDisplay, LineDirection::Sent, WallClockMicros());
    }
}

// Counts what the socket took; what it could not take waits in the out-queue, and the
// connection is watched for writing.
SendOutcome TcpReceiver::send(Conn &c, std::string_view bytes)
{
    if (bytes.empty())
        return {};
    sent_.fetch_add(int64_t(bytes.size()));
    const SendOutcome outcome = engine_.Send(c.id, bytes);
    sent_.fetch_sub(int64_t(bytes.size() - outcome.taken));
    markPending();
    if (outcome.queued > 0)
        c.waiting = true;
    if (outcome.refused) {
        const bool waiting = engine_.HasPending(c.id);
        c.waiting = waiting;
        c.tellDrained = c.tellDrained || waiting;
        Event refused = eventOf(Event::Kind::Refused, c.id);
        refused.waiting = waiting;
        push(std::move(refused));
    }
    return outcome;
}

void TcpReceiver::flush(Conn &c)
{
    if (const size_t taken = engine_.FlushPending(c.id)) {
        sent_.fetch_add(int64_t(taken));
        markPending();
    }
    if (engine_.HasPending(c.id))
        return;
    c.waiting = false;
    if (c.heldAt < c.held.size())
        todo_.push_back(c.id);
    if (c.tellDrained) {
        c.tellDrained = false;
        push(eventOf(Event::Kind::Drained, c.id));
    }
}

// Lock held, display store held. Whatever the framer holds, shown as the stream ended.
void TcpReceiver::finish(Conn &c)
{
    if (c.framer)
        c.framer->Finish([&](std::string_view m, FrameMark mark) { message(c, m, mark, false); });
}

// The peer has closed (or the stream failed, `failure` says why): its last messages, and the
// close for the window, which logs it and removes the connection in one step, so that no log
// line tells of a close the page does not show yet.
void TcpReceiver::close(Conn &c, const std::string &failure)
{
    finish(c);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    Event closed = eventOf(Event::Kind::Closed, c.id);
    closed.failure = failure;
    conns_.erase(c.id);
    push(std::move(closed));
}

// An event with a box or a close goes out at once, after what came before it.
void TcpReceiver::push(Event event)
{
    handOver();
    handOff_(std::move(event));
}

// The stores are held from a read's first line to the end of its handling (the display's first,
// as the window thread takes them): one lock each per read of up to 42 lines, and never across
// the system call that waits for the next read, so the window can flush and paint meanwhile.
void TcpReceiver::holdStores()
{
    if (displayHeld_.owns_lock())
        return;
    displayHeld_ = display_.hold();
    if (log_)
        logHeld_ = log_->hold();
}

// The counts go to the window before the lines can be seen there.
void TcpReceiver::letStoresGo()
{
    if (!displayHeld_.owns_lock())
        return;
    handOver();
    if (logHeld_.owns_lock())
        logHeld_.unlock();
    displayHeld_.unlock();
}

void TcpReceiver::markPending()
{
    pendingAny_ = true;
}

void TcpReceiver::handOver()
{
    if (!pendingAny_)
        return;
    handOff_(std::move(pending_));
    pending_ = {};
    pendingAny_ = false;
}
