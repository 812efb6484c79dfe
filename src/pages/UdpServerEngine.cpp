#include "pages/UdpServerEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <optional>
#include <sys/socket.h>

bool PeerTable::AddPeer(const std::string &peer)
{
    std::lock_guard lock(lock_);
    if (!known_.insert(peer).second)
        return false;
    order_.push_back(peer);
    return true;
}

bool PeerTable::RemovePeer(int index)
{
    std::lock_guard lock(lock_);
    if (index < 0 || size_t(index) >= order_.size())
        return false;
    known_.erase(order_[size_t(index)]);
    order_.erase(order_.begin() + index);
    return true;
}

namespace {
// A multicast group named with an adapter that does not exist ("239.1.2.3%nosuchif",
// "[ff02::1%nosuchif]"): the parse finds no host at all, so the reason is worked out here.
std::optional<MulticastJoinFailure> UnknownAdapter(std::string_view host)
{
    const size_t percent = host.rfind('%');
    if (percent == std::string_view::npos)
        return std::nullopt;
    std::string_view group = host.substr(0, percent);
    std::string_view adapter = host.substr(percent + 1);
    if (group.starts_with('[') && adapter.ends_with(']')) {
        group.remove_prefix(1);
        adapter.remove_suffix(1);
    }
    const std::optional<NetAddress> address = NetAddress::ParseHost(group);
    if (!address || !address->isMulticast())
        return std::nullopt;
    return MulticastJoinFailure{std::string(group), std::string(adapter), ENODEV};
}

std::string AdapterName(unsigned index)
{
    char name[IF_NAMESIZE] = {};
    if (index == 0 || !::if_indextoname(index, name))
        return index == 0 ? std::string() : std::to_string(index);
    return name;
}
}  // namespace

ListenResult UdpServerEngine::StartListening(const std::string &host, int port)
{
    joinFailure_.reset();
    if (port <= 0 || port >= 65536 || host.empty())
        return ListenResult::BadParameters;
    if (socket_.isValid())
        return ListenResult::BindFailed;
    // Bound to the group itself, the socket hears that group's datagrams on the port and no other
    // traffic to it; its own sends still leave from the adapter's address.
    const std::optional<MulticastHost> group = ParseMulticastHost(host, uint16_t(port));
    const std::optional<NetAddress> address = group ? group->group : NetAddress::ParseHost(host, uint16_t(port));
    if (!address) {
        joinFailure_ = UnknownAdapter(host);
        return ListenResult::BindFailed;
    }
    // No SO_REUSEADDR: a port that another socket holds must fail, not be shared with it.
    Socket socket = CreateDatagramSocket(address->family());
    if (!socket.isValid() || ::bind(socket.fd(), address->get(), address->length()) != 0)
        return ListenResult::BindFailed;
    if (group && !JoinMulticastGroup(socket, group->group, group->adapter)) {
        const int error = errno;
        joinFailure_ = MulticastJoinFailure{group->group.hostText(), AdapterName(group->adapter), error};
        return ListenResult::BindFailed;
    }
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
