#include "pages/TcpServerEngine.h"

#include "net/NetAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <charconv>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <iterator>
#include <optional>
#include <utility>

namespace {

// Listening socket for host:port, or an invalid one. SO_REUSEADDR lets a restart bind while the
// previous period's closed connections still sit in TIME_WAIT; on Linux it does not allow
// binding a port that another socket listens on, so a taken port still fails.
// An IPv6 host ("::") takes IPv4 connections too.
Socket openListener(const std::string &host, int port)
{
    const std::optional<NetAddress> address = NetAddress::ParseHost(host, static_cast<uint16_t>(port));
    if (!address)
        return Socket();
    Socket listener = Socket::create(address->family(), SOCK_STREAM);
    int on = 1;
    if (!listener.isValid() || ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener.fd(), address->get(), address->length()) != 0 ||
        ::listen(listener.fd(), TcpServerEngine::kBacklog) != 0 || !listener.setNonBlocking())
        return Socket();
    return listener;
}

// An IPv4 peer of a listener on "::" comes as IPv4, so its text is "a.b.c.d:port" as always.
Socket acceptPending(int listenFd, NetAddress &peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    Socket client(::accept4(listenFd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    peer = NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&address), length);
    return client;
}

}  // namespace

TcpServerEngine::TcpServerEngine(AcceptedCallback onAccepted) : onAccepted_(std::move(onAccepted)) {}

TcpServerEngine::~TcpServerEngine()
{
    StopListening();
}

void TcpServerEngine::setAcceptedCallback(AcceptedCallback onAccepted)
{
    if (!Listening())
        onAccepted_ = std::move(onAccepted);
}

void TcpServerEngine::setQueueLimits(size_t perConnection, size_t total)
{
    if (Listening())
        return;
    perConnectionLimit_ = perConnection;
    queueBudget_.setLimit(total);
}

ListenResult TcpServerEngine::StartListening(const std::string &host, int port)
{
    if (port <= 0 || port >= 65536 || host.empty())
        return ListenResult::BadParameters;
    if (acceptThread_.joinable())
        return ListenResult::BindFailed;
    Socket listener = openListener(host, port);
    EventFd wakeUp;
    if (!listener.isValid() || !wakeUp.isValid())
        return ListenResult::BindFailed;
    listenSocket_ = std::move(listener);
    wakeUp_ = std::move(wakeUp);
    stopRequested_ = false;
    ++period_;
    listening_ = true;
    acceptThread_ = std::thread(&TcpServerEngine::AcceptLoop, this);
    return ListenResult::Ok;
}

void TcpServerEngine::StopListening()
{
    stopRequested_ = true;
    wakeUp_.signal();
    // Joining is safe: the accept thread never waits for this thread.
    if (acceptThread_.joinable())
        acceptThread_.join();
    listenSocket_.close();
    wakeUp_.close();
    std::list<ClientNode> closing;
    {
        std::lock_guard lock(ClientTableLock);
        closing.swap(ClientTable);
        byId_.clear();
    }
    for (ClientNode &node : closing)
        if (node.tls)
            node.tls->Shutdown();
    closing.clear();  // closes every client socket
    listening_ = false;
}

void TcpServerEngine::setTls(std::shared_ptr<const TlsContext> context, int handshakeTimeoutMs,
                             HandshakeFailedCallback onFailed)
{
    if (Listening())
        return;
    tlsContext_ = std::move(context);
    handshakeTimeoutMs_ = handshakeTimeoutMs > 0 ? handshakeTimeoutMs : TlsStream::kDefaultHandshakeTimeoutMs;
    onHandshakeFailed_ = std::move(onFailed);
}

TlsStream *TcpServerEngine::ClientTls(int id)
{
    std::lock_guard lock(ClientTableLock);
    ClientNode *node = findLocked(id);
    return node ? node->tls.get() : nullptr;
}

