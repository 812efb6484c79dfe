#include "ui/SocketWatch.h"

#include <QSocketNotifier>

#include "ui/CDialogPage.h"

SocketWatch::SocketWatch(int fd, Kind kind, Bound bound, Turn turn, CDialogPage *page)
    : fd_(fd), kind_(kind), bound_(bound), turn_(std::move(turn)), page_(page), armed_(kind == Kind::Read)
{
    if (page_)
        page_->adoptWatch(this);
    update();
}

// The notifier goes before its owner closes the descriptor, so it never watches a reused number.
// Under its own signal it cannot be deleted at once: it is switched off (nothing more reaches
// this watch) and goes when the signal has returned.
SocketWatch::~SocketWatch()
{
    if (page_)
        page_->forgetWatch(this);
    if (!destroyedInPass_)
        return;
    *destroyedInPass_ = true;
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
        notifier_ = std::make_unique<QSocketNotifier>(
            fd_, kind_ == Kind::Read ? QSocketNotifier::Read : QSocketNotifier::Write);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { activate(); });
    }
    notifier_->setEnabled(armed_ && !suspended_);
}

void SocketWatch::activate()
{
    // The turn runs from a copy: a turn that destroys the watch destroys turn_, not the code
    // that is running.
    const Turn turn = turn_;
    bool destroyed = false;
    bool *const outer = destroyedInPass_;
    destroyedInPass_ = &destroyed;
    const bool timed = bound_.time.count() > 0;
    const auto deadline = timed ? std::chrono::steady_clock::now() + bound_.time : std::chrono::steady_clock::time_point{};
    for (int i = 0; i < bound_.turns; ++i) {
        if (suspended_ || !armed_)
            break;
        const WatchTurn next = turn();
        if (destroyed) {
            if (outer)
                *outer = true;  // a pass further out ends too
            return;
        }
        if (next == WatchTurn::Done)
            break;
        if (timed && i % kClockEvery == kClockEvery - 1 && std::chrono::steady_clock::now() >= deadline)
            break;
    }
    destroyedInPass_ = outer;
    if (passEnd_)
        passEnd_();
}
