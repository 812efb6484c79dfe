// Loopback addresses of either family, for the tests of the dual-stack engines and pages.
#pragma once

#include <sys/socket.h>

#include "net/NetAddress.h"
#include "net/Socket.h"

namespace testing_support {

// 127.0.0.1 or ::1 with `port`.
inline NetAddress loopback(int family, int port)
{
    return *NetAddress::ParseHost(family == AF_INET6 ? "::1" : "127.0.0.1", uint16_t(port));
}

// Where `s` is bound; empty when the system cannot say.
inline NetAddress localAddress(const Socket &s)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&address), length);
}

}  // namespace testing_support
