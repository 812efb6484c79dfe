// The TCP server page without its widgets: the listening socket, the accept thread and the table
// of accepted connections with their out-queues (a connection's reads go through
// net/StreamRead). The page only connects this to its controls and notifiers.
//
// Threads: the user-interface thread calls everything unless a method says otherwise; the
// accept thread (AcceptLoop) lives inside this object. The accept thread never waits for the
// user-interface thread and never calls out while holding ClientTableLock, so the two cannot
// wait for each other, whatever the page does in its callback (as long as the callback itself
// does not block: it must hand over with a queued call).
#pragma once

#include "net/EventFd.h"
#include "net/ListenResult.h"
#include "net/OutQueue.h"
#include "net/Socket.h"
#include "net/Tls.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

struct ClientNode {
    Socket socket;
    int id = 0;
    OutQueue pending;
    std::unique_ptr<TlsStream> tls;  // a TLS connection's stream, established; goes before its socket
};

class TcpServerEngine {
public:
    // Called on the accept thread, after the connection is in the table and the lock released.
    // The page hands it to its own thread with a queued call, never a blocking one.
    using AcceptedCallback = std::function<void(int fd, int id, std::string peerText)>;

    // Called on the accept thread when a TLS client's handshake fails or runs past its bound: the
    // connection is closed and was never in the table. The same rule as the accept callback.
    using HandshakeFailedCallback = std::function<void(std::string peerText, std::string reason)>;

    static constexpr int kFirstClientId = 1000;
    // At most this many handshakes run at once; further clients wait in the kernel's backlog.
    static constexpr size_t kMaxHandshakes = 4096;
    static constexpr int kBacklog = 256;
    static constexpr int kIdleWaitMs = 100;                            // re-check period when nothing is pending
    static constexpr size_t kMaxPendingBytes = size_t(4) << 20;        // out-queue bound per connection
    static constexpr size_t kMaxTotalPendingBytes = size_t(64) << 20;  // over all the connections

    explicit TcpServerEngine(AcceptedCallback onAccepted = {});
    ~TcpServerEngine();
    TcpServerEngine(const TcpServerEngine &) = delete;
    TcpServerEngine &operator=(const TcpServerEngine &) = delete;

    // Only while not listening.
    void setAcceptedCallback(AcceptedCallback onAccepted);
    // The two out-queue bounds (kMaxPendingBytes, kMaxTotalPendingBytes unless set). Only while
    // not listening.
    void setQueueLimits(size_t perConnection, size_t total);

    // TLS from the next StartListening on (a null context: plain TCP). Every connection then does
    // its handshake on the accept thread, bounded by `handshakeTimeoutMs`, and is in the table and
    // handed over only once it is established. Only while not listening.
    void setTls(std::shared_ptr<const TlsContext> context, int handshakeTimeoutMs,
                HandshakeFailedCallback onFailed = {});
    bool tls() const { return tlsContext_ != nullptr; }
    // The established TLS stream of client `id`, or null (plain, or no such client). For the
    // thread that reads the client; valid until the client is removed.
    TlsStream *ClientTls(int id);
    // One read of client `id`'s TLS stream, for the thread that reads the client. Under the
    // table's lock, since sends from another thread write the same stream. `buffered`: plaintext
    // is left inside the stream, which the socket will not signal. Closed for an unknown client.
    TlsRead ReadTls(int id, uint8_t *buffer, size_t size, size_t &n, bool &buffered, std::string &failure);

    // Port 1..65535 and a host text are needed (BadParameters otherwise). The host is a numeric
    // IPv4 or IPv6 address ("0.0.0.0" and "::" for every adapter, "::" taking IPv4 too) that must be local and the port
    // free (BindFailed otherwise, also when already listening). On Ok the accept thread runs and client ids start again
    // at 1000.
    ListenResult StartListening(const std::string &host, int port);
    // Ends the accept thread (at once, it is woken), closes the listening socket and every
    // client and empties the table. Safe to call at any time, also twice or never started.
    void StopListening();
    // Any thread.
    bool Listening() const { return listening_.load(); }

