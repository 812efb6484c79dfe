#include "net/Datagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <string>
#include <sys/socket.h>

namespace {
// Bounds the retries of a call interrupted by a signal.
constexpr int kMaxAttempts = 16;

// A full send buffer is a failure, not a wait: EAGAIN returns false and the datagram is not sent.
bool sendWhole(const Socket &socket, std::string_view bytes, const sockaddr *to, socklen_t length)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const ssize_t n = ::sendto(socket.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to, length);
        // An empty payload is a valid datagram: sendto returns 0, which equals the size, and the
        // result is true.
        if (n >= 0)
            return size_t(n) == bytes.size();
        if (errno != EINTR)
            return false;
    }
    return false;
}

// Join and leave build the same request, so a leave needs the group and adapter its join was
// given.
bool setMembership(const Socket &socket, const NetAddress &group, unsigned adapter, bool join)
{
    if (!socket.isValid() || !group.isMulticast())
        return false;
    if (group.isIpv4()) {
        // ip_mreqn names the adapter by index, so no local address has to be looked up; index 0
        // leaves the choice to the routes.
        ip_mreqn request{};
        request.imr_multiaddr = group.ipv4().sin_addr;
        request.imr_ifindex = int(adapter);
        return ::setsockopt(socket.fd(), IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                            sizeof request) == 0;
    }
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.ipv6().sin6_addr;
    // An explicit adapter wins over the scope in the address. With adapter 0, "ff02::1%lo" still
    // joins on lo through its scope.
    request.ipv6mr_interface = adapter != 0 ? adapter : group.ipv6().sin6_scope_id;
    return ::setsockopt(socket.fd(), IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                        sizeof request) == 0;
}
}  // namespace

// Read as an address of either family, so that an IPv4 sender to a socket bound to "::" (which
// the system reports IPv4-mapped, in a longer address) still comes out as its IPv4 address.
DatagramRead ReadDatagram(const Socket &socket, uint8_t *buffer, size_t size, size_t &length, sockaddr_in &source)
{
    NetAddress from;
    const DatagramRead read = ReadDatagram(socket, buffer, size, length, from);
    source = from.isIpv4() ? from.ipv4() : sockaddr_in{};
    return read;
}

DatagramRead ReadDatagram(const Socket &socket, uint8_t *buffer, size_t size, size_t &length, NetAddress &source)
{
    // Both results are reset first, so any outcome but Received leaves the length at 0.
    length = 0;
    source = NetAddress();
    if (!socket.isValid())
        return DatagramRead::Nothing;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        sockaddr_storage from{};
        // recvfrom overwrites this with the length of the address it stored, so each attempt
        // starts again from the full size.
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket.fd(), buffer, size, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        // Zero is an empty datagram, received with length 0; it does not mean end of stream as it
        // would on TCP.
        if (n >= 0) {
            // Set before the size test, so a datagram that is too long still names its sender.
            // With a 1024-byte buffer a 1500-byte datagram gives n = 1500 and returns Failed with
            // length 0.
            source = NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&from), fromLength);
            if (size_t(n) > size)
                return DatagramRead::Failed;
            length = size_t(n);
            return DatagramRead::Received;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? DatagramRead::Nothing : DatagramRead::Failed;
    }
    // Each attempt was interrupted, so no datagram was taken and a later call can still read it.
    return DatagramRead::Nothing;
}

DatagramBatch::DatagramBatch()
    : buffers_(new uint8_t[kCount * kMaxDatagramPayload]),
      headers_(kCount),
      vectors_(kCount),
      sources_(kCount)
{
}

DatagramRead DatagramBatch::fill(const Socket &socket)
{
    if (!empty())
        return DatagramRead::Received;
    count_ = next_ = 0;
    if (!socket.isValid())
        return DatagramRead::Nothing;
    for (size_t i = 0; i < kCount; ++i) {
        vectors_[i] = {buffers_.get() + i * kMaxDatagramPayload, kMaxDatagramPayload};
        headers_[i] = {};
        headers_[i].msg_hdr.msg_name = &sources_[i];
        headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int n = ::recvmmsg(socket.fd(), headers_.data(), unsigned(kCount), MSG_DONTWAIT, nullptr);
        if (n > 0) {
            count_ = size_t(n);
            return DatagramRead::Received;
        }
        if (n == 0)
            return DatagramRead::Nothing;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? DatagramRead::Nothing : DatagramRead::Failed;
    }
    return DatagramRead::Nothing;
}

std::string_view DatagramBatch::nextSourceKey() const
{
    return {reinterpret_cast<const char *>(&sources_[next_]), headers_[next_].msg_hdr.msg_namelen};
}

NetAddress DatagramBatch::nextSource() const
{
    return NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&sources_[next_]),
                                    headers_[next_].msg_hdr.msg_namelen);
}

std::string_view DatagramBatch::take(bool &whole)
{
    const mmsghdr &h = headers_[next_];
    whole = (h.msg_hdr.msg_flags & MSG_TRUNC) == 0;
    const std::string_view bytes(reinterpret_cast<const char *>(buffers_.get() + next_ * kMaxDatagramPayload),
                                 whole ? h.msg_len : 0);
    ++next_;
    return bytes;
}

DatagramSendBatch::DatagramSendBatch() : headers_(kCount), vectors_(kCount), addresses_(kCount), taken_(kCount, false)
{
}

void DatagramSendBatch::add(std::string_view bytes, const NetAddress &to)
{
    const size_t i = count_++;
    std::memcpy(&addresses_[i], to.get(), to.length());
    vectors_[i] = {const_cast<char *>(bytes.data()), bytes.size()};
    headers_[i] = {};
    headers_[i].msg_hdr.msg_name = &addresses_[i];
    headers_[i].msg_hdr.msg_namelen = to.length();
    headers_[i].msg_hdr.msg_iov = &vectors_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
    taken_[i] = false;
}

