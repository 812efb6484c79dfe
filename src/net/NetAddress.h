// One address type for IPv4 and IPv6, with the texts users type and the program shows.
// An IPv4 address keeps its dotted text byte for byte ("192.168.1.20:3341"); an IPv6 one is
// written as RFC 5952 text in brackets before the port ("[::1]:7000", "[fe80::1%eth0]:7000"),
// so a peer text always splits at its last colon. An IPv4-mapped IPv6 address (what a socket
// bound to "::" reports for an IPv4 peer) is handled as the IPv4 address it carries.
// Any thread.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

class NetAddress {
public:
    NetAddress() = default;
    // From what a socket call filled in; an IPv4-mapped IPv6 address becomes IPv4. Empty when
    // the family is neither, or the length is short.
    static NetAddress FromSockaddr(const sockaddr *address, socklen_t length);
    static NetAddress FromIpv4(const sockaddr_in &address);

    // A numeric host as typed: "127.0.0.1", "::1", "[::1]", "fe80::1%eth0" (the scope by
    // interface name or number). No name lookups; nothing for anything else.
    static std::optional<NetAddress> ParseHost(std::string_view text, uint16_t port = 0);
    // A peer text as PeerText writes it: "a.b.c.d:port" or "[v6]:port".
    static std::optional<NetAddress> ParsePeer(std::string_view text);

    bool empty() const { return length_ == 0; }
    int family() const { return empty() ? AF_UNSPEC : storage_.ss_family; }
    bool isIpv4() const { return family() == AF_INET; }
    bool isIpv6() const { return family() == AF_INET6; }
    uint16_t port() const;
    void setPort(uint16_t port);
    // 0.0.0.0 or ::.
    bool isAny() const;
    // 224.0.0.0/4 or ff00::/8.
    bool isMulticast() const;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage_); }
    socklen_t length() const { return length_; }
    // The IPv4 form; only for an IPv4 address.
    const sockaddr_in &ipv4() const { return *reinterpret_cast<const sockaddr_in *>(&storage_); }
    const sockaddr_in6 &ipv6() const { return *reinterpret_cast<const sockaddr_in6 *>(&storage_); }

    // The host alone: "127.0.0.1", "::1", "fe80::1%eth0"; "" when empty.
    std::string hostText() const;
    // The host and port as logs and displays show them: "127.0.0.1:7000", "[::1]:7000".
    std::string peerText() const;

    friend bool operator==(const NetAddress &a, const NetAddress &b);

    // A host as typed and a port, written as peers are: "127.0.0.1:7000", "[::]:7000".
    static std::string HostPortText(const std::string &host, int port);

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};
