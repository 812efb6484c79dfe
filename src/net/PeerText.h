// How remote ends are written in logs, displays and lists: dotted IPv4 address, ":" and the
// port in decimal, e.g. 192.168.1.20:3341. Any thread.
#pragma once

#include <netinet/in.h>
#include <string>

// Dotted text of an IPv4 address, e.g. "127.0.0.1".
std::string AddressText(const in_addr &address);

std::string PeerText(const sockaddr_in &peer);

// The remote end of a connected socket, read now, as NetAddress::peerText writes it (an IPv6
// peer as "[::1]:7000"); "0.0.0.0:0" when it cannot be read (the connection is gone, the
// descriptor is not a connected IP socket).
std::string PeerTextOfSocket(int fd);
