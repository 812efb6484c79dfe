#include "ui/WorkerQueue.h"

#include "ui/SocketWatch.h"

WorkerWake::WorkerWake(std::function<void()> onWake, CDialogPage &page)
    : watch_(std::make_unique<SocketWatch>(event_.fd(), SocketWatch::Kind::Read, std::move(onWake), page))
{
}

WorkerWake::WorkerWake(std::function<void()> onWake, SocketWatch::NoPage none)
    : watch_(std::make_unique<SocketWatch>(event_.fd(), SocketWatch::Kind::Read, std::move(onWake), none))
{
}

// The watch goes before its descriptor is closed, so it never watches a reused number.
WorkerWake::~WorkerWake()
{
    watch_.reset();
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
    watch_->setArmed(enabled);
}
