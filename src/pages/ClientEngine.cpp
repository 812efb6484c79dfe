#include "pages/ClientEngine.h"

#include "net/PeerText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <optional>
#include <sys/socket.h>

ConnectStep ClientEngine::Open(ClientProtocol protocol, const std::string &host, int port)
{
    std::vector<NetAddress> servers;
    unsigned adapter = 0;
    if (const std::optional<MulticastHost> group = ParseMulticastHost(host, uint16_t(port))) {
        servers.push_back(group->group);
        adapter = group->adapter;
    } else if (const std::optional<NetAddress> address = NetAddress::ParseHost(host, uint16_t(port))) {
        servers.push_back(*address);
    }
    return Open(protocol, std::move(servers), adapter);
}

ConnectStep ClientEngine::Open(ClientProtocol protocol, std::vector<NetAddress> servers, unsigned multicastAdapter)
{
    Close();
    everOpened_ = true;
    protocol_ = protocol;
    untried_.clear();
    serverAddress_ = servers.empty() ? NetAddress() : servers.front();
    server_ = serverAddress_.isIpv4() ? serverAddress_.ipv4() : sockaddr_in{};
    server_.sin_family = AF_INET;
    if (protocol == ClientProtocol::Udp) {
        // Neither bound nor connected: the system gives it a port at its first send, and it
        // hears any sender.
        const int family = serverAddress_.isIpv6() ? AF_INET6 : AF_INET;
        socket_ = CreateDatagramSocket(family);
        if (socket_.isValid() && serverAddress_.isMulticast()) {
            SetMulticastHops(socket_, family, multicastHops_);
            if (multicastAdapter != 0)
                SetMulticastAdapter(socket_, family, multicastAdapter);
        }
        return socket_.isValid() ? ConnectStep::Connected : ConnectStep::CreateFailed;
    }
    if (servers.empty()) {
        socket_ = Socket::create(AF_INET, SOCK_STREAM | SOCK_NONBLOCK);
        if (!socket_.isValid())
            return ConnectStep::CreateFailed;
        socket_.close();
        return ConnectStep::Failed;
    }
    // Tried from the back, so the first address goes first.
    untried_.assign(servers.rbegin(), servers.rend());
    return connectNext();
}

// Starts the connect to the next untried address; a refusal at once moves on to the one after.
ConnectStep ClientEngine::connectNext()
{
    bool created = false;
    while (!untried_.empty()) {
        serverAddress_ = untried_.back();
        untried_.pop_back();
        server_ = serverAddress_.isIpv4() ? serverAddress_.ipv4() : sockaddr_in{AF_INET, 0, {}, {}};
        socket_ = Socket::create(serverAddress_.family(), SOCK_STREAM | SOCK_NONBLOCK);
        if (!socket_.isValid())
            continue;
        created = true;
        int result = -1;
        do {
            result = ::connect(socket_.fd(), serverAddress_.get(), serverAddress_.length());
        } while (result != 0 && errno == EINTR);
        if (result == 0)
            return ConnectStep::Connected;
        if (errno == EINPROGRESS) {
            connecting_ = true;
            return ConnectStep::InProgress;
        }
        lastConnectError_ = errno;
        socket_.close();
    }
    return created ? ConnectStep::Failed : ConnectStep::CreateFailed;
}

ConnectStep ClientEngine::FinishConnect()
{
    if (!connecting_)
        return socket_.isValid() ? ConnectStep::Connected : ConnectStep::Failed;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        // Writable without an error can still be early; connected means the peer is known.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(socket_.fd(), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            return ConnectStep::InProgress;
        connecting_ = false;
        return ConnectStep::Connected;
    }
    if (error == EINPROGRESS || error == EALREADY || error == EINTR)
        return ConnectStep::InProgress;
    // A server that accepts and resets at once: the connection was made, and the read side
    // sees its end. Only a connect that never got through fails.
    if (error == ECONNRESET || error == EPIPE) {
        connecting_ = false;
        return ConnectStep::Connected;
    }
    connecting_ = false;
    lastConnectError_ = error;
    socket_.close();
    if (untried_.empty())
        return ConnectStep::Failed;
    const ConnectStep next = connectNext();
    return next == ConnectStep::CreateFailed ? ConnectStep::Failed : next;
}

void ClientEngine::AbandonConnect()
{
    untried_.clear();
    connecting_ = false;
    socket_.close();
}

void ClientEngine::Close()
{
    const std::lock_guard lock(ioLock_);
    untried_.clear();
    connecting_ = false;
    pending_.clear();
    if (tls_)
        tls_->Shutdown();  // our close_notify: the server knows it has had everything
    tls_.reset();
    tlsContext_.reset();
    socket_.close();
}

void ClientEngine::StartTls(std::shared_ptr<const TlsContext> context, const std::string &host)
{
    tlsContext_ = std::move(context);
    tls_ = std::make_unique<TlsStream>(*tlsContext_, socket_.fd(), host);
}

SendOutcome ClientEngine::SendStream(std::string_view bytes)
{
    const std::lock_guard lock(ioLock_);
    // A half-open socket would queue the bytes in the kernel and send them once connected.
    if (connecting_ || (tls_ && !tls_->Established()))
        return {};
    if (tls_)
        return SendOrQueue(*tls_, pending_, bytes, kMaxPendingBytes);
    return SendOrQueue(socket_, pending_, bytes, kMaxPendingBytes);
}

bool ClientEngine::SendToServer(std::string_view bytes, int *error) const
{
    errno = 0;
    const bool sent =
        serverAddress_.empty() ? SendDatagram(socket_, bytes, server_) : SendDatagram(socket_, bytes, serverAddress_);
    if (!sent && error)
        *error = errno;
    return sent;
}

std::string ClientEngine::ServerText() const
{
    return serverAddress_.empty() ? PeerText(server_) : serverAddress_.peerText();
}

size_t ClientEngine::FlushPending()
{
    const std::lock_guard lock(ioLock_);
    return tls_ ? FlushQueue(*tls_, pending_) : FlushQueue(socket_, pending_);
}

bool ClientEngine::HasPending() const
{
    const std::lock_guard lock(ioLock_);
    return !pending_.empty();
}

ReadEvent ClientEngine::ReadStream(uint8_t *buffer, size_t size, ssize_t &n) const
{
    n = ReadClient(socket_.fd(), buffer, size);
    return ClassifyRead(n, errno);
}

TlsRead ClientEngine::ReadTls(uint8_t *buffer, size_t &n, bool &buffered)
{
    const std::lock_guard lock(ioLock_);
    const TlsRead read = tls_->Read(buffer, kReadSize, n);
    buffered = tls_->HasBuffered();
    return read;
}

std::string ClientEngine::TlsFailureText() const
{
    const std::lock_guard lock(ioLock_);
    return tls_ ? tls_->FailureText() : std::string();
}
