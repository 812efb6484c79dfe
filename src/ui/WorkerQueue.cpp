#include "ui/WorkerQueue.h"

#include <QSocketNotifier>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

WorkerWake::WorkerWake(std::function<void()> onWake)
    : event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      notifier_(std::make_unique<QSocketNotifier>(event_.fd(), QSocketNotifier::Read))
{
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), std::move(onWake));
}

// The notifier goes before its descriptor is closed, so it never watches a reused number.
WorkerWake::~WorkerWake()
{
    notifier_.reset();
}

void WorkerWake::signal()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(event_.fd(), &one, sizeof one);
}

void WorkerWake::acknowledge()
{
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(event_.fd(), &count, sizeof count);
}

void WorkerWake::setEnabled(bool enabled)
{
    notifier_->setEnabled(enabled);
}
