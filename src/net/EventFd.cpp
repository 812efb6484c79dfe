#include "net/EventFd.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

EventFd::EventFd(bool open) : fd_(open ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1) {}

void EventFd::signal() const
{
    if (!isValid())
        return;
    const uint64_t one = 1;
    // Only EINTR can make it fail here: the counter cannot overflow at one per signal.
    while (::write(fd_.fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventFd::clear() const
{
    if (!isValid())
        return;
    uint64_t count = 0;
    while (::read(fd_.fd(), &count, sizeof count) > 0) {
    }
}
