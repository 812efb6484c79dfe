// A network namespace of the test's own with its lo up, entered by the constructing thread (the
// capture thread and a helper it starts follow it) and left at the end. The machine's lo carries
// every other test's traffic: a capture there sees floods from suites running beside it, which
// fill its ring and which the kernel counts before a filter is in place. Needs root
// (CAP_SYS_ADMIN); without it `entered` stays false and the thread stays where it was.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

struct OwnNetwork {
    int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    bool entered = false;

    OwnNetwork()
    {
        if (home < 0 || ::unshare(CLONE_NEWNET) != 0)
            return;
        entered = true;
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        ::ioctl(probe, SIOCSIFFLAGS, &lo);
        ::close(probe);
    }
    ~OwnNetwork()
    {
        if (entered)
            ::setns(home, CLONE_NEWNET);
        if (home >= 0)
            ::close(home);
    }
    OwnNetwork(const OwnNetwork &) = delete;
    OwnNetwork &operator=(const OwnNetwork &) = delete;
};
