// A watch on a descriptor for the user-interface thread: the one place where a page's socket (or
// eventfd) meets Qt's event loop.
//
// One notification calls the watch's turn again and again, until the turn says it is done, the
// watch's bound (turns, and optionally time) is reached, or the page opens a box, so that one
// busy socket leaves painting and the others their turn. The notifier is level triggered: what
// is left unread notifies again at once, and what arrived while the watch was off (suspended or
// disarmed) notifies as soon as it is on again.
//
// A watch given its page follows the page's box rule by itself: it is off while a box of that
// page is open. A watch without a page runs through the page's boxes: the out-queue writes (their
// turn flushes queued bytes and never raises a box) and the client's connect (the page takes no
// input while it waits, so no box of its own can be open).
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

    // A read watch is armed at once, a write watch once there is something to write. With a
    // page, off while one of its boxes is open.
    SocketWatch(int fd, Kind kind, Bound bound, Turn turn, CDialogPage *page = nullptr);
    // One call per notification (a write watch's flush, a connect's outcome, a wake-up).
    SocketWatch(int fd, Kind kind, std::function<void()> onReady, CDialogPage *page = nullptr);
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
