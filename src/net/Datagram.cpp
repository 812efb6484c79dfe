#include "net/Datagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <string>
#include <sys/socket.h>

namespace {
// Bounds the retries of a call interrupted by a signal.
constexpr int kMaxAttempts = 16;
}  // namespace

DatagramRead ReadDatagram(const Socket &socket, uint8_t *buffer, size_t size, size_t &length,
                          sockaddr_in &source)
{
    length = 0;
    if (!socket.isValid())
        return DatagramRead::Nothing;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        source = sockaddr_in{};
        socklen_t sourceLength = sizeof source;
        // MSG_TRUNC makes recvfrom answer the datagram's real length, so a longer one is seen.
        const ssize_t n = ::recvfrom(socket.fd(), buffer, size, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&source), &sourceLength);
        if (n >= 0) {
            if (size_t(n) > size)
                return DatagramRead::Failed;
            length = size_t(n);
            return DatagramRead::Received;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? DatagramRead::Nothing : DatagramRead::Failed;
    }
    return DatagramRead::Nothing;
}

bool SendDatagram(const Socket &socket, std::string_view bytes, const sockaddr_in &to)
{
    if (!socket.isValid())
        return false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const ssize_t n = ::sendto(socket.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n >= 0)
            return size_t(n) == bytes.size();
        if (errno != EINTR)
            return false;
    }
    return false;
}

std::optional<sockaddr_in> ParsePeerText(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string host(text.substr(0, colon));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    const char *first = text.data() + colon + 1;
    const char *last = text.data() + text.size();
    int port = -1;
    auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end == first || port < 0 || port > 65535)
        return std::nullopt;
    address.sin_port = htons(uint16_t(port));
    return address;
}

Socket CreateDatagramSocket()
{
    return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
}

int RaiseReceiveBuffer(const Socket &socket, int bytes)
{
    if (!socket.isValid())
        return 0;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}
