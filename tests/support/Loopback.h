// Small helpers for tests that talk to the program over 127.0.0.1 and wait on its event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Socket.h"
#include "support/LoopbackSockets.h"

namespace testing_support {

// Runs the event loop until pred holds or timeoutMs passes; returns pred's last answer.
inline bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Lets the event loop run for ms (for "nothing else happens" checks).
inline void pump(int ms)
{
    waitFor([] { return false; }, ms);
}

// A connected client socket, non-blocking after the connect. Invalid on failure.
inline Socket connectTo(int port)
{
    Socket s = connectClient(port);
    if (s.isValid())
        s.setNonBlocking();
    return s;
}

inline bool sendAll(const Socket &s, std::string_view bytes, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!bytes.empty()) {
        const ssize_t n = s.send(bytes);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Appends whatever is waiting on s to out; false once the peer has closed.
inline bool readAvailable(const Socket &s, std::string &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
    }
}

// Reads until out holds at least `size` bytes, running the event loop meanwhile.
inline bool readAtLeast(const Socket &s, std::string &out, size_t size, int timeoutMs = 5000)
{
    return waitFor(
        [&] {
            readAvailable(s, out);
            return out.size() >= size;
        },
        timeoutMs);
}

// Whether the peer has closed s (EOF or reset), running the event loop meanwhile.
inline bool waitClosed(const Socket &s, int timeoutMs = 5000)
{
    std::string sink;
    return waitFor([&] { return !readAvailable(s, sink); }, timeoutMs);
}

// Closes with a reset instead of an orderly close.
inline void resetClose(Socket &s)
{
    resetOnClose(s);
    s.close();
}

}  // namespace testing_support
