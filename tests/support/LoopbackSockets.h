// Qt-free socket helpers for tests that talk over 127.0.0.1 (and nowhere else).
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>

#include "net/Socket.h"

namespace testing_support {

inline sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The local port a socket is bound to, 0 when it has none.
inline int localPort(const Socket &socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that nobody used a moment ago. It comes from below the kernel's ephemeral
// range (32768 and up), so that the many connects of tests running side by side, which take
// their local ports from that range, cannot take it between this probe and the caller's bind.
// Each process starts at a place of its own in the range, and a port that is taken is passed.
inline int freePort()
{
    constexpr int kFirst = 10000;
    constexpr int kCount = 20000;
    static std::atomic<unsigned> next{unsigned(getpid()) * 7919u + unsigned(time(nullptr))};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = kFirst + int(next.fetch_add(1) % kCount);
        Socket probe = Socket::createTcp();
        sockaddr_in address = loopbackAddress(port);
        if (bind(probe.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return port;
    }
    Socket probe = Socket::createTcp();
    sockaddr_in address = loopbackAddress(0);
    if (bind(probe.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 0;
    return localPort(probe);
}

// A port on 127.0.0.1 held for as long as the object lives: a socket stays bound to it with
// SO_REUSEADDR and never listens. A server that sets SO_REUSEADDR too (ours do) can still bind
// and listen on it, also again after a stop, while no other process's bind to port 0 and no
// outgoing connection's local port can take it meanwhile. A port that was only free a moment
// ago (freePort) is lost now and then on a busy machine, where parallel suites fill the
// ephemeral range with loopback connections. port() is 0 when no port could be had.
class ReservedPort {
public:
    ReservedPort() : holder_(Socket::createTcp())
    {
        int on = 1;
        sockaddr_in address = loopbackAddress(0);
        if (holder_.isValid() && setsockopt(holder_.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(holder_.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            port_ = localPort(holder_);
    }
    int port() const { return port_; }

private:
    Socket holder_;
    int port_ = 0;
};

// Another socket listening on 127.0.0.1:port, beside a ReservedPort; invalid when it cannot.
// It sets SO_REUSEADDR as our servers do, so a server's failing bind shows that its own reuse
// does not let it take a port another socket listens on.
inline Socket listenerOn(int port)
{
    Socket listener = Socket::createTcp();
    int on = 1;
    sockaddr_in address = loopbackAddress(port);
    if (!listener.isValid() || setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener.fd(), 4) != 0)
        listener.close();
    return listener;
}

// A blocking client connected to 127.0.0.1:port, with a small receive buffer when asked (a
// slow reader); invalid when the connect fails.
inline Socket connectClient(int port, int receiveBuffer = 0)
{
    Socket client = Socket::createTcp();
    if (receiveBuffer > 0)
        setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = loopbackAddress(port);
    if (connect(client.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        client.close();
    return client;
}

// Makes the next close a reset instead of an orderly close.
inline void resetOnClose(Socket &socket)
{
    linger abort{1, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// A connected loopback TCP pair; `server` is the accepted end. Both invalid when set-up failed.
struct LoopbackPair {
    Socket client, server;
};

inline LoopbackPair connectLoopback()
{
    Socket listener = Socket::createTcp();
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    LoopbackPair pair;
    if (bind(listener.fd(), raw, sizeof address) != 0 || listen(listener.fd(), 1) != 0 ||
        getsockname(listener.fd(), raw, &length) != 0)
        return pair;
    pair.client = Socket::createTcp();
    if (connect(pair.client.fd(), raw, sizeof address) != 0)
        return pair;
    pair.server = Socket(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    return pair;
}

// Reads from a blocking socket until `count` bytes came, the peer closed, or 3 s passed.
inline std::string readBytes(const Socket &s, size_t count)
{
    std::string got;
    for (int i = 0; i < 300 && got.size() < count; ++i) {
        pollfd p{s.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) != 1)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// How a page or the command line names this socket's end of a loopback connection.
inline std::string peerText(const Socket &s)
{
    return "127.0.0.1:" + std::to_string(localPort(s));
}

}  // namespace testing_support
