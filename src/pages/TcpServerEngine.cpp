#include "pages/TcpServerEngine.h"

#include "net/NetAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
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
    closing.clear();  // closes every client socket
    listening_ = false;
}

// Accept thread. One pending connection per pass, a short pause between pending ones, and a
// wait on the listening socket (or the wake-up) when none is pending.
void TcpServerEngine::AcceptLoop()
{
    int nextId = kFirstClientId;
    while (!stopRequested_.load()) {
        Wait wait = waitForConnection(kIdleWaitMs);
        if (wait == Wait::Stop)
            return;
        if (wait == Wait::Idle)
            continue;
        NetAddress peer;
        Socket client = acceptPending(listenSocket_.fd(), peer);
        if (!client.isValid()) {
            // Gone before we took it, or out of descriptors: do not spin on a readable socket.
            if (pauseUnlessStopped(kIdleWaitMs))
                return;
            continue;
        }
        const int id = nextId++;
        const int fd = client.fd();
        std::string peerText = peer.empty() ? std::string("0.0.0.0:0") : peer.peerText();
        appendClient(std::move(client), id);
        if (onAccepted_)
            onAccepted_(fd, id, std::move(peerText));
        // No pause before the next pending connection: under a burst the kernel's backlog
        // would overflow, and the clients it drops believe they are connected.
    }
}

// Accept thread.
TcpServerEngine::Wait TcpServerEngine::waitForConnection(int timeoutMs) const
{
    pollfd fds[2] = {{wakeUp_.fd(), POLLIN, 0}, {listenSocket_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return Wait::Idle;  // timeout or a signal
    if (fds[0].revents != 0)
        return Wait::Stop;
    return fds[1].revents != 0 ? Wait::Pending : Wait::Idle;
}

// Accept thread. Sleeps up to `timeoutMs`; true when told to stop meanwhile.
bool TcpServerEngine::pauseUnlessStopped(int timeoutMs) const
{
    pollfd wake{wakeUp_.fd(), POLLIN, 0};
    ::poll(&wake, 1, timeoutMs);
    return wake.revents != 0 || stopRequested_.load();
}

// Accept thread. The lock is held for the append only.
void TcpServerEngine::appendClient(Socket socket, int id)
{
    ClientNode node;
    node.socket = std::move(socket);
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
    return SendOrQueue(node->socket, node->pending, bytes, perConnectionLimit_);
}

size_t TcpServerEngine::FlushPending(int id)
{
    std::lock_guard lock(ClientTableLock);
    ClientNode *node = findLocked(id);
    return node ? FlushQueue(node->socket, node->pending) : 0;
}

bool TcpServerEngine::HasPending(int id) const
{
    std::lock_guard lock(ClientTableLock);
    const ClientNode *node = findLocked(id);
    return node && !node->pending.empty();
}
