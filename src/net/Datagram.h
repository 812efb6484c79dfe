// Datagram sockets as the UDP server and the client page use them: one datagram per read, never
// cut short silently, and one datagram per send, taken whole or not at all. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "net/NetAddress.h"
#include "net/Socket.h"

// The largest payload an IPv4 datagram can carry (65,535 less the IP and UDP headers): a buffer
// of this size takes every datagram whole.
constexpr size_t kMaxDatagramPayload = 65507;

// The receive buffer the pages ask for, so that a burst is held while the window thread catches up
// (tcpdump asks for 2 MiB; the kernel doubles the figure for its own overhead).
constexpr int kDatagramReceiveBuffer = 32 << 20;

// The result of one non-blocking read of a datagram socket.
enum class DatagramRead {
    Received,  // one whole datagram of at most the buffer's size, with its source
    Failed,    // the receive failed (a datagram longer than the buffer fails this way and is gone)
    Nothing,   // nothing is waiting
};

// Reads one datagram into `buffer` (at most `size` bytes) with its source. A datagram longer than
// `size` fails and is gone: the length is asked for with MSG_TRUNC, so a longer one is noticed
// instead of being cut silently. An IPv4 sender to a socket on "::" comes as IPv4; the source of
// an IPv6 sender is all zero here (the NetAddress form below gives it).
DatagramRead ReadDatagram(const Socket &socket, uint8_t *buffer, size_t size, size_t &length, sockaddr_in &source);

// The same for a socket of either family; an IPv4 sender to a socket bound to "::" comes as IPv4.
DatagramRead ReadDatagram(const Socket &socket, uint8_t *buffer, size_t size, size_t &length, NetAddress &source);

// Datagrams read many at a time (recvmmsg), each whole with its source, for a reader that
// takes them in order: the batch keeps those not taken yet.
class DatagramBatch {
public:
    static constexpr size_t kCount = 64;
    DatagramBatch();
    DatagramBatch(const DatagramBatch &) = delete;
    DatagramBatch &operator=(const DatagramBatch &) = delete;

    // Reads up to kCount datagrams when none is left untaken. Received when at least one is
    // waiting in the batch; Failed when the receive failed before any (as ReadDatagram).
    DatagramRead fill(const Socket &socket);
    bool empty() const { return next_ == count_; }
    // The next datagram's source: raw (the key of a cache of senders) and as an address (an IPv4
    // sender to a socket on "::" as IPv4).
    std::string_view nextSourceKey() const;
    NetAddress nextSource() const;
    // The next datagram, taken: its bytes, valid until the next fill. False in `whole` when it
    // was longer than a buffer: it fails and is gone, as ReadDatagram's does.
    std::string_view take(bool &whole);
    // How many the last fill read: fewer than kCount when it emptied the socket.
    size_t size() const { return count_; }

private:
    // kCount buffers of the largest datagram, left unwritten: only the pages datagrams reach are
    // ever backed by memory (a vector would write, and so keep, all 4 MiB).
    std::unique_ptr<uint8_t[]> buffers_;
    std::vector<struct mmsghdr> headers_;
    std::vector<struct iovec> vectors_;
    std::vector<sockaddr_storage> sources_;
    size_t count_ = 0, next_ = 0;
};

// Datagrams sent many at a time (sendmmsg), each to an address of its own, in the order they
// were added, each taken whole or not at all as SendDatagram's: one refused (a full send
// buffer) is not sent again, and those after it are still tried.
class DatagramSendBatch {
public:
    static constexpr size_t kCount = DatagramBatch::kCount;
    DatagramSendBatch();
    DatagramSendBatch(const DatagramSendBatch &) = delete;
    DatagramSendBatch &operator=(const DatagramSendBatch &) = delete;

    // `bytes` must stay valid until send(); the address is copied. Only while !full().
    void add(std::string_view bytes, const NetAddress &to);
    bool full() const { return count_ == kCount; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    std::string_view bytes(size_t i) const;
    // Sends every one added, in order; taken(i) then says which the socket took whole.
    void send(const Socket &socket);
    bool taken(size_t i) const { return taken_[i]; }
    void clear() { count_ = 0; }

private:
    std::vector<struct mmsghdr> headers_;
    std::vector<struct iovec> vectors_;
    std::vector<sockaddr_storage> addresses_;
    std::vector<bool> taken_;
    size_t count_ = 0;
};

// Sends `bytes` as one datagram to `to`; true only when the socket took it whole.
bool SendDatagram(const Socket &socket, std::string_view bytes, const sockaddr_in &to);
// The same to an address of either family. A socket bound to "::" (IPv6, IPV6_V6ONLY off) takes
// an IPv4 address too, so it answers its IPv4 peers.
bool SendDatagram(const Socket &socket, std::string_view bytes, const NetAddress &to);

// "a.b.c.d:port" as a socket address: the part before the first ':' and the number after it.
std::optional<sockaddr_in> ParsePeerText(std::string_view text);

// A new non-blocking IPv4 datagram socket (close-on-exec) that may send to a broadcast address;
// invalid when the system refuses one.
Socket CreateDatagramSocket();
// The same for `family` (AF_INET or AF_INET6; an IPv6 one also takes IPv4, see Socket::create).
Socket CreateDatagramSocket(int family);

// A multicast group as a host entry names it: "239.1.2.3" or "ff15::1" (the adapter the system's
// routes choose), or with the adapter after "%": "239.1.2.3%eth0", "ff02::1%lo", "[ff02::1%2]".
struct MulticastHost {
    NetAddress group;
    unsigned adapter = 0;  // interface index; 0 for the system's choice
};
// Nothing when the text is not a multicast address (or names no such adapter).
std::optional<MulticastHost> ParseMulticastHost(std::string_view text, uint16_t port = 0);

// Joins the multicast group `group` on the adapter with index `adapter` (0: the one the system's
// routes choose): IP_ADD_MEMBERSHIP or IPV6_JOIN_GROUP by the group's family. For an IPv6 group
// with a scope ("ff02::1%lo") the scope is the adapter unless `adapter` is given.
bool JoinMulticastGroup(const Socket &socket, const NetAddress &group, unsigned adapter = 0);
// Leaves it again (IP_DROP_MEMBERSHIP, IPV6_LEAVE_GROUP); closing the socket leaves it too.
bool LeaveMulticastGroup(const Socket &socket, const NetAddress &group, unsigned adapter = 0);
// The adapter (interface index) the socket's multicast datagrams leave from.
bool SetMulticastAdapter(const Socket &socket, int family, unsigned adapter);
// The TTL (IPv4) or hop limit (IPv6) of the socket's multicast datagrams, 0..255.
bool SetMulticastHops(const Socket &socket, int family, int hops);

// Asks for a receive buffer of `bytes`: SO_RCVBUFFORCE where the process may (CAP_NET_ADMIN),
// otherwise SO_RCVBUF, which the kernel caps at net.core.rmem_max. Returns the size the socket
// then reports (the kernel's doubled figure), or 0 when it cannot be read.
int RaiseReceiveBuffer(const Socket &socket, int bytes);