TlsRead TcpServerEngine::ReadTls(int id, uint8_t *buffer, size_t size, size_t &n, bool &buffered, std::string &failure)
{
    std::lock_guard lock(ClientTableLock);
    ClientNode *node = findLocked(id);
    if (!node || !node->tls)
        return TlsRead::Closed;
    const TlsRead result = node->tls->Read(buffer, size, n);
    buffered = result == TlsRead::Data && node->tls->HasBuffered();
    if (result == TlsRead::Truncated || result == TlsRead::Failed)
        failure = node->tls->FailureText();
    return result;
}

// Accept thread. One pending connection per pass, and a wait on the listening socket (or the
// wake-up) when none is pending. TLS clients do their handshakes here, side by side, each step
// when its socket is ready, so that no client, however slow, holds up another or the page.
void TcpServerEngine::AcceptLoop()
{
    int nextId = kFirstClientId;
    std::vector<Handshake> handshakes;  // TLS clients not yet established, oldest first
    std::vector<pollfd> fds;
    std::vector<short> ready;
    while (!stopRequested_.load()) {
        fds.clear();
        fds.push_back({wakeUp_.fd(), POLLIN, 0});
        fds.push_back({handshakes.size() < kMaxHandshakes ? listenSocket_.fd() : -1, POLLIN, 0});
        for (const Handshake &h : handshakes)
            fds.push_back({h.socket.fd(), short(h.step == TlsStep::WantWrite ? POLLOUT : POLLIN), 0});
        const int events = ::poll(fds.data(), fds.size(), kIdleWaitMs);
        if (events > 0 && fds[0].revents != 0)
            return;
        if (!handshakes.empty()) {
            ready.clear();
            for (size_t i = 2; i < fds.size(); ++i)
                ready.push_back(events > 0 ? fds[i].revents : 0);
            goOnWithHandshakes(handshakes, ready, nextId);
        }
        if (events > 0 && fds[1].revents != 0)
            acceptOne(nextId, handshakes);
        // No pause before the next pending connection: under a burst the kernel's backlog
        // would overflow, and the clients it drops believe they are connected.
    }
}

// Accept thread.
void TcpServerEngine::acceptOne(int &nextId, std::vector<Handshake> &handshakes)
{
    NetAddress peer;
    Socket client = acceptPending(listenSocket_.fd(), peer);
    if (!client.isValid()) {
        // Gone before we took it, or out of descriptors: do not spin on a readable socket.
        pauseUnlessStopped(kIdleWaitMs);
        return;
    }
    std::string peerText = peer.empty() ? std::string("0.0.0.0:0") : peer.peerText();
    if (!tlsContext_) {
        handOver(std::move(client), nullptr, nextId++, std::move(peerText));
        return;
    }
    Handshake h{std::move(client), nullptr, std::move(peerText)};
    h.tls = std::make_unique<TlsStream>(*tlsContext_, h.socket.fd());
    handshakes.push_back(std::move(h));
    goOnWithHandshakes(handshakes, std::vector<short>(handshakes.size() - 1, 0), nextId);
}

// Accept thread. Steps every handshake whose socket is ready (and a new one, past the end of
// `ready`), hands over those done, and drops those failed or past the bound, reporting why.
void TcpServerEngine::goOnWithHandshakes(std::vector<Handshake> &handshakes, const std::vector<short> &ready,
                                         int &nextId)
{
    const auto now = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < handshakes.size(); ++i) {
        Handshake &h = handshakes[i];
        if (i >= ready.size() || ready[i] != 0)
            h.step = h.tls->Handshake();
        if ((h.step == TlsStep::WantRead || h.step == TlsStep::WantWrite) &&
            h.tls->HandshakeExpired(now, handshakeTimeoutMs_)) {
            h.tls->FailTimeout(handshakeTimeoutMs_);
            h.step = TlsStep::Failed;
        }
        if (h.step == TlsStep::Done) {
            handOver(std::move(h.socket), std::move(h.tls), nextId++, std::move(h.peer));
            continue;
        }
        if (h.step == TlsStep::Failed) {
            if (onHandshakeFailed_)
                onHandshakeFailed_(h.peer, h.tls->FailureText());
            continue;  // the socket closes as the entry goes
        }
        if (kept != i)
            handshakes[kept] = std::move(h);
        ++kept;
    }
    handshakes.resize(kept);
}

