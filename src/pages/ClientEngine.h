// The client page without its widgets: one TCP connection or one unbound UDP socket towards
// ServerAddress, the non-blocking connect whose outcome the page waits for, the reads, and the
// sends with the TCP out-queue. The window thread opens, connects, sends and closes; while the
// connection is open, a reader thread (ClientReceiver) reads it and sends replies by rule. What
// both touch (the out-queue, the TLS stream) is behind one lock; the reader is stopped before
// the socket is closed or opened again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // The errno of the last connect that failed (the last address tried), 0 before any.
    int LastConnectError() const { return lastConnectError_; }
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
    size_t FlushPending();
    bool HasPending() const;
    // UDP: one datagram to ServerAddress; true only when the socket took it whole. On failure
    // `error` gets the system's errno (EMSGSIZE for a datagram longer than UDP carries).
    bool SendToServer(std::string_view bytes, int *error = nullptr) const;
    // UDP: one datagram to `to` (a sender answered), taken whole or not at all.
    bool SendDatagramTo(std::string_view bytes, const NetAddress &to) const { return SendDatagram(socket_, bytes, to); }
    const Socket &socket() const { return socket_; }

    // TCP: one non-blocking read of at most `size` bytes; n is the recv result.
    ReadEvent ReadStream(uint8_t *buffer, size_t size, ssize_t &n) const;
    ReadEvent ReadStream(uint8_t (&buffer)[kReadSize], ssize_t &n) const { return ReadStream(buffer, kReadSize, n); }
    // TLS over the connected TCP socket: the stream starts its handshake towards `host` (as typed:
    // SNI and the name checked); until it is established nothing is sent. Close ends it.
    void StartTls(std::shared_ptr<const TlsContext> context, const std::string &host);
    TlsStream *Tls() { return tls_.get(); }
    // One TLS read of at most kReadSize plaintext bytes; `buffered` says whether decrypted bytes
    // are left inside the stream (the socket will not signal them).
    TlsRead ReadTls(uint8_t *buffer, size_t &n, bool &buffered);
    TlsRead ReadTls(uint8_t (&buffer)[kReadSize], size_t &n)
    {
        bool buffered = false;
        return ReadTls(buffer, n, buffered);
    }
    // Why the stream failed, once a read said so.
    std::string TlsFailureText() const;

    // UDP: one whole datagram from any sender, of either family.
    DatagramRead ReceiveDatagramFrom(DatagramBuffer &buffer, size_t &length, NetAddress &source) const
    {
        return ReadDatagram(socket_, buffer.data(), buffer.size(), length, source);
    }

private:
    ConnectStep connectNext();

    Socket socket_;
    // The out-queue and the TLS stream: a send on the window thread and the reader's read or
    // reply must not meet inside them (an SSL object is not for two threads at once).
    mutable std::mutex ioLock_;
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
    int lastConnectError_ = 0;
};
