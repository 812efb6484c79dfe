// Datagram sockets as the UDP server and the client page use them: one datagram per read, never
// cut short silently, and one datagram per send, taken whole or not at all. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string_view>

#include "net/Socket.h"

// The largest payload an IPv4 datagram can carry (65,535 less the IP and UDP headers): a buffer
// of this size takes every datagram whole.
constexpr size_t kMaxDatagramPayload = 65507;

// The receive buffer the pages ask for, so that a burst is held while the window thread catches up
// (tcpdump asks for 2 MiB; the kernel doubles the figure for its own overhead).
constexpr int kDatagramReceiveBuffer = 8 << 20;

// The result of one non-blocking read of a datagram socket.
enum class DatagramRead {
    Received,  // one whole datagram of at most the buffer's size, with its source
    Failed,    // the receive failed (a datagram longer than the buffer fails this way and is gone)
    Nothing,   // nothing is waiting
};

// Reads one datagram into `buffer` (at most `size` bytes) with its source. A datagram longer than
// `size` fails and is gone: the length is asked for with MSG_TRUNC, so a longer one is noticed
// instead of being cut silently.
DatagramRead ReadDatagram(const Socket &socket, uint8_t *buffer, size_t size, size_t &length,
                          sockaddr_in &source);

// Sends `bytes` as one datagram to `to`; true only when the socket took it whole.
bool SendDatagram(const Socket &socket, std::string_view bytes, const sockaddr_in &to);

// "a.b.c.d:port" as a socket address: the part before the first ':' and the number after it.
std::optional<sockaddr_in> ParsePeerText(std::string_view text);

// A new non-blocking IPv4 datagram socket (close-on-exec); invalid when the system refuses one.
Socket CreateDatagramSocket();

// Asks for a receive buffer of `bytes`: SO_RCVBUFFORCE where the process may (CAP_NET_ADMIN),
// otherwise SO_RCVBUF, which the kernel caps at net.core.rmem_max. Returns the size the socket
// then reports (the kernel's doubled figure), or 0 when it cannot be read.
int RaiseReceiveBuffer(const Socket &socket, int bytes);
