#include "net/ReaderThread.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <system_error>

bool ReaderThread::start(int fd, Read read, bool paused)
{
    stop();
    wake_ = EventFd();
    if (!wake_.isValid())
        return false;
    // While reading, the thread waits in epoll for both: unlike poll, it does not register with
    // both descriptors again before every wait and leave them after, which a flood of small
    // batches pays for on every one.
    ready_ = Socket(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event wake{EPOLLIN, {.u32 = 0}};
    epoll_event socket{EPOLLIN, {.u32 = 1}};
    if (!ready_.isValid() || ::epoll_ctl(ready_.fd(), EPOLL_CTL_ADD, wake_.fd(), &wake) != 0 ||
        ::epoll_ctl(ready_.fd(), EPOLL_CTL_ADD, fd, &socket) != 0) {
        ready_.close();
        return false;
    }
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
    ready_.close();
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
        // With work left, the flags above are all a wake-up could say: no wait before the read.
        if (!reading) {
            // Paused or held: only a wake-up counts, however much the descriptor holds.
            pollfd wake{wake_.fd(), POLLIN, 0};
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR)
                return;
            wake_.clear();
            continue;
        }
        if (wait != 0) {
            epoll_event events[2];
            const int ready = ::epoll_wait(ready_.fd(), events, 2, wait);
            if (ready < 0 && errno != EINTR)
                return;
            bool readable = ready == 0;  // a timeout reads all the same
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u32 == 0)
                    wake_.clear();
                else
                    readable = true;
            }
            if (!readable)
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
