#include "pages/TcpReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <system_error>
#include <sys/epoll.h>
#include <unistd.h>

#include "net/OutQueue.h"
#include "net/StreamRead.h"
#include "net/Tls.h"
#include "pages/MessageAnswer.h"
#include "pages/TcpServerEngine.h"
#include "res/Strings.h"
#include "ui/Clock.h"
#include "ui/LineStore.h"
#include "ui/SessionTable.h"

namespace {

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;
constexpr uint64_t kRuleChanged = ~uint64_t(0);  // the epoll key of the rule's wake-up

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
      tlsBuffer_(std::make_unique<uint8_t[]>(kReadSize))
{
}

TcpReceiver::~TcpReceiver()
{
    stop();
    {
        std::lock_guard lock(showLock_);
        showStop_ = true;
    }
    showWake_.notify_all();
    if (shower_.joinable())
        shower_.join();
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool TcpReceiver::start()
{
    if (epoll_ < 0 || !ruleChanged_.isValid())
        return false;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kRuleChanged;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, ruleChanged_.fd(), &wake) != 0 && errno != EEXIST)
        return false;
    if (!shower_.joinable()) {
        try {
            shower_ = std::thread([this] {
                ::pthread_setname_np(::pthread_self(), "reader-lines");  // for profiles and traces
                showLoop();
            });
        } catch (const std::system_error &) {
            return false;
        }
    }
    return thread_.start(epoll_, [this] { return readBatch(); });
}

void TcpReceiver::stop()
{
    const WindowTurn turn(*this);
    thread_.stop();
    drainShows();
}

void TcpReceiver::setPaused(bool paused)
{
    if (!paused) {
        thread_.setPaused(false);
        return;
    }
    const WindowTurn turn(*this);
    thread_.setPaused(true);
    drainShows();  // what was read before the box is in the stores before it opens
}

size_t TcpReceiver::connectionCount()
{
    const WindowTurn turn(*this);
    size_t count = 0;
    {
        std::lock_guard lock(lock_);
        count = conns_.size();
    }
    drainShows();  // the closes of those gone are on their way to the window
    return count;
}

// While the window thread waits for the reader (its lock, its pause, its end), the store thread
// adds what waits whatever the window has taken: the reader may be waiting for the store thread,
// which would otherwise be waiting for the window.
TcpReceiver::WindowTurn::WindowTurn(const TcpReceiver &receiver) : receiver_(receiver)
{
    std::lock_guard lock(receiver_.showLock_);
    ++receiver_.draining_;
    receiver_.showCredit_.notify_all();
}

TcpReceiver::WindowTurn::~WindowTurn()
{
    std::lock_guard lock(receiver_.showLock_);
    --receiver_.draining_;
}

void TcpReceiver::publish(Rule rule)
{
    published_.publish(std::move(rule));
    ruleChanged_.signal();
}

int64_t TcpReceiver::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

bool TcpReceiver::add(int id, int fd, bool tls, const std::string &peer)
{
    const WindowTurn turn(*this);
    std::lock_guard lock(lock_);
    takeRule();
    Conn &c = conns_[id];
    c.id = id;
    c.fd = fd;
    c.tls = tls;
    c.names = std::make_shared<const Names>(
        Names{peer, " " + std::string(withoutLeadingBlank(str::kReceiveFrom)) + peer + str::kReceiveData + "\r\n"});
    if (rule_.messages)
        c.framer = std::make_unique<Framer>(rule_.frame);
    epoll_event event{};
    event.events = c.mask = kReadEvents;
    event.data.u64 = uint64_t(uint32_t(id));
    const bool added = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    if (!added)
        conns_.erase(id);
    return added;
}

void TcpReceiver::remove(int id)
{
    const WindowTurn turn(*this);
    std::lock_guard lock(lock_);
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    finish(it->second);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    conns_.erase(it);
    drainShows();
}

