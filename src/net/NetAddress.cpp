/*
 * Turns socket addresses and typed text into one stored form, and that form back into text. Socket
 * results and parsed IPv6 hosts both pass through FromSockaddr, so an IPv4-mapped address becomes
 * plain IPv4 before anything compares or prints it. ParsePeer splits off the port and leaves the
 * host to ParseHost, while peerText builds on hostText. A length of zero marks an empty address,
 * so the port and text methods check the family before they read the storage as either type.
 */
#include "net/NetAddress.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <net/if.h>

namespace {

// A scope id given by number ("%2") or by interface name ("%eth0"); 0 when neither.
uint32_t scopeId(std::string_view scope)
{
    // IF_NAMESIZE counts the terminating zero, so a scope of that length or more cannot name an
    // interface.
    if (scope.empty() || scope.size() >= IF_NAMESIZE)
        return 0;
    uint32_t number = 0;
    auto [end, error] = std::from_chars(scope.data(), scope.data() + scope.size(), number);
    // The digits must fill the whole scope: "2" gives 2, while "2x" stops early and is looked up
    // as an interface name.
    if (error == std::errc() && end == scope.data() + scope.size())
        return number;
    return ::if_nametoindex(std::string(scope).c_str());
}

std::optional<uint16_t> parsePort(std::string_view text)
{
    unsigned port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // "70000" parses but exceeds 65535, "80x" leaves a rest and "-1" is no unsigned number, so all
    // three are refused; "0" passes.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port > 65535)
        return std::nullopt;
    return uint16_t(port);
}

}  // namespace

NetAddress NetAddress::FromIpv4(const sockaddr_in &address)
{
    NetAddress out;
    std::memcpy(&out.storage_, &address, sizeof address);
    // Set here so that the result counts as IPv4 whatever family the caller left in its struct.
    out.storage_.ss_family = AF_INET;
    out.length_ = sizeof address;
    return out;
}

NetAddress NetAddress::FromSockaddr(const sockaddr *address, socklen_t length)
{
    NetAddress out;
    if (!address)
        return out;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return FromIpv4(v4);
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = v6.sin6_port;
            // A mapped address is ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then the IPv4
            // address in bytes 12 to 15, already in network order.
            std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
            return FromIpv4(v4);
        }
        std::memcpy(&out.storage_, &v6, sizeof v6);
        out.length_ = sizeof v6;
    }
    return out;
}

std::optional<NetAddress> NetAddress::ParseHost(std::string_view text, uint16_t port)
{
    // Brackets come off whatever they hold, an IPv4 host included, which is why ParsePeer checks
    // the family again afterwards.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > INET6_ADDRSTRLEN + IF_NAMESIZE)
        return std::nullopt;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (text.find(':') == std::string_view::npos) {
        // inet_pton takes only the four dotted decimal parts, never "1" or "0x7f.1".
        if (::inet_pton(AF_INET, std::string(text).c_str(), &v4.sin_addr) != 1)
            return std::nullopt;
        return FromIpv4(v4);
    }
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::string_view host = text;
    const size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        host = text.substr(0, percent);
        v6.sin6_scope_id = scopeId(text.substr(percent + 1));
        // Scope 0 means none was found, so an unknown interface or "%0" refuses the whole text
        // instead of passing as an address without a scope.
        if (v6.sin6_scope_id == 0)
            return std::nullopt;
    }
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &v6.sin6_addr) != 1)
        return std::nullopt;
    return FromSockaddr(reinterpret_cast<const sockaddr *>(&v6), sizeof v6);
}

std::optional<NetAddress> NetAddress::ParsePeer(std::string_view text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::optional<uint16_t> port = parsePort(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    // An IPv6 host carries colons of its own, so it must come in brackets.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (!bracketed && host.find(':') != std::string_view::npos)
        return std::nullopt;
    std::optional<NetAddress> address = ParseHost(host, *port);
    if (address && bracketed && !address->isIpv6())
        return std::nullopt;  // "[1.2.3.4]:5" is nobody's text
    return address;
}

uint16_t NetAddress::port() const
{
    if (isIpv4())
        return ntohs(ipv4().sin_port);
    if (isIpv6())
        return ntohs(ipv6().sin6_port);
    return 0;
}

void NetAddress::setPort(uint16_t port)
{
    // An empty address has no port field and stays empty.
    if (isIpv4())
        reinterpret_cast<sockaddr_in *>(&storage_)->sin_port = htons(port);
    else if (isIpv6())
        reinterpret_cast<sockaddr_in6 *>(&storage_)->sin6_port = htons(port);
}

bool NetAddress::isAny() const
{
    if (isIpv4())
        return ipv4().sin_addr.s_addr == htonl(INADDR_ANY);
    return isIpv6() && IN6_IS_ADDR_UNSPECIFIED(&ipv6().sin6_addr);
}

bool NetAddress::isMulticast() const
{
    if (isIpv4())
        return IN_MULTICAST(ntohl(ipv4().sin_addr.s_addr));
    return isIpv6() && IN6_IS_ADDR_MULTICAST(&ipv6().sin6_addr);
}

std::string NetAddress::hostText() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (isIpv4()) {
        ::inet_ntop(AF_INET, &ipv4().sin_addr, text, sizeof text);
        return text;
    }
    if (!isIpv6())
        return {};
    ::inet_ntop(AF_INET6, &ipv6().sin6_addr, text, sizeof text);
    std::string host = text;
    if (const uint32_t scope = ipv6().sin6_scope_id) {
        char name[IF_NAMESIZE] = {};
        host += '%';
        // An index without a name is written as its number, a form that scopeId reads back too.
        host += ::if_indextoname(scope, name) ? std::string(name) : std::to_string(scope);
    }
    return host;
}

std::string NetAddress::peerText() const
{
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about "[" + string.
    std::string text;
    if (isIpv6()) {
        text.push_back('[');
        text.append(hostText());
        text.push_back(']');
    } else if (isIpv4()) {
        text.append(hostText());
    } else {
        return text;
    }
    text.push_back(':');
    text.append(std::to_string(port()));
    return text;
}

std::string NetAddress::HostPortText(const std::string &host, int port)
{
    std::string text;
    // With port 7000, "::" becomes "[::]:7000"; a host that already opens with a bracket is not
    // wrapped again.
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';  // not empty: it has a colon
    if (ipv6)
        text.push_back('[');
    text.append(host);
    if (ipv6)
        text.push_back(']');
    text.push_back(':');
    text.append(std::to_string(port));
    return text;
}

bool operator==(const NetAddress &a, const NetAddress &b)
{
    // Two empty addresses share AF_UNSPEC, so they pass this test and reach the final return as
    // equal.
    if (a.family() != b.family())
        return false;
    if (a.isIpv4())
        return a.ipv4().sin_port == b.ipv4().sin_port && a.ipv4().sin_addr.s_addr == b.ipv4().sin_addr.s_addr;
    // The scope takes part because the same link-local address on two interfaces can mean two
    // hosts; the flow information is ignored.
    if (a.isIpv6())
        return a.ipv6().sin6_port == b.ipv6().sin6_port && a.ipv6().sin6_scope_id == b.ipv6().sin6_scope_id &&
               std::memcmp(&a.ipv6().sin6_addr, &b.ipv6().sin6_addr, sizeof(in6_addr)) == 0;
    return true;
}
