#include "net/ReaderThread.h"

#include <cerrno>
#include <poll.h>
#include <system_error>

bool ReaderThread::start(int fd, Read read, bool paused)
{
    stop();
    wake_ = EventFd();
    if (!wake_.isValid())
        return false;
    fd_ = fd;
    read_ = std::move(read);
    stop_ = false;
    paused_ = paused;
    held_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void ReaderThread::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    wake_.signal();
    thread_.join();
    wake_.close();
    read_ = nullptr;
}

void ReaderThread::setPaused(bool paused)
{
    std::unique_lock lock(lock_);
    paused_ = paused;
    if (!paused)
        held_ = false;
    if (thread_.joinable())
        wake_.signal();
    // A read is one bounded batch, and it never waits for the window thread.
    idle_.wait(lock, [this] { return !reading_; });
}

void ReaderThread::resume()
{
    {
        std::lock_guard lock(lock_);
        held_ = false;
    }
    if (thread_.joinable())
        wake_.signal();
}

void ReaderThread::holdUntilResumed()
{
    std::lock_guard lock(lock_);
    held_ = true;
}

void ReaderThread::run()
{
    bool leftover = false;
    for (;;) {
        bool reading = false;
        {
            std::lock_guard lock(lock_);
            if (stop_)
                return;
            reading = !paused_ && !held_;
        }
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, reading ? 2 : 1, reading && leftover ? 0 : -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            wake_.clear();
        if (!reading || (fds[1].revents == 0 && !leftover))
            continue;
        {
            std::lock_guard lock(lock_);
            if (stop_ || paused_ || held_)
                continue;
            reading_ = true;
        }
        leftover = read_();
        {
            std::lock_guard lock(lock_);
            reading_ = false;
        }
        idle_.notify_all();
    }
}
