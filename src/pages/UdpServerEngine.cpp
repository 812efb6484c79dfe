#include "pages/UdpServerEngine.h"

#include <arpa/inet.h>
#include <optional>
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

ListenResult UdpServerEngine::StartListening(const std::string &host, int port)
{
    if (port <= 0 || port >= 65536 || host.empty())
        return ListenResult::BadParameters;
    if (socket_.isValid())
        return ListenResult::BindFailed;
    // Bound to the group itself, the socket hears that group's datagrams on the port and no other
    // traffic to it; its own sends still leave from the adapter's address.
    const std::optional<MulticastHost> group = ParseMulticastHost(host, uint16_t(port));
    const std::optional<NetAddress> address = group ? group->group : NetAddress::ParseHost(host, uint16_t(port));
    if (!address)
        return ListenResult::BindFailed;
    // No SO_REUSEADDR: a port that another socket holds must fail, not be shared with it.
    Socket socket = CreateDatagramSocket(address->family());
    if (!socket.isValid() || ::bind(socket.fd(), address->get(), address->length()) != 0)
        return ListenResult::BindFailed;
    if (group && !JoinMulticastGroup(socket, group->group, group->adapter))
        return ListenResult::BindFailed;
    group_ = group ? *group : MulticastHost{};
    // A larger buffer than the default 208 KiB holds a burst while the window thread is busy.
    RaiseReceiveBuffer(socket, kDatagramReceiveBuffer);
    socket_ = std::move(socket);
    return ListenResult::Ok;
}

void UdpServerEngine::StopListening()
{
    if (!group_.group.empty())
        LeaveMulticastGroup(socket_, group_.group, group_.adapter);
    group_ = MulticastHost{};
    socket_.close();
}
