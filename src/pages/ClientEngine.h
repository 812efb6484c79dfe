// The client page without its widgets: one TCP connection or one unbound UDP socket towards
// ServerAddress, the non-blocking connect whose outcome the page waits for, the reads, and the
// sends with the TCP out-queue. User-interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "net/Datagram.h"
#include "net/NetAddress.h"
#include "net/OutQueue.h"
#include "net/Socket.h"
#include "net/StreamRead.h"
#include "net/Tls.h"

enum class ClientProtocol { Tcp, Udp };

enum class ConnectStep {
    Connected,     // TCP connected, or the UDP socket is ready
    InProgress,    // TCP: wait until the socket is writable, then ask FinishConnect
    Failed,        // TCP: refused, unreachable, reset; the socket is closed
    CreateFailed,  // no socket could be made
};

class ClientEngine {
public:
    static constexpr int kConnectTimeoutMs = 20000;  // the page's bound on a TCP connect
    static constexpr size_t kReadSize = 1536;
    static constexpr size_t kDatagramSize = kMaxDatagramPayload;
    using DatagramBuffer = std::array<uint8_t, kDatagramSize>;
    static constexpr size_t kMaxPendingBytes = size_t(4) << 20;  // out-queue bound of the connection
    // The page's bound over all its queues, as on the server page. The client has one connection,
    // so today the first bound is the one that bites; the rule stays the same on every page.
    static constexpr size_t kMaxTotalPendingBytes = size_t(64) << 20;

    // Closes the previous socket (its queue goes with it), makes a new one and sets
    // ServerAddress to host:port (port 1..65535, a numeric IPv4 or IPv6 host, "[::1]" too, or a
    // multicast group as ParseMulticastHost reads it). TCP starts a non-blocking connect.
    ConnectStep Open(ClientProtocol protocol, const std::string &host, int port);
    // The same towards the first of `servers` (a host name's addresses, in the resolver's order).
    // A TCP connect that fails goes on to the next address; UDP takes the first.
    ConnectStep Open(ClientProtocol protocol, std::vector<NetAddress> servers, unsigned multicastAdapter = 0);
    // TCP, once the connecting socket is writable: its outcome. Failed closes the socket. When
    // the address failed and another is left, the connect to that one starts: InProgress (or
    // Connected) with a new descriptor, which the caller then watches instead.
    ConnectStep FinishConnect();
    bool Connecting() const { return connecting_; }
    // Gives up a connect that took too long; the socket is closed.
    void AbandonConnect();

    // Closes the socket: it stays a closed socket (descriptor -1), so every later send fails
    // and no reused descriptor number can be written to.
    void Close();
    // Whether a socket was ever opened (the socket is "0" before the first connect).
    bool EverOpened() const { return everOpened_; }
    int fd() const { return socket_.fd(); }
    bool IsOpen() const { return socket_.isValid(); }
    // The protocol of the socket Open made last: what a send on it must use, whatever the
    // page's protocol field says by then.
    ClientProtocol Protocol() const { return protocol_; }
    // The server as peer texts are written: "127.0.0.1:7000", "[::1]:7000".
    std::string ServerText() const;

    // The TTL (hop limit) of datagrams to a multicast server: 1 unless set, so they stay on the
    // local network. Applies from the next Open.
    void setMulticastHops(int hops) { multicastHops_ = hops; }
    // TCP: what the connection takes now, the rest queued in order behind anything queued before
    // and bounded by kMaxPendingBytes. A closed, broken or still connecting socket takes nothing.
    SendOutcome SendStream(std::string_view bytes);
    size_t FlushPending() { return tls_ ? FlushQueue(*tls_, pending_) : FlushQueue(socket_, pending_); }
    bool HasPending() const { return !pending_.empty(); }
    // UDP: one datagram to ServerAddress; true only when the socket took it whole. On failure
    // `error` gets the system's errno (EMSGSIZE for a datagram longer than UDP carries).
    bool SendToServer(std::string_view bytes, int *error = nullptr) const;

    // TCP: one non-blocking read of at most kReadSize bytes; n is the recv result.
    ReadEvent ReadStream(uint8_t (&buffer)[kReadSize], ssize_t &n) const;
    // TLS over the connected TCP socket: the stream starts its handshake towards `host` (as typed:
    // SNI and the name checked); until it is established nothing is sent. Close ends it.
    void StartTls(std::shared_ptr<const TlsContext> context, const std::string &host);
    TlsStream *Tls() { return tls_.get(); }
    // One TLS read of at most kReadSize plaintext bytes.
    TlsRead ReadTls(uint8_t (&buffer)[kReadSize], size_t &n) { return tls_->Read(buffer, kReadSize, n); }

    // UDP: one whole datagram from any sender, of either family.
    DatagramRead ReceiveDatagramFrom(DatagramBuffer &buffer, size_t &length, NetAddress &source) const
    {
        return ReadDatagram(socket_, buffer.data(), buffer.size(), length, source);
    }

private:
    ConnectStep connectNext();

    Socket socket_;
    OutQueueBudget queueBudget_{kMaxTotalPendingBytes};  // outlives pending_, declared before it
    OutQueue pending_{&queueBudget_};
    sockaddr_in server_{};
    NetAddress serverAddress_;
    std::shared_ptr<const TlsContext> tlsContext_;  // outlives the stream made from it
    std::unique_ptr<TlsStream> tls_;                // declared after the socket: goes first
    std::vector<NetAddress> untried_;               // the addresses a failing TCP connect goes on to, in order
    int multicastHops_ = 1;
    ClientProtocol protocol_ = ClientProtocol::Tcp;
    bool everOpened_ = false;
    bool connecting_ = false;
};
