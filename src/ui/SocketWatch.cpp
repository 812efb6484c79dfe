#include "ui/SocketWatch.h"

#include <QSocketNotifier>

#include "ui/CDialogPage.h"

// A pass of the watch's turns. When the watch is destroyed under it, the pass ends and keeps the
// turn that is running until it has returned (and hands both on to a pass further out).
struct SocketWatch::Pass {
    explicit Pass(Pass *outer) : outer(outer) {}
    Pass *outer;
    bool destroyed = false;
    std::unique_ptr<const Turn> turn;
};

SocketWatch::SocketWatch(int fd, Kind kind, Bound bound, Turn turn, CDialogPage *page)
    : fd_(fd),
      kind_(kind),
      bound_(bound),
      turn_(std::make_unique<const Turn>(std::move(turn))),
      page_(page),
      armed_(kind == Kind::Read)
{
    if (page_)
        page_->adoptWatch(this);
    update();
}

SocketWatch::SocketWatch(int fd, Kind kind, Bound bound, Turn turn, CDialogPage &page)
    : SocketWatch(fd, kind, bound, std::move(turn), &page)
{
}

namespace {
SocketWatch::Turn onceEach(std::function<void()> onReady)
{
    return [onReady = std::move(onReady)] {
        onReady();
        return WatchTurn::Done;
    };
}
}  // namespace

SocketWatch::SocketWatch(int fd, Kind kind, std::function<void()> onReady, CDialogPage &page)
    : SocketWatch(fd, kind, Bound{}, onceEach(std::move(onReady)), &page)
{
}

SocketWatch::SocketWatch(int fd, Kind kind, std::function<void()> onReady, NoPage)
    : SocketWatch(fd, kind, Bound{}, onceEach(std::move(onReady)), nullptr)
{
}

// The notifier goes before its owner closes the descriptor, so it never watches a reused number.
// Under its own signal it cannot be deleted at once: it is switched off (nothing more reaches
// this watch) and goes when the signal has returned.
SocketWatch::~SocketWatch()
{
    if (page_)
        page_->forgetWatch(this);
    if (!pass_)
        return;
    pass_->destroyed = true;
    pass_->turn = std::move(turn_);
    if (notifier_) {
        notifier_->setEnabled(false);
        QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
        notifier_.release()->deleteLater();
    }
}

void SocketWatch::setArmed(bool armed)
{
    armed_ = armed;
    update();
}

void SocketWatch::setSuspended(bool suspended)
{
    suspended_ = suspended;
    update();
}

void SocketWatch::update()
{
    if (!notifier_) {
        if (!armed_)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, kind_ == Kind::Read ? QSocketNotifier::Read
                                                                               : QSocketNotifier::Write);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { activate(); });
    }
    notifier_->setEnabled(armed_ && !suspended_);
}

void SocketWatch::activate()
{
    Pass pass(pass_);
    pass_ = &pass;
    const Turn &turn = *turn_;  // stays where it is when the watch goes: the pass keeps it
    const bool timed = bound_.time.count() > 0;
    const auto deadline =
        timed ? std::chrono::steady_clock::now() + bound_.time : std::chrono::steady_clock::time_point{};
    for (int i = 0; i < bound_.turns; ++i) {
        if (suspended_ || !armed_)
            break;
        const WatchTurn next = turn();
        if (pass.destroyed) {
            if (pass.outer) {  // a pass further out ends too, and its turn is still running
                pass.outer->destroyed = true;
                pass.outer->turn = std::move(pass.turn);
            }
            return;
        }
        if (next == WatchTurn::Done)
            break;
        if (timed && i % kClockEvery == kClockEvery - 1 && std::chrono::steady_clock::now() >= deadline)
            break;
    }
    pass_ = pass.outer;
    if (passEnd_)
        passEnd_();
}
