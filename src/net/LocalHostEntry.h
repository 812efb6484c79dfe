// The local host's IPv4 addresses, taken once at start; the server pages offer them as local
// addresses to listen on.
#pragma once

#include <string>
#include <vector>

struct LocalHost {
    bool nameRead = false;               // false: the host name could not be read
    std::vector<std::string> addresses;  // dotted texts, resolver order first, then the adapters
    std::vector<std::string> ipv6{};     // the adapters' IPv6 addresses ("::1", "fe80::1%eth0"), each once
};

// The host name's IPv4 addresses in resolver order, then those of the adapters that the
// resolver did not give (on Linux the name often resolves to 127.0.1.1 only, while a host with
// several adapters must list all of them). Each address once. Pure.
std::vector<std::string> MergeLocalAddresses(const std::vector<std::string> &resolved,
                                             const std::vector<std::string> &adapters);

// Reads the whole host name and resolves it, then adds the adapters' addresses (also when the
// name cannot be read or resolved); may wait for the resolver. UI thread.
LocalHost LookUpLocalHost();

// The process-wide entry. Set once at start-up before any other thread exists; read-only after.
void SetLocalHostEntry(LocalHost entry);
const LocalHost &GetLocalHostEntry();
