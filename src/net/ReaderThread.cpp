#include "net/ReaderThread.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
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
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "reader");  // for profiles and traces
            run();
        });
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
    int wait = -1;
    for (;;) {
        bool reading = false;
        {
            std::lock_guard lock(lock_);
            if (stop_)
                return;
            reading = !paused_ && !held_;
        }
        // With work left, the flags above are all a wake-up could say: no poll before the read.
        if (!reading || wait != 0) {
            pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
            const int ready = ::poll(fds, reading ? 2 : 1, reading ? wait : -1);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                wake_.clear();
            if (!reading || (ready != 0 && fds[1].revents == 0))
                continue;
        }
        {
            std::lock_guard lock(lock_);
            if (stop_ || paused_ || held_)
                continue;
            reading_ = true;
        }
        wait = read_();
        {
            std::lock_guard lock(lock_);
            reading_ = false;
        }
        idle_.notify_all();
    }
}
