// The UDP server page without its widgets: the datagram socket, the reading of one whole datagram,
// the sends to a peer, and the table of peers (every sender once, by its
// PeerText, in order of first arrival). User-interface thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "net/Datagram.h"
#include "net/ListenResult.h"
#include "net/Socket.h"

// The senders, each once, in order of first arrival. The page's reader thread adds, the window
// thread removes: each call takes the table's lock.
class PeerTable {
public:
    // Appends `peer` unless an equal entry exists; true when appended.
    bool AddPeer(const std::string &peer);
    // Removes the entry at `index`; false when there is none.
    bool RemovePeer(int index);

private:
    std::mutex lock_;
    std::vector<std::string> order_;
    std::unordered_set<std::string> known_;  // the same texts, so a datagram's check is O(1)
};

// Why a multicast group could not be joined: the group as typed, the adapter as named (empty for
// the one the system's routes choose) and the system's error number.
struct MulticastJoinFailure {
    std::string group;
    std::string adapter;
    int error = 0;
};

class UdpServerEngine {
public:
    static constexpr size_t kDatagramSize = kMaxDatagramPayload;
    using Buffer = std::array<uint8_t, kDatagramSize>;

    // Port 1..65535 and a numeric host are needed (BadParameters). The host must be local and the
    // port free (BindFailed, also while already listening); "::" takes IPv4 too. A multicast host
    // ("239.1.2.3", "239.1.2.3%eth0", "ff02::1%lo") binds the group's port and joins the group on
    // that adapter (BindFailed when the join fails). The socket is non-blocking, with a receive
    // buffer of kDatagramReceiveBuffer where the system allows it.
    ListenResult StartListening(const std::string &host, int port);
    // Set when the last StartListening failed on its multicast group: an adapter that does not
    // exist (ENODEV) or a join the system refused.
    const std::optional<MulticastJoinFailure> &joinFailure() const { return joinFailure_; }
    // Leaves the group (if one was joined) and closes the socket; safe at any time. The peers stay.
    void StopListening();
    bool Listening() const { return socket_.isValid(); }
    int fd() const { return socket_.fd(); }
    const Socket &socket() const { return socket_; }

    // One whole datagram, with its source, a sender of either family: an IPv4 one comes as IPv4
    // also on a socket bound to "::".
    DatagramRead Receive(Buffer &buffer, size_t &length, NetAddress &source) const
    {
        return ReadDatagram(socket_, buffer.data(), buffer.size(), length, source);
    }
    // With another bound than the page's (the command line's --max): a datagram longer than
    // `size` fails and is gone, as a longer one than 128 bytes does on the page.
    DatagramRead Receive(uint8_t *buffer, size_t size, size_t &length, sockaddr_in &source) const
    {
        return ReadDatagram(socket_, buffer, size, length, source);
    }
    DatagramRead Receive(uint8_t *buffer, size_t size, size_t &length, NetAddress &source) const
    {
        return ReadDatagram(socket_, buffer, size, length, source);
    }
    // One datagram to `to`; false when the socket did not take it whole (also while stopped).
    bool SendTo(std::string_view bytes, const sockaddr_in &to) const { return SendDatagram(socket_, bytes, to); }
    bool SendTo(std::string_view bytes, const NetAddress &to) const { return SendDatagram(socket_, bytes, to); }

    PeerTable &peers() { return peers_; }
    const PeerTable &peers() const { return peers_; }

private:
    Socket socket_;
    MulticastHost group_;
    std::optional<MulticastJoinFailure> joinFailure_;
    PeerTable peers_;
};
