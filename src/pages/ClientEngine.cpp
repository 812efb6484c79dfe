#include "pages/ClientEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

ConnectStep ClientEngine::Open(ClientProtocol protocol, const std::string &host, int port)
{
    Close();
    everOpened_ = true;
    protocol_ = protocol;
    server_ = sockaddr_in{};
    server_.sin_family = AF_INET;
    server_.sin_port = htons(uint16_t(port));
    const bool addressOk = ::inet_pton(AF_INET, host.c_str(), &server_.sin_addr) == 1;
    if (protocol == ClientProtocol::Udp) {
        // Neither bound nor connected: the system gives it a port at its first send, and it
        // hears any sender.
        socket_ = CreateDatagramSocket();
        return socket_.isValid() ? ConnectStep::Connected : ConnectStep::CreateFailed;
    }
    socket_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!socket_.isValid())
        return ConnectStep::CreateFailed;
    if (!addressOk) {
        socket_.close();
        return ConnectStep::Failed;
    }
    int result = -1;
    do {
        result = ::connect(socket_.fd(), reinterpret_cast<const sockaddr *>(&server_), sizeof server_);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return ConnectStep::Connected;
    if (errno == EINPROGRESS) {
        connecting_ = true;
        return ConnectStep::InProgress;
    }
    socket_.close();
    return ConnectStep::Failed;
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
        sockaddr_in peer{};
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
    socket_.close();
    return ConnectStep::Failed;
}

void ClientEngine::AbandonConnect()
{
    connecting_ = false;
    socket_.close();
}

void ClientEngine::Close()
{
    connecting_ = false;
    pending_.clear();
    socket_.close();
}

SendOutcome ClientEngine::SendStream(std::string_view bytes)
{
    // A half-open socket would queue the bytes in the kernel and send them once connected.
    if (connecting_)
        return {};
    return SendOrQueue(socket_, pending_, bytes, kMaxPendingBytes);
}

bool ClientEngine::SendToServer(std::string_view bytes, int *error) const
{
    errno = 0;
    const bool sent = SendDatagram(socket_, bytes, server_);
    if (!sent && error)
        *error = errno;
    return sent;
}

ReadEvent ClientEngine::ReadStream(uint8_t (&buffer)[kReadSize], ssize_t &n) const
{
    n = ReadClient(socket_.fd(), buffer, kReadSize);
    return ClassifyRead(n, errno);
}
