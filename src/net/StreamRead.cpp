#include "net/StreamRead.h"

#include <cerrno>
#include <sys/socket.h>

bool IsTransientError(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

ssize_t ReadClient(int fd, uint8_t *buffer, size_t size)
{
    if (size == 0) {  // recv would answer 0, which reads as a close
        errno = EINVAL;
        return -1;
    }
    return ::recv(fd, buffer, size, MSG_DONTWAIT);
}

// Anything but "try again" on a stream socket means the connection is over (a reset, a timeout,
// an unreachable peer); treating it as a close also stops a notifier that would fire forever.
ReadEvent ClassifyRead(ssize_t result, int error)
{
    if (result > 0)
        return ReadEvent::Data;
    if (result < 0 && IsTransientError(error))
        return ReadEvent::Nothing;
    return ReadEvent::Closed;
}
