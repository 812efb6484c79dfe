// A stand-in for the capture helper's writing side, for tests without capabilities: what comes on
// standard input goes into the shared ring given as standard output, published in the pieces the
// reads return, each followed by a wake-up byte on descriptor 3 (the socket the program gave as
// the helper's standard input). A stand-in script pipes the stream it wants into this, so the
// program sees exactly the splits and pauses the script makes, and a cut where the script ends.
// With --then-overrun, at the end of its input and once the program has taken all of it, it
// publishes a position more than a ring ahead, as a faulty writer would, and waits for the
// program to close its end.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture/CaptureRing.h"

int main(int argc, char **argv)
{
    const bool overrun = argc > 1 && std::strcmp(argv[1], "--then-overrun") == 0;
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
        if (n <= 0 && overrun) {
            void *page = ::mmap(nullptr, kCaptureRingHeadBytes, PROT_READ | PROT_WRITE, MAP_SHARED, STDOUT_FILENO, 0);
            if (page == MAP_FAILED)
                return 1;
            auto *head = static_cast<CaptureRingHead *>(page);
            // Once the reader has taken all there is, so that it has seen the stream start.
            for (int i = 0; i < 5000 && head->taken.load() != head->written.load(); ++i)
                ::usleep(1000);
            head->written.store(head->written.load() + 2 * ring.size());
            const char wake = 'r';
            ::send(3, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            pollfd end{3, POLLRDHUP, 0};
            ::poll(&end, 1, 10000);
            return 0;
        }
        if (n <= 0)
            return 0;
        ring.Publish(size_t(n));
        const char wake = 'r';
        ::send(3, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}