std::string_view DatagramSendBatch::bytes(size_t i) const
{
    return {static_cast<const char *>(vectors_[i].iov_base), vectors_[i].iov_len};
}

void DatagramSendBatch::send(const Socket &socket)
{
    size_t next = 0;
    int interrupted = 0;
    while (next < count_ && socket.isValid()) {
        const int n =
            ::sendmmsg(socket.fd(), headers_.data() + next, unsigned(count_ - next), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            for (size_t i = next; i < next + size_t(n); ++i)
                taken_[i] = headers_[i].msg_len == vectors_[i].iov_len;
            next += size_t(n);
        } else if (n < 0 && errno == EINTR && ++interrupted < kMaxAttempts) {
            continue;
        } else {
            ++next;  // refused, as one sendto would be; the next may still go
        }
    }
}

bool SendDatagram(const Socket &socket, std::string_view bytes, const NetAddress &to)
{
    if (!socket.isValid() || to.empty())
        return false;
    return sendWhole(socket, bytes, to.get(), to.length());
}

// Follows the rules of sendWhole: only EINTR is retried, and a partial count is a failure.
bool SendDatagram(const Socket &socket, std::string_view bytes, const sockaddr_in &to)
{
    if (!socket.isValid())
        return false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const ssize_t n = ::sendto(socket.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n >= 0)
            return size_t(n) == bytes.size();
        if (errno != EINTR)
            return false;
    }
    return false;
}

std::optional<sockaddr_in> ParsePeerText(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // inet_pton needs a closing zero byte, which a string_view does not promise, hence the copy.
    // It takes dotted numbers only, so a host name is refused.
    const std::string host(text.substr(0, colon));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    const char *first = text.data() + colon + 1;
    const char *last = text.data() + text.size();
    // Signed and wider than a port, so "-1" and "65536" parse as numbers and are then refused by
    // the range test instead of wrapping.
    int port = -1;
    auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end == first || port < 0 || port > 65535)
        return std::nullopt;
    address.sin_port = htons(uint16_t(port));
    return address;
}

Socket CreateDatagramSocket()
{
    return CreateDatagramSocket(AF_INET);
}

Socket CreateDatagramSocket(int family)
{
    Socket socket = Socket::create(family, SOCK_DGRAM | SOCK_NONBLOCK);
    // Without it a send to a broadcast address fails with EACCES.
    const int on = 1;
    // A socket that cannot get the option is closed, so the caller has only isValid to check. An
    // IPv6 socket goes without the option.
    if (socket.isValid() && family == AF_INET &&
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        socket.close();
    return socket;
}

std::optional<MulticastHost> ParseMulticastHost(std::string_view text, uint16_t port)
{
    // This takes a plain group of either family and an IPv6 group with its scope. An address that
    // parses but is not multicast ends here, without trying the "%" form below.
    if (std::optional<NetAddress> group = NetAddress::ParseHost(text, port)) {
        if (!group->isMulticast())
            return std::nullopt;
        const unsigned adapter = group->isIpv6() ? group->ipv6().sin6_scope_id : 0;
        return MulticastHost{*group, adapter};
    }
    // An IPv4 address has no scope of its own: the adapter after "%" is ours to read.
    const size_t percent = text.find('%');
    // Text with a colon is not IPv4, so it has had its only chance above.
    if (percent == std::string_view::npos || text.find(':') != std::string_view::npos)
        return std::nullopt;
    const std::optional<NetAddress> group = NetAddress::ParseHost(text.substr(0, percent), port);
    const std::string name(text.substr(percent + 1));
    if (!group || !group->isMulticast() || name.empty() || name.size() >= IF_NAMESIZE)
        return std::nullopt;
    const unsigned adapter = ::if_nametoindex(name.c_str());
    // Zero must not be passed on: in MulticastHost it means the system's choice, so a mistyped
    // adapter would silently become another one.
    if (adapter == 0)
        return std::nullopt;
    return MulticastHost{*group, adapter};
}

bool JoinMulticastGroup(const Socket &socket, const NetAddress &group, unsigned adapter)
{
    return setMembership(socket, group, adapter, true);
}

bool LeaveMulticastGroup(const Socket &socket, const NetAddress &group, unsigned adapter)
{
    return setMembership(socket, group, adapter, false);
}

// The family must be that of the socket, since it selects the option level. IPv6 takes the bare
// index, IPv4 an ip_mreqn with only the index set; index 0 goes back to the system's choice.
bool SetMulticastAdapter(const Socket &socket, int family, unsigned adapter)
{
    if (!socket.isValid())
        return false;
    if (family == AF_INET6) {
        const int index = int(adapter);
        return ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0;
    }
    ip_mreqn request{};
    request.imr_ifindex = int(adapter);
    return ::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
}

bool SetMulticastHops(const Socket &socket, int family, int hops)
{
    // The kernel would take -1 as a request for its default, so negative values are stopped here.
    // Zero is allowed and keeps the datagrams on this host.
    if (!socket.isValid() || hops < 0 || hops > 255)
        return false;
    if (family == AF_INET6)
        return ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) == 0;
    return ::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0;
}

int RaiseReceiveBuffer(const Socket &socket, int bytes)
{
    if (!socket.isValid())
        return 0;
    // Without the privilege the forced form fails and the ordinary one is tried. Its result is not
    // tested, because the size read back below shows what was granted.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    // On Linux a request for 8,388,608 bytes granted in full reads back as 16,777,216, so compare
    // it with twice the request.
    return size;
}
