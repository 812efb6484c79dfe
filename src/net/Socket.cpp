/*
 * Keeps each descriptor with a single owner: moves go through release, which leaves -1 behind, so
 * the destructor of a moved-from object closes nothing.
 */
#include "net/Socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

Socket::~Socket()
{
    close();
}

Socket::Socket(Socket &&other) noexcept : fd_(other.release()) {}

Socket &Socket::operator=(Socket &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then take back -1.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

Socket Socket::createTcp()
{
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

Socket Socket::create(int family, int type)
{
    // The flag bits are masked off first, so SOCK_STREAM | SOCK_NONBLOCK still selects TCP.
    const int protocol = (type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    Socket socket(::socket(family, type | SOCK_CLOEXEC, protocol));
    if (socket.isValid() && family == AF_INET6) {
        const int off = 0;
        // A socket that cannot be switched to take both families is closed, and the caller gets an
        // invalid one.
        if (::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            socket.close();
    }
    return socket;
}

bool Socket::setNonBlocking()
{
    if (!isValid())
        return false;
    int flags = ::fcntl(fd_, F_GETFL, 0);
    // F_SETFL replaces the status flags as a whole, so the ones just read are kept.
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

void Socket::close() noexcept
{
    // Forget the number before closing: even when close() reports an error the descriptor is
    // released on Linux, and retrying could close someone else's.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0)
        ::close(fd);
}

int Socket::release() noexcept
{
    return std::exchange(fd_, -1);
}

ssize_t Socket::send(std::string_view bytes, int flags) const
{
    if (!isValid()) {
        errno = EBADF;
        return -1;
    }
    return ::send(fd_, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
}
