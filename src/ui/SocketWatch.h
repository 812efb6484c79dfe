// A watch on a descriptor for the user-interface thread: the one place where a page's socket (or
// eventfd) meets Qt's event loop.
//
// One notification calls the watch's turn again and again, until the turn says it is done, the
// watch's bound (turns, and optionally time) is reached, or the page opens a box, so that one
// busy socket leaves painting and the others their turn. The notifier is level triggered: what
// is left unread notifies again at once, and what arrived while the watch was off (suspended or
// disarmed) notifies as soon as it is on again.
//
// Every watch belongs to a page and follows the page's box rule by itself: it is off while a box
// of that page is open, reads, writes and connects alike, so that no event of the page can run
// under its box or raise a second one. Only a process-wide source that never raises a box (the
// system log's hand-off) has no page, and says so (NoPage).
//
// A watch may be destroyed from inside its own turn (a connection closed on read): its notifier
// is then switched off at once and deleted once its signal has returned, and the pass ends
// without touching the watch again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class CDialogPage;
class QSocketNotifier;

enum class WatchTurn {
    More,  // call again on this notification (if the bound allows)
    Done,  // nothing more for now: wait for the next notification
};

class SocketWatch {
public:
    enum class Kind { Read, Write };
    using Turn = std::function<WatchTurn()>;

    // How much of the event loop one notification may take.
    struct Bound {
        int turns = 1;
        // 0: no time bound. Otherwise the clock is read every kClockEvery turns.
        std::chrono::microseconds time{0};
    };
    static constexpr int kClockEvery = 8;

    struct NoPage {};

    // A read watch is armed at once, a write watch once there is something to write. Off while
    // one of the page's boxes is open.
    SocketWatch(int fd, Kind kind, Bound bound, Turn turn, CDialogPage &page);
    // One call per notification (a write watch's flush, a connect's outcome, a wake-up).
    SocketWatch(int fd, Kind kind, std::function<void()> onReady, CDialogPage &page);
    SocketWatch(int fd, Kind kind, std::function<void()> onReady, NoPage);
    ~SocketWatch();
    SocketWatch(const SocketWatch &) = delete;
    SocketWatch &operator=(const SocketWatch &) = delete;

    int fd() const { return fd_; }
    // A disarmed watch is never called (a write watch with nothing left to write); its notifier
    // is made when the watch is first armed.
    void setArmed(bool armed);
    bool armed() const { return armed_; }
    // Runs once after every pass that did not destroy the watch (what a page gathers per
    // notification, such as new peers for its list); it must not destroy the watch itself.
    void setPassEnd(std::function<void()> passEnd) { passEnd_ = std::move(passEnd); }

private:
    friend class CDialogPage;
    SocketWatch(int fd, Kind kind, Bound bound, Turn turn, CDialogPage *page);
    void setSuspended(bool suspended);
    void detachFromPage() { page_ = nullptr; }
    void update();
    void activate();
    struct Pass;

    int fd_;
    Kind kind_;
    Bound bound_;
    std::unique_ptr<const Turn> turn_;  // on the heap, so that a pass can keep it when the watch goes
    std::function<void()> passEnd_;
    CDialogPage *page_;
    size_t slot_ = 0;  // index in the page's list of watches
    std::unique_ptr<QSocketNotifier> notifier_;
    bool armed_;
    bool suspended_ = false;
    Pass *pass_ = nullptr;  // the running pass, told when the watch is destroyed under it
};
