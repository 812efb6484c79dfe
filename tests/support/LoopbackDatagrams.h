// Qt-free datagram helpers for tests that talk over 127.0.0.1 (and nowhere else).
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include "net/Datagram.h"
#include "support/LoopbackSockets.h"

namespace testing_support {

// A non-blocking datagram socket bound to 127.0.0.1 on a port of the system's choice.
inline Socket udpPeer()
{
    Socket s = CreateDatagramSocket();
    sockaddr_in address = loopbackAddress(0);
    if (bind(s.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        s.close();
    return s;
}

inline bool sendDatagramTo(const Socket &s, int port, std::string_view bytes)
{
    return SendDatagram(s, bytes, loopbackAddress(port));
}

// One waiting datagram (cut to 64 KiB) and its sender's port; false when none is waiting.
inline bool takeDatagram(const Socket &s, std::string &out, int *fromPort = nullptr)
{
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        recvfrom(s.fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &length);
    if (n < 0)
        return false;
    out.assign(buffer, size_t(n));
    if (fromPort)
        *fromPort = ntohs(from.sin_port);
    return true;
}

}  // namespace testing_support
