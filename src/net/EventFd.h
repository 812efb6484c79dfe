// A wake-up between threads on one descriptor (an eventfd): any thread signals, the waiting
// side polls the descriptor and clears it. Signals that come before the clear fold into one.
// The descriptor is owned and closed like a socket's; an invalid one ignores every call.
#pragma once

#include "net/Socket.h"

class EventFd {
public:
    EventFd() : EventFd(true) {}  // non-blocking, close-on-exec; invalid when the system refuses one
    // Without a descriptor until one is moved in, when `open` is false (an owner that needs its
    // wake-up only while it runs something).
    explicit EventFd(bool open);
    EventFd(EventFd &&) noexcept = default;
    EventFd &operator=(EventFd &&) noexcept = default;

    bool isValid() const { return fd_.isValid(); }
    int fd() const { return fd_.fd(); }
    void signal() const;  // any thread
    void clear() const;   // the waiting side: readable no more until the next signal
    void close() { fd_.close(); }

private:
    Socket fd_;
};
