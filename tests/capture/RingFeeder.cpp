// A stand-in for the capture helper's writing side, for tests without capabilities: what comes on
// standard input goes into the shared ring given as standard output, published in the pieces the
// reads return, each followed by a wake-up byte on descriptor 3 (the socket the program gave as
// the helper's standard input). A stand-in script pipes the stream it wants into this, so the
// program sees exactly the splits and pauses the script makes, and a cut where the script ends.
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "capture/CaptureRing.h"

int main()
{
    CaptureRing ring;
    if (!ring.Open(STDOUT_FILENO).empty())
        return 2;
    for (;;) {
        size_t room = 0;
        if (!ring.Room(room))
            return 1;
        if (room == 0) {
            ::usleep(1000);
            continue;
        }
        const ssize_t n = ::read(STDIN_FILENO, ring.Space(), std::min<size_t>(room, 65536));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        ring.Publish(size_t(n));
        const char wake = 'r';
        ::send(3, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}