void TcpReceiver::removeAll()
{
    const WindowTurn turn(*this);
    std::lock_guard lock(lock_);
    for (auto &[id, c] : conns_) {
        finish(c);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    }
    conns_.clear();
    todo_.clear();
    delayed_.clear();
    drainShows();
}

void TcpReceiver::queued(int id, bool tellDrained)
{
    const WindowTurn turn(*this);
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
    const bool answered = rule_.reply;
    rule_ = std::move(rule);
    replyBytes_ = std::make_shared<const std::string>(rule_.bytes);
    // No longer answering: a connection held for its out-queue is read again at once.
    if (answered && !rule_.reply)
        for (auto &[id, c] : conns_) {
            watch(c);
            if (c.heldAt < c.held.size())
                todo_.push_back(id);
        }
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
    if (const uint64_t g = CurrentTimeGeneration(); g != timeSeen_ || !time_) {
        time_ = std::make_shared<const std::string>(CurrentTimeText());
        timeSeen_ = g;
    }
    held_ = false;
    const int64_t now = nowMs();

    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        const auto first = delayed_.begin();
        if (const auto it = conns_.find(first->second.id); it != conns_.end()) {
            reply(it->second, first->second.bytes, rule_.showSent);
            show([this] { markPending(); });  // the window counts what went out
        }
        delayed_.erase(first);
    }
    if (rule_.messages) {
        for (auto &entry : conns_) {
            auto &c = entry.second;  // not a structured binding: clang 14 cannot capture one
            if (c.framer && c.framer->Deadline() && *c.framer->Deadline() <= now)
                c.framer->Tick(now, [&](std::string_view m, FrameMark mark) { message(c, m, mark, true); });
        }
    }

    std::vector<int> todo;
    todo.swap(todo_);
    for (size_t i = 0; i < todo.size(); ++i) {
        if (held_) {
            todo_.insert(todo_.end(), todo.begin() + long(i), todo.end());
            break;
        }
        if (const auto it = conns_.find(todo[i]); it != conns_.end())
            serve(it->second, 0);
    }
    epoll_event events[kMaxEvents];
    const int ready = held_ ? 0 : ::epoll_wait(epoll_, events, kMaxEvents, 0);
    for (int i = 0; i < ready && !held_; ++i) {
        if (events[i].data.u64 == kRuleChanged) {
            ruleChanged_.clear();  // before the take: a rule published after it wakes the next batch
            takeRule();
            continue;
        }
        const auto it = conns_.find(int(uint32_t(events[i].data.u64)));
        if (it != conns_.end())
            serve(it->second, events[i].events);
    }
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
        c.heldAt += handle(c, std::string_view(c.held).substr(c.heldAt), nullptr);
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
    std::shared_ptr<char> block = newBlock();
    const ssize_t n = ReadClient(c.fd, reinterpret_cast<uint8_t *>(block.get()), kBlockSize);
    const ReadEvent event = ClassifyRead(n, errno);
    if (event == ReadEvent::Nothing)
        return true;
    if (event == ReadEvent::Closed) {
        close(c, {});
        return false;
    }
    const std::string_view bytes(block.get(), size_t(n));
    if (const size_t done = handle(c, bytes, block); done < bytes.size())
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
        const TlsRead result = engine_.ReadTls(c.id, tlsBuffer_.get(), kReadSize, n, buffered, failure);
        if (result == TlsRead::WantRead || result == TlsRead::WantWrite) {
            c.buffered = false;
            return true;
        }
        if (result != TlsRead::Data) {
            close(c, failure);
            return false;
        }
        c.buffered = buffered;
        const std::string_view bytes(reinterpret_cast<const char *>(tlsBuffer_.get()), n);
        if (const size_t done = handle(c, bytes, nullptr); done < bytes.size()) {
            keep(c, bytes.substr(done));
            return true;
        }
    }
    // Stopped with plaintext still inside: the next batch reads on without waiting.
    if (c.buffered && !(c.waiting && rule_.reply))
        todo_.push_back(c.id);
    return true;
}

