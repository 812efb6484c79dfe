/*
 * Builds the adapter list by joining two sources on the interface name: the addresses getifaddrs
 * reports and the default gateways parsed from the text of /proc/net/route. LoadAdapters walks the
 * address list twice, IPv4 before IPv6, and the second walk adds to the entries the first one
 * made. The two address-list functions use neither routes nor AdapterInfo and take a fresh
 * getifaddrs list of their own. Nothing is kept between calls, and each list obtained is freed
 * before its function returns.
 */
#include "net/Adapters.h"

#include "net/NetAddress.h"
#include "net/PeerText.h"

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// Every line counts towards this limit, the heading and the skipped ones too.
constexpr size_t kMaxRouteLines = 4096;
constexpr size_t kMaxRouteBytes = 1 << 20;
constexpr uint32_t kRouteUp = 0x0001;       // RTF_UP
constexpr uint32_t kRouteGateway = 0x0002;  // RTF_GATEWAY

// The interface name is a view into the parsed line, so a Route must not outlive the route text.
// After a failed parse some fields may already be filled, so the values count only when parseRoute
// returns true.
struct Route {
    std::string_view iface;
    uint32_t destination = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
};

// Splits one line on blanks and tabs into at most `max` fields.
std::vector<std::string_view> splitFields(std::string_view line, size_t max)
{
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (fields.size() < max) {
        // A run of separators counts as one, so no field is ever empty.
        pos = line.find_first_not_of(" \t\r", pos);
        if (pos == std::string_view::npos)
            break;
        size_t end = line.find_first_of(" \t\r", pos);
        fields.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        // After the last field this is npos, and the next search from there finds nothing and ends
        // the loop.
        pos = end;
    }
    return fields;
}

bool parseNumber(std::string_view text, int base, uint32_t &value)
{
    // Ten characters hold the largest 32-bit decimal, 4294967295. A ten-digit number above it
    // passes this test, but from_chars reports it as out of range.
    if (text.empty() || text.size() > 10)
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole field must be digits: "12x" stops from_chars early and fails.
    return error == std::errc() && end == text.data() + text.size();
}

// Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ... (addresses in hex).
bool parseRoute(std::string_view line, Route &route)
{
    std::vector<std::string_view> f = splitFields(line, 8);
    // IFNAMSIZ counts the closing zero byte, so a name as long as that cannot be a real interface.
    // The heading line gets past this test and fails below, as "Destination" is no hex number.
    if (f.size() < 8 || f[0].size() >= IFNAMSIZ)
        return false;
    route.iface = f[0];
    return parseNumber(f[1], 16, route.destination) && parseNumber(f[2], 16, route.gateway) &&
           parseNumber(f[3], 16, route.flags) && parseNumber(f[6], 10, route.metric) &&
           parseNumber(f[7], 16, route.mask);
}

bool isDefaultViaGateway(const Route &route)
{
    // Both must be zero: a zero destination with a longer mask covers only part of the address
    // space. Zero reads the same in either byte order, so nothing is converted.
    return route.destination == 0 && route.mask == 0 && (route.flags & kRouteUp) && (route.flags & kRouteGateway);
}

