#include "ui/WorkerQueue.h"

#include <QSocketNotifier>

WorkerWake::WorkerWake(std::function<void()> onWake)
    : notifier_(std::make_unique<QSocketNotifier>(event_.fd(), QSocketNotifier::Read))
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
    event_.signal();
}

void WorkerWake::acknowledge()
{
    event_.clear();
}

void WorkerWake::setEnabled(bool enabled)
{
    notifier_->setEnabled(enabled);
}
