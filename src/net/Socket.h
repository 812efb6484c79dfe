// The one owner of a socket descriptor (or of any descriptor the socket code waits on, such as
// an eventfd). Closing forgets the number at once, so a stale object can never send on, or
// close, a descriptor the system has meanwhile handed to another connection.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

class Socket {
public:
    Socket() noexcept = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    ~Socket();

    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // A new IPv4 stream socket (close-on-exec); invalid when the system refuses one.
    static Socket createTcp();
    // A new socket of `family` (AF_INET or AF_INET6) and `type` (SOCK_STREAM, SOCK_DGRAM, with
    // SOCK_NONBLOCK if wanted), close-on-exec. An IPv6 one has IPV6_V6ONLY off, so bound to "::"
    // it takes IPv4 too (its peers then come as IPv4-mapped addresses, which NetAddress shows as
    // IPv4). Invalid when the system refuses one.
    static Socket create(int family, int type);

    int fd() const noexcept { return fd_; }
    bool isValid() const noexcept { return fd_ >= 0; }

    bool setNonBlocking();
    // Closes the descriptor (if any); the object is invalid afterwards.
    void close() noexcept;
    // Gives the descriptor up without closing it; the object is invalid afterwards.
    int release() noexcept;

    // Sends with MSG_NOSIGNAL added to `flags`, so a reset peer gives EPIPE instead of killing
    // the program. On an invalid object: -1 with errno EBADF, and no system call is made.
    ssize_t send(std::string_view bytes, int flags = 0) const;

private:
    int fd_ = -1;
};
