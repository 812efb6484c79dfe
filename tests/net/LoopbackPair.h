// A connected loopback TCP pair for the socket tests.
#pragma once

#include "net/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

struct LoopbackPair {
    Socket client, server;  // `server` is the accepted end; both invalid when set-up failed
};

inline LoopbackPair connectLoopback()
{
    Socket listener = Socket::createTcp();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    LoopbackPair pair;
    if (bind(listener.fd(), raw, sizeof address) != 0 || listen(listener.fd(), 1) != 0
        || getsockname(listener.fd(), raw, &length) != 0)
        return pair;
    pair.client = Socket::createTcp();
    if (connect(pair.client.fd(), raw, sizeof address) != 0)
        return pair;
    pair.server = Socket(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    return pair;
}