// Store thread, stores held: the log line of one read, counted.
void TcpReceiver::logRead(const Names &names, const std::string &time, size_t count)
{
    markPending();
    pending_.received += int64_t(count);
    if (log_) {
        line_.assign(time);
        line_ += names.logRest;
        log_->appendPlain(line_);
    }
}

// Lines of kReadSize, each as one read of the window thread's: its log line, its line (or its
// messages), its reply. Returns how many bytes were handled: it stops where a reply waits in the
// out-queue or a box is on its way. `block` holds `bytes` (null: they are copied for the lines).
size_t TcpReceiver::handle(Conn &c, std::string_view bytes, const std::shared_ptr<char> &block)
{
    size_t done = 0;
    while (done < bytes.size() && !held_ && !(c.waiting && rule_.reply)) {
        if (rule_.messages) {
            const std::string_view chunk = bytes.substr(done, kReadSize);
            done += chunk.size();
            show([this, names = c.names, time = time_, n = chunk.size()] { logRead(*names, *time, n); });
            if (!c.framer)
                c.framer = std::make_unique<Framer>(rule_.frame);
            c.framer->Feed(chunk, nowMs(), [&](std::string_view m, FrameMark mark) { message(c, m, mark, true); });
            continue;
        }
        const bool failing = rule_.reply && !rule_.echo && rule_.rowFails;
        // The replies of as many lines as make a block go out in one send, the same bytes in
        // the same order as one send per line.
        size_t end = done;
        reply_.clear();
        do {
            const std::string_view chunk = bytes.substr(end, kReadSize);
            end += chunk.size();
            if (rule_.reply && !failing)
                reply_ += rule_.echo ? chunk : std::string_view(rule_.bytes);
        } while (!failing && end < bytes.size() && (!rule_.reply || reply_.size() < kBlockSize));
        const SendOutcome outcome = rule_.reply && !failing ? send(c, reply_) : SendOutcome{};
        // The lines go to the store thread, which adds them while this one reads on.
        std::shared_ptr<char> piece = block;
        size_t from = block ? size_t(bytes.data() - block.get()) + done : 0;
        if (!piece) {
            piece = newBlock();
            std::memcpy(piece.get(), bytes.data() + done, end - done);
        }
        Sent sent = Sent::None;
        if (rule_.reply && !failing && rule_.showSent && !outcome.refused)
            sent = rule_.echo ? Sent::Echo : Sent::Bytes;
        show([this, names = c.names, time = time_, block = std::move(piece), from, count = end - done,
              hex = rule_.hexDisplay, sent, replyBytes = replyBytes_] {
            const int64_t micros = WallClockMicros();
            for (size_t at = 0; at < count; at += kReadSize) {
                const std::string_view chunk(block.get() + from + at, std::min(kReadSize, count - at));
                logRead(*names, *time, chunk.size());
                display_.appendData(names->peer, chunk, hex, LineDirection::Received, micros);
                if (sent != Sent::None)
                    display_.appendData(names->peer, sent == Sent::Echo ? chunk : std::string_view(*replyBytes), hex,
                                        LineDirection::Sent, micros);
            }
        });
        done = end;
        if (failing) {
            replyFailed();
            break;
        }
    }
    return done;
}