std::string readRouteFile()
{
    std::string text;
    FILE *file = std::fopen("/proc/net/route", "re");
    // Without the file the text is empty, which leaves the gateways blank but does not make
    // LoadAdapters fail.
    if (!file)
        return text;
    char buffer[4096];
    size_t n = 0;
    // The size is tested before each read, so the text can pass the limit by less than one buffer.
    while (text.size() < kMaxRouteBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Takes null, because getifaddrs may leave an entry's address or mask unset.
const sockaddr_in *asIPv4(const sockaddr *address)
{
    if (!address || address->sa_family != AF_INET)
        return nullptr;
    return reinterpret_cast<const sockaddr_in *>(address);
}

// The pointer goes into the vector and is good only until the next push_back.
AdapterInfo *listed(std::vector<AdapterInfo> &adapters, const char *name)
{
    for (AdapterInfo &adapter : adapters)
        if (adapter.description == name)
            return &adapter;
    return nullptr;
}

// "addr/prefix", the address with its scope as NetAddress writes it.
std::string ipv6Text(const ifaddrs &ifa)
{
    // getifaddrs gives no address length, so the IPv6 size is passed. The caller must have checked
    // the family first.
    const NetAddress address = NetAddress::FromSockaddr(ifa.ifa_addr, sizeof(sockaddr_in6));
    if (!address.isIpv6())
        return {};
    std::string text = address.hostText();
    if (ifa.ifa_netmask && ifa.ifa_netmask->sa_family == AF_INET6) {
        text.push_back('/');
        text.append(
            std::to_string(Ipv6PrefixLength(reinterpret_cast<const sockaddr_in6 *>(ifa.ifa_netmask)->sin6_addr)));
    }
    return text;
}

// The entry must hold an IPv4 address: the asIPv4 result is used here without a null test.
AdapterInfo adapterOf(const ifaddrs &ifa, const std::map<std::string, std::string> &gateways)
{
    AdapterInfo adapter;
    adapter.description = ifa.ifa_name;
    adapter.address = AddressText(asIPv4(ifa.ifa_addr)->sin_addr);
    if (const sockaddr_in *mask = asIPv4(ifa.ifa_netmask))
        adapter.mask = AddressText(mask->sin_addr);
    if (auto it = gateways.find(adapter.description); it != gateways.end())
        adapter.gateway = it->second;
    return adapter;
}

}  // namespace

std::map<std::string, std::string> ParseDefaultGateways(std::string_view routeText)
{
    std::map<std::string, std::string> gateways;
    std::map<std::string, uint32_t> bestMetric;
    size_t pos = 0;
    for (size_t lines = 0; pos < routeText.size() && lines < kMaxRouteLines; ++lines) {
        size_t end = routeText.find('\n', pos);
        std::string_view line = routeText.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? routeText.size() : end + 1;
        Route route;
        if (!parseRoute(line, route) || !isDefaultViaGateway(route))
            continue;
        std::string iface(route.iface);
        // On equal metrics the earlier line stays: metrics 600, 100, 100 for one interface leave
        // the gateway of the second line.
        if (auto it = bestMetric.find(iface); it != bestMetric.end() && it->second <= route.metric)
            continue;
        bestMetric[iface] = route.metric;
        in_addr gateway{};
        gateway.s_addr = route.gateway;  // the kernel prints the address as stored, network order
        gateways[iface] = AddressText(gateway);
    }
    return gateways;
}

bool LoadAdapters(std::vector<AdapterInfo> &adapters)
{
    adapters.clear();
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    const std::map<std::string, std::string> gateways = ParseDefaultGateways(readRouteFile());
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        // The listed test keeps only the first IPv4 address of an interface that has several.
        if (ifa->ifa_name && asIPv4(ifa->ifa_addr) && !listed(adapters, ifa->ifa_name))
            adapters.push_back(adapterOf(*ifa, gateways));
    }
    // This must follow the IPv4 walk: an entry made here first would count as listed there, and
    // its IPv4 fields would stay empty.
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name || !ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET6)
            continue;
        AdapterInfo *adapter = listed(adapters, ifa->ifa_name);
        if (!adapter) {
            adapters.push_back(AdapterInfo{ifa->ifa_name, {}, {}, {}, {}});
            // The pointer is taken after push_back, which may move the entries.
            adapter = &adapters.back();
        }
        if (std::string text = ipv6Text(*ifa); !text.empty())
            adapter->ipv6.push_back(std::move(text));
    }
    ::freeifaddrs(list);
    return !adapters.empty();
}

// For a /60 mask seven FF bytes give 56 and the F0 byte adds 4; the loop then stops, so bits after
// the first zero never count.
int Ipv6PrefixLength(const in6_addr &mask)
{
    int bits = 0;
    for (uint8_t byte : mask.s6_addr) {
        for (int bit = 7; bit >= 0 && (byte >> bit & 1); --bit)
            ++bits;
        if (byte != 0xFF)
            break;
    }
    return bits;
}

// A failed getifaddrs gives an empty list, the same as having no address.
std::vector<std::string> InterfaceIPv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (const sockaddr_in *address = asIPv4(ifa->ifa_addr))
            addresses.push_back(AddressText(address->sin_addr));
    }
    ::freeifaddrs(list);
    return addresses;
}

std::vector<std::string> InterfaceIPv6Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET6)
            continue;
        // Written by hostText alone, without the prefix length that ipv6Text adds.
        const NetAddress address = NetAddress::FromSockaddr(ifa->ifa_addr, sizeof(sockaddr_in6));
        if (address.isIpv6())
            addresses.push_back(address.hostText());
    }
    ::freeifaddrs(list);
    return addresses;
}
