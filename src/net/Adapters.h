// The computer's network adapters as the IP information dialog shows them. UI thread.
#pragma once

#include <map>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

struct AdapterInfo {
    std::string description;        // the interface name, e.g. "eth0"
    std::string address;            // its first IPv4 address, dotted
    std::string mask;               // that address's mask, dotted; "" when the system gives none
    std::string gateway;            // the interface's default gateway, dotted; "" when it has none
    std::vector<std::string> ipv6;  // its IPv6 addresses with their prefix length, "fe80::1%eth0/64"
};

// One entry per interface that has an IPv4 address, in the system's order, then the interfaces
// that have only IPv6 addresses (their IPv4 fields empty). False when the interfaces cannot be
// read or none has an address of either family.
bool LoadAdapters(std::vector<AdapterInfo> &adapters);

// The number of leading one bits of an IPv6 mask, as written after the slash of a prefix.
int Ipv6PrefixLength(const in6_addr &mask);

// Every IPv4 address of every interface, in the system's order (an interface may have several).
std::vector<std::string> InterfaceIPv4Addresses();
// Every IPv6 address of every interface as a host entry takes it: "::1", "fe80::1%eth0" (a
// link-local one with its adapter), in the system's order.
std::vector<std::string> InterfaceIPv6Addresses();

// Default gateways by interface from the text of /proc/net/route: the usable (up, via a
// gateway) default routes, the lowest metric winning, the earlier line on a tie. Lines that do
// not parse are skipped; at most the first few thousand lines are looked at. Pure.
std::map<std::string, std::string> ParseDefaultGateways(std::string_view routeText);