// Accept thread.
void TcpServerEngine::handOver(Socket socket, std::unique_ptr<TlsStream> tls, int id, std::string peer)
{
    const int fd = socket.fd();
    appendClient(std::move(socket), id, std::move(tls));
    if (onAccepted_)
        onAccepted_(fd, id, std::move(peer));
}

// Accept thread. Sleeps up to `timeoutMs`; true when told to stop meanwhile.
bool TcpServerEngine::pauseUnlessStopped(int timeoutMs) const
{
    pollfd wake{wakeUp_.fd(), POLLIN, 0};
    ::poll(&wake, 1, timeoutMs);
    return wake.revents != 0 || stopRequested_.load();
}

// Accept thread. The lock is held for the append only.
void TcpServerEngine::appendClient(Socket socket, int id, std::unique_ptr<TlsStream> tls)
{
    ClientNode node;
    node.socket = std::move(socket);
    node.tls = std::move(tls);
    node.id = id;
    node.pending = OutQueue(&queueBudget_);
    std::lock_guard lock(ClientTableLock);
    ClientTable.push_back(std::move(node));
    byId_[id] = std::prev(ClientTable.end());
}

ClientNode *TcpServerEngine::findLocked(int id)
{
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &*it->second;
}

const ClientNode *TcpServerEngine::findLocked(int id) const
{
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &*it->second;
}

bool TcpServerEngine::IsCurrentClient(unsigned period, int id, int fd) const
{
    return period == ListeningPeriod() && fd >= 0 && FindClientSocket(id) == fd;
}

int TcpServerEngine::FindClientSocket(int id) const
{
    std::lock_guard lock(ClientTableLock);
    const ClientNode *node = findLocked(id);
    return node ? node->socket.fd() : -1;
}

int TcpServerEngine::ClientIdOfEntry(std::string_view entry)
{
    // An IPv6 peer's adapter may carry a dash of its own ("[fe80::1%br-lan]:80-1000").
    const size_t dash = entry.find('-', entry.starts_with('[') ? entry.find(']') : 0);
    if (dash == std::string_view::npos)
        return -1;
    const char *first = entry.data() + dash + 1;
    int id = -1;
    auto [end, error] = std::from_chars(first, entry.data() + entry.size(), id);
    return error == std::errc() && end != first && id >= 0 ? id : -1;
}

bool TcpServerEngine::RemoveClient(int id)
{
    std::list<ClientNode> removed;  // destroyed (socket closed) after the lock is released
    std::lock_guard lock(ClientTableLock);
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return false;
    if (TlsStream *tls = it->second->tls.get())
        tls->Shutdown();  // our close_notify, so the peer knows it has had everything
    removed.splice(removed.end(), ClientTable, it->second);
    byId_.erase(it);
    return true;
}

bool TcpServerEngine::Empty() const
{
    std::lock_guard lock(ClientTableLock);
    return ClientTable.empty();
}

SendOutcome TcpServerEngine::Send(int id, std::string_view bytes)
{
    std::lock_guard lock(ClientTableLock);
    ClientNode *node = findLocked(id);
    if (!node)
        return {};
    if (node->tls)
        return SendOrQueue(*node->tls, node->pending, bytes, perConnectionLimit_);
    return SendOrQueue(node->socket, node->pending, bytes, perConnectionLimit_);
}

size_t TcpServerEngine::FlushPending(int id)
{
    std::lock_guard lock(ClientTableLock);
    ClientNode *node = findLocked(id);
    if (!node)
        return 0;
    return node->tls ? FlushQueue(*node->tls, node->pending) : FlushQueue(node->socket, node->pending);
}

bool TcpServerEngine::HasPending(int id) const
{
    std::lock_guard lock(ClientTableLock);
    const ClientNode *node = findLocked(id);
    return node && !node->pending.empty();
}