// One framed message: its marks and check, its line, and its answer (the rules first).
void TcpReceiver::message(Conn &c, std::string_view m, FrameMark mark, bool answer)
{
    const MessageAnswer verdict = AnswerOf(rule_.check, rule_.rules.get(), m, mark, answer && rule_.reply && !held_);
    show([this, names = c.names, time = time_, text = std::string(m), marks = MessageMarks(mark, verdict.checkBad),
          hex = rule_.hexDisplay, checkBad = verdict.checkBad, rule = verdict.rule ? int(verdict.rule->rule) : -1] {
        markPending();
        pending_.checkErrors += checkBad ? 1 : 0;
        display_.appendData(names->peer + marks, text, hex, LineDirection::Received, WallClockMicros());
        if (rule < 0)
            return;
        ++pending_.ruleReplies;
        if (log_) {
            RuleRepliedLine(line_, *time, names->peer, size_t(rule));
            log_->appendPlain(line_);
        }
    });
    if (const std::optional<RuleAnswer> &a = verdict.rule) {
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
    if (showSent && !outcome.refused)
        show([this, names = c.names, text = std::string(bytes), hex = rule_.hexDisplay] {
            display_.appendData(names->peer, text, hex, LineDirection::Sent, WallClockMicros());
        });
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
        show([this] { markPending(); });  // the window counts what went out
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

// Lock held. Whatever the framer holds, shown as the stream ended.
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

// An event with a box or a close goes out after the lines and counts that came before it.
void TcpReceiver::push(Event event)
{
    show([this, event = std::move(event)] {
        handOver();
        handOff_(event);
    });
}

std::shared_ptr<char> TcpReceiver::newBlock()
{
    std::unique_ptr<char[]> raw;
    {
        std::lock_guard lock(poolLock_);
        if (!pool_.empty()) {
            raw = std::move(pool_.back());
            pool_.pop_back();
        }
    }
    if (!raw)
        raw = std::make_unique_for_overwrite<char[]>(kBlockSize);
    return std::shared_ptr<char>(raw.release(), [this](char *p) {
        std::lock_guard lock(poolLock_);
        if (pool_.size() < kMaxShows)
            pool_.emplace_back(p);
        else
            delete[] p;
    });
}

// Reader thread (or the window's under lock_): the work goes to the store thread, in order; it
// waits while kMaxShows wait, so a store the window holds slows the reading down, never grows.
void TcpReceiver::show(std::function<void()> work)
{
    std::unique_lock lock(showLock_);
    showRoom_.wait(lock, [this] { return shows_.size() < kMaxShows; });
    shows_.push_back(std::move(work));
    if (shows_.size() == 1)
        showWake_.notify_one();
}

void TcpReceiver::drainShows()
{
    const WindowTurn turn(*this);
    std::unique_lock lock(showLock_);
    showIdle_.wait(lock, [this] { return (shows_.empty() && !showBusy_) || !shower_.joinable(); });
}

void TcpReceiver::taken(int64_t bytes)
{
    if (bytes <= 0)
        return;
    if (untaken_.fetch_sub(bytes) - bytes < kMaxUntaken) {
        std::lock_guard lock(showLock_);
        showCredit_.notify_all();
    }
}

// Store thread: what the reader handed over, in order, the stores held (the display's first, as
// the window thread takes them) once for all that waits. The counts go to the window before the
// stores are let go, so the window never sees a line before its counts.
void TcpReceiver::showLoop()
{
    std::vector<std::function<void()>> works;
    for (;;) {
        {
            std::unique_lock lock(showLock_);
            showBusy_ = false;
            showIdle_.notify_all();
            showWake_.wait(lock, [this] { return showStop_ || !shows_.empty(); });
            if (shows_.empty())
                return;
            works.assign(std::make_move_iterator(shows_.begin()), std::make_move_iterator(shows_.end()));
            shows_.clear();
            showBusy_ = true;
            // The window takes its lines once per pass: while it is behind, wait for it (never
            // while the stores are held, and never when a drain waits for this thread).
            showCredit_.wait(lock, [this] { return untaken_.load() < kMaxUntaken || draining_ > 0 || showStop_; });
        }
        showRoom_.notify_all();
        {
            const LineStore::Hold displayHeld = display_.hold();
            LineStore::Hold logHeld;
            if (log_)
                logHeld = log_->hold();
            for (std::function<void()> &work : works)
                work();
            handOver();
        }
        works.clear();
    }
}

void TcpReceiver::markPending()
{
    pendingAny_ = true;
}

void TcpReceiver::handOver()
{
    if (!pendingAny_)
        return;
    untaken_.fetch_add(pending_.received);
    handOff_(std::move(pending_));
    pending_ = {};
    pendingAny_ = false;
}