    // Ids start again at 1000 in every listening period, so an id names a client only together
    // with its period. Any thread; inside the accept callback it is the callback's own period.
    unsigned ListeningPeriod() const { return period_.load(); }
    // Whether a queued accept hand-off still names a connection in the table: same period,
    // same id, same descriptor. The page drops the hand-off otherwise. Any thread.
    bool IsCurrentClient(unsigned period, int id, int fd) const;

    // The descriptor of client `id`, or -1. Any thread; the descriptor stays valid until the
    // user-interface thread removes the client.
    int FindClientSocket(int id) const;
    // The decimal number after the first "-" of a client list entry ("127.0.0.1:3341-1000",
    // "[::1]:3341-1001"; for an IPv6 peer the first after its "]"), or -1 when there is none.
    // Any thread.
    static int ClientIdOfEntry(std::string_view entry);
    // Closes the client's socket, drops its out-queue and unlinks it; false when no such client.
    bool RemoveClient(int id);
    // Whether no connection is left, also none whose accept hand-off is still on its way to the
    // page. Any thread.
    bool Empty() const;

    // Sends what the connection takes now and queues the rest, behind anything queued before.
    // A broken connection (reset, closed) takes nothing and loses its queue; the read side then
    // sees the close. An unknown id or empty bytes give an all-zero outcome.
    SendOutcome Send(int id, std::string_view bytes);
    // Sends queued bytes while the connection takes them; returns how many it took now.
    size_t FlushPending(int id);
    // Whether bytes wait for the connection to become writable (arm a write notifier then).
    bool HasPending(int id) const;
    // The bytes waiting in all out-queues together; never more than the total bound. Any thread.
    size_t QueuedBytes() const { return queueBudget_.used(); }

private:
    void AcceptLoop();
    bool pauseUnlessStopped(int timeoutMs) const;
    struct Handshake {
        Socket socket;
        std::unique_ptr<TlsStream> tls;
        std::string peer;
        TlsStep step = TlsStep::WantRead;
    };
    void acceptOne(int &nextId, std::vector<Handshake> &handshakes);
    void goOnWithHandshakes(std::vector<Handshake> &handshakes, const std::vector<short> &ready, int &nextId);
    void handOver(Socket socket, std::unique_ptr<TlsStream> tls, int id, std::string peer);
    void appendClient(Socket socket, int id, std::unique_ptr<TlsStream> tls = {});
    ClientNode *findLocked(int id);
    const ClientNode *findLocked(int id) const;

    AcceptedCallback onAccepted_;
    HandshakeFailedCallback onHandshakeFailed_;
    std::shared_ptr<const TlsContext> tlsContext_;
    int handshakeTimeoutMs_ = TlsStream::kDefaultHandshakeTimeoutMs;
    Socket listenSocket_;
    EventFd wakeUp_{false};  // while listening; readable once StopListening wants the accept thread to end
    std::thread acceptThread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> listening_{false};
    std::atomic<unsigned> period_{0};
    size_t perConnectionLimit_ = kMaxPendingBytes;
    // Shared by every connection's out-queue; declared before the table, so it outlives them.
    OutQueueBudget queueBudget_{kMaxTotalPendingBytes};

    // The connections in acceptance order. The out-queues live in the nodes, under the same
    // lock: only the user-interface thread sends, but keeping a queue inside its node ties its
    // life to the connection's, so no removal, stop or restart (which reuses ids) can leave a
    // stale queue behind, and the accept thread holds the lock only for an append.
    mutable std::mutex ClientTableLock;
    std::list<ClientNode> ClientTable;
    // Each node of the table by id, so that a send, a lookup or a close costs the same with
    // thousands of clients as with one.
    std::unordered_map<int, std::list<ClientNode>::iterator> byId_;
};
