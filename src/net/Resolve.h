// Host names to addresses, for the client page's server field. A lookup may wait for the
// network's name servers, so the page runs it on a worker thread and bounds its own wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/NetAddress.h"

// The addresses of `name` in the resolver's order (getaddrinfo's, which puts the preferred
// family first), each once, with `port`; for a stream socket when `stream`, else for datagrams.
// Empty when the name does not resolve. May wait for the resolver; any thread.
std::vector<NetAddress> ResolveHost(const std::string &name, uint16_t port, bool stream);

// Runs ResolveHost on a worker thread of its own and hands the result to `done` on that thread.
// The caller bounds its own wait: a lookup that is given up on still ends by itself, and its
// result goes to `done` all the same. At most kMaxLookups run at once; beyond that nothing
// starts and the answer is false.
inline constexpr int kMaxLookups = 8;
bool ResolveHostAsync(std::string name, uint16_t port, bool stream, std::function<void(std::vector<NetAddress>)> done);
