/*
 * Writes an IPv4 peer straight from its struct, while a socket's peer goes through NetAddress,
 * which brackets IPv6 and shows mapped addresses as IPv4.
 */
#include "net/PeerText.h"

#include "net/NetAddress.h"

#include <arpa/inet.h>
#include <sys/socket.h>

std::string AddressText(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text))
        return "0.0.0.0";
    return text;
}

std::string PeerText(const sockaddr_in &peer)
{
    return AddressText(peer.sin_addr) + ":" + std::to_string(ntohs(peer.sin_port));
}

std::string PeerTextOfSocket(int fd)
{
    // Large enough for either family, since getpeername cuts an address that does not fit.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return "0.0.0.0:0";
    const NetAddress address = NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&peer), length);
    return address.empty() ? "0.0.0.0:0" : address.peerText();
}
