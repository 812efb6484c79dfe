#include "pages/UdpServerEngine.h"

#include <arpa/inet.h>
#include <sys/socket.h>

bool PeerTable::AddPeer(const std::string &peer)
{
    if (!known_.insert(peer).second)
        return false;
    order_.push_back(peer);
    return true;
}

bool PeerTable::RemovePeer(int index)
{
    if (index < 0 || size_t(index) >= order_.size())
        return false;
    known_.erase(order_[size_t(index)]);
    order_.erase(order_.begin() + index);
    return true;
}

UdpListenResult UdpServerEngine::StartListening(const std::string &host, int port)
{
    if (port <= 0 || port >= 65536 || host.empty())
        return UdpListenResult::BadParameters;
    if (socket_.isValid())
        return UdpListenResult::BindFailed;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return UdpListenResult::BindFailed;
    // No SO_REUSEADDR: a port that another socket holds must fail, not be shared with it.
    Socket socket = CreateDatagramSocket();
    if (!socket.isValid()
        || ::bind(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return UdpListenResult::BindFailed;
    // A larger buffer than the default 208 KiB holds a burst while the window thread is busy.
    RaiseReceiveBuffer(socket, kDatagramReceiveBuffer);
    socket_ = std::move(socket);
    return UdpListenResult::Ok;
}
