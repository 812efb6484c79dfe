/*
 * Looks host names up through getaddrinfo, either on the calling thread or on a detached worker
 * that hands over the result. An atomic count, shared by all callers, bounds the workers.
 */
#include "net/Resolve.h"

#include <algorithm>
#include <atomic>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <system_error>
#include <utility>

namespace {
std::atomic<int> running{0};
}  // namespace

std::vector<NetAddress> ResolveHost(const std::string &name, uint16_t port, bool stream)
{
    std::vector<NetAddress> addresses;
    if (name.empty())
        return addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from repeating each address per type.
    hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo *result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0)
        return addresses;
    for (const addrinfo *ai = result; ai; ai = ai->ai_next) {
        NetAddress address = NetAddress::FromSockaddr(ai->ai_addr, ai->ai_addrlen);
        if (address.empty())
            continue;
        address.setPort(port);
        // Compared after conversion, so an IPv4 address and its mapped form count as one.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(result);
    return addresses;
}

bool ResolveHostAsync(std::string name, uint16_t port, bool stream, std::function<void(std::vector<NetAddress>)> done)
{
    // fetch_add returns the count before this call: with 8 running it gives 8, and the ninth takes
    // its step back.
    if (running.fetch_add(1) >= kMaxLookups) {
        running.fetch_sub(1);
        return false;
    }
    try {
        std::thread([name = std::move(name), port, stream, done = std::move(done)] {
            std::vector<NetAddress> addresses = ResolveHost(name, port, stream);
            // The slot is freed before the callback, so `done` can start another lookup even at
            // the bound.
            running.fetch_sub(1);
            done(std::move(addresses));
        }).detach();
    } catch (const std::system_error &) {
        // No thread started, so nobody else would give the slot back, and `done` is not called.
        running.fetch_sub(1);
        return false;
    }
    return true;
}
