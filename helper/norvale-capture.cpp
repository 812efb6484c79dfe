// norvale-capture: the one part of Norvale that holds cap_net_raw and cap_net_admin. It opens one
// adapter with libpcap, gives up every capability, applies the filter expression in the kernel
// and writes what it captures as a pcap stream for the program to read: to standard output, or
// with --ring into the program's shared ring (capture/CaptureRing.h) given as standard output,
// with wake-ups on the socket given as standard input. The kernel's counts go to standard error
// at least once a second and at the end. It stops on SIGTERM
// (at the end of a record), when standard output is closed, or when standard input reaches its
// end, so it never outlives the program that runs it. It reads no file and no environment
// variable of its own, keeps no descriptor it inherited besides the three standard ones, and
// uses no Qt; it writes one line to standard error when it ends on a failure.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "CaptureArgs.h"
#include "capture/CaptureRing.h"

namespace {

// Records waiting to be written, at most: a reader that falls behind is waited for here (then in
// the kernel's ring) before anything is dropped, and the kernel counts what it drops.
constexpr size_t kBufferBytes = 32u << 20;
// Packets taken from the ring per libpcap call; room for that many of the largest is kept free.
constexpr int kPacketsPerDispatch = 64;
// At SIGTERM, packets still come for this long: the ring block being filled is handed over at
// most two block timeouts after its last packet.
constexpr int kLastBlockMs = 3 * kCaptureBlockTimeoutMs;
// At the end, how long the reader may leave the pipe full before the rest is given up.
constexpr int kFlushMs = 1000;
// The pipe's room asked for: the limit of an unprivileged process by default.
constexpr int kPipeBytes = 1 << 20;
// While the shared ring is full, how often its room is looked at again (the kernel's ring holds
// what comes meanwhile).
constexpr int kRingFullPollMs = 1;

int Fail(int code, const char *what, const char *detail)
{
    std::fprintf(stderr, "norvale-capture: %s%s%s\n", what, *detail ? ": " : "", detail);
    return code;
}

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool AdapterIsThere(const std::string &name)
{
    return name == "any" || if_nametoindex(name.c_str()) != 0;
}

// Nothing inherited stays open but the three standard descriptors: whatever the parent left
// without close-on-exec (a socket, a file) is not ours to hold with capabilities.
void CloseInherited()
{
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
    rlimit limit{};
    const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
    for (rlim_t fd = 3; fd < top; ++fd)
        close(int(fd));
}

// Run with another user's rights (installed set-user-ID or set-group-ID), the helper takes the
// real user's and group's ids for good before it opens anything: giving up the capabilities
// later would otherwise leave it with that user's power. True when the ids are the real ones.
bool TakeRealIds()
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (geteuid() == uid && getegid() == gid)
        return true;
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return false;
    uid_t r = 0, e = 0, s = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    return getresuid(&r, &e, &s) == 0 && getresgid(&rg, &eg, &sg) == 0 && r == uid && e == uid && s == uid &&
           rg == gid && eg == gid && sg == gid;
}

// Gives up every capability for good: the activated handle needs none to be read. Also clears
// the ambient set and forbids regaining privileges through exec.
bool DropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, none) != 0)
        return false;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, now) != 0)
        return false;
    for (const __user_cap_data_struct &d : now)
        if (d.effective || d.permitted || d.inheritable)
            return false;
    return true;
}

int ExitOfActivation(int status)
{
    switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED: return kHelperNoPermission;
    case PCAP_ERROR_NO_SUCH_DEVICE: return kHelperNoAdapter;
    default: return kHelperCannotOpen;
    }
}

// The records not yet written, in chunks of about kChunkBytes that are written with one writev
// and never moved: a reader that falls behind costs no copying here. A record goes in at once,
// so the stream can end at a record's end whatever the reader does.
struct Pending {
    static constexpr size_t kChunkBytes = 1u << 20;
    static constexpr size_t kSpareChunks = 40;  // the whole buffer's worth
    std::deque<std::vector<uint8_t>> chunks;
    std::vector<std::vector<uint8_t>> spare;
    int fd = STDOUT_FILENO;
    bool gone = false;  // the reader has gone (a write failed)
    size_t sent = 0;    // of the first chunk
    size_t total = 0;   // bytes not yet written

    size_t size() const { return total; }

    // Room for `n` more bytes at the end.
    uint8_t *Append(size_t n)
    {
        if (chunks.empty() || chunks.back().size() + n > std::max(kChunkBytes, n)) {
            // Chunks written out are used again: their pages are there already, where a new
            // chunk would fault in a page every 4 KiB of a burst.
            if (!spare.empty() && spare.back().capacity() >= n) {
                chunks.push_back(std::move(spare.back()));
                spare.pop_back();
            } else {
                chunks.emplace_back();
                chunks.back().reserve(std::max(kChunkBytes, n));
            }
        }
        std::vector<uint8_t> &last = chunks.back();
        const size_t at = last.size();
        last.resize(at + n);
        total += n;
        return last.data() + at;
    }

    // Writes what the output takes now. False when the reader has gone or the write failed.
    bool WriteSome(int fd)
    {
        while (total > 0) {
            iovec parts[16];
            int count = 0;
            for (size_t i = 0; i < chunks.size() && count < 16; ++i, ++count) {
                const size_t skip = i == 0 ? sent : 0;
                parts[count] = {chunks[i].data() + skip, chunks[i].size() - skip};
            }
            const ssize_t n = writev(fd, parts, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            if (n <= 0)
                return false;
            total -= size_t(n);
            for (size_t left = size_t(n); left > 0;) {
                const size_t inFirst = chunks.front().size() - sent;
                if (left < inFirst) {
                    sent += left;
                    break;
                }
                left -= inFirst;
                if (spare.size() < kSpareChunks && chunks.front().capacity() == kChunkBytes) {
                    chunks.front().clear();
                    spare.push_back(std::move(chunks.front()));
                }
                chunks.pop_front();
                sent = 0;
            }
        }
        return true;
    }
};

void Put32(uint8_t *at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

// Where the records go: the pipe's pending chunks, or the shared ring.
struct Output {
    Pending pending;
    CaptureRing *ring = nullptr;
    size_t unannounced = 0;  // bytes published in the ring since the last wake-up
    bool broken = false;     // the ring's read position was impossible
};

// Into the ring in place, published at once so that the reader can start on it.
void PutInRing(Output &out, const uint8_t *head, const u_char *bytes, size_t caplen)
{
    size_t room = 0;
    if (!out.ring->Room(room)) {
        out.broken = true;
        return;
    }
    if (room < 16 + caplen)
        return;  // not reached: a dispatch asks for no more packets than the room holds
    uint8_t *at = out.ring->Space();
    std::memcpy(at, head, 16);
    std::memcpy(at + 16, bytes, caplen);
    out.ring->Publish(16 + caplen);
    out.unannounced += 16 + caplen;
}

// A byte on the socket tells the program that records wait. A full socket already holds one.
// False when the program has gone.
bool Announce(Output &out)
{
    if (out.unannounced == 0)
        return true;
    out.unannounced = 0;
    const char wake = 'r';
    if (::send(STDIN_FILENO, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
        return true;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void TakePacket(u_char *user, const pcap_pkthdr *header, const u_char *bytes)
{
    Output &sink = *reinterpret_cast<Output *>(user);
    uint8_t head[16];
    Put32(head, uint32_t(header->ts.tv_sec));
    Put32(head + 4, uint32_t(header->ts.tv_usec));
    Put32(head + 8, header->caplen);
    Put32(head + 12, header->len);
    if (sink.ring) {
        PutInRing(sink, head, bytes, header->caplen);
        return;
    }
    Pending &out = sink.pending;
    // Nothing waiting and a reader keeping up: the record goes out straight from the ring, and
    // only what the pipe did not take is kept (the rest of this one record).
    size_t written = 0;
    const size_t size = 16 + header->caplen;
    if (out.size() == 0 && !out.gone) {
        iovec parts[2] = {{head, 16}, {const_cast<u_char *>(bytes), header->caplen}};
        ssize_t n = 0;
        while ((n = writev(out.fd, parts, 2)) < 0 && errno == EINTR) {
        }
        if (n > 0)
            written = size_t(n);
        else if (errno != EAGAIN)
            out.gone = true;
    }
    if (written == size || out.gone)
        return;
    uint8_t *at = out.Append(size - written);
    const size_t inHead = written < 16 ? 16 - written : 0;
    std::memcpy(at, head + (16 - inHead), inHead);
    const size_t fromBytes = written > 16 ? written - 16 : 0;
    std::memcpy(at + inHead, bytes + fromBytes, header->caplen - fromBytes);
}

// The counts go out only when the pipe has room: standard error may be a terminal, which is not
// made non-blocking, and the next line carries the totals anyway.
void SendCounts(pcap_t *handle, bool last)
{
    pcap_stat stats{};
    if (pcap_stats(handle, &stats) != 0)
        return;
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (!last && (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)))
        return;
    const std::string line = HelperCountsLine(stats.ps_recv, stats.ps_drop);
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace

int main(int argc, char **argv)
{
    CloseInherited();
    if (!TakeRealIds())
        return Fail(kHelperKeptPrivileges, "could not take the real user's ids", std::strerror(errno));
    // A closed standard output is an ordinary end, seen as EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // The ends asked for arrive as a descriptor to poll, so that no write is cut by a handler.
    sigset_t ends;
    sigemptyset(&ends);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ends, s);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    const int signals = signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
    // Should the program die before it can close our input, we end with it. (An exec of a binary
    // with file capabilities clears this setting, so it is made here.)
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    if (getppid() != parent)
        return kHelperStopped;
    if (signals < 0)
        return Fail(kHelperFailed, "signalfd", std::strerror(errno));

    CaptureArgs args;
    std::string error;
    if (!ParseCaptureArgs(argc, argv, AdapterIsThere, args, error)) {
        std::fprintf(stderr, "norvale-capture: %s\n%s", error.c_str(), kCaptureUsage);
        return kHelperRefused;
    }
    // The ring is checked and mapped before the adapter is opened: a program that hands over
    // something else gets a refusal, not a capture.
    CaptureRing ring;
    if (args.ring) {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode))
            return Fail(kHelperRefused, "--ring needs a socket on standard input", "");
        const std::string why = ring.Open(STDOUT_FILENO);
        if (!why.empty())
            return Fail(kHelperRefused, why.c_str(), "");
    } else if (isatty(STDOUT_FILENO)) {
        return Fail(kHelperRefused, "standard output is a terminal; send it to a pipe or a file", "");
    }

    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t *handle = pcap_create(args.interface.c_str(), errbuf);
    if (!handle)
        return Fail(kHelperCannotOpen, args.interface.c_str(), errbuf);
    if (ConfigureCaptureHandle(handle, args.snapLength, args.promiscuous) != 0)
        return Fail(kHelperCannotOpen, args.interface.c_str(), pcap_geterr(handle));
    const int status = pcap_activate(handle);
    if (status < 0) {
        const char *detail = pcap_geterr(handle);
        return Fail(ExitOfActivation(status), args.interface.c_str(), *detail ? detail : pcap_statustostr(status));
    }
    if (!DropCapabilities())
        return Fail(kHelperKeptPrivileges, "could not give up the capabilities", std::strerror(errno));
    // In the kernel, as tcpdump does: what the expression rejects never reaches the program.
    const bool loopback = IsLoopbackAdapter(args.interface);
    if (!args.filter.empty()) {
        bpf_program program{};
        if (pcap_compile(handle, &program, args.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
            pcap_setfilter(handle, &program) != 0) {
            std::fprintf(stderr, "%.*s%s\n", int(kHelperFilterPrefix.size()), kHelperFilterPrefix.data(),
                         pcap_geterr(handle));
            return kHelperRefused;
        }
        if (loopback)
            DropLeavingCopiesInKernel(handle, &program);
        pcap_freecode(&program);
    } else if (loopback) {
        DropLeavingCopiesInKernel(handle, nullptr);
    }
    if (pcap_setnonblock(handle, 1, errbuf) != 0)
        return Fail(kHelperCannotOpen, args.interface.c_str(), errbuf);
    if (!args.ring) {
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);  // fails harmlessly for a file
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }

    // The stream's header goes out at once: the program takes it as the sign that we capture.
    Output sink;
    Pending &out = sink.pending;
    uint8_t header[24];
    Put32(header, 0xa1b2c3d4);
    Put32(header + 4, 2 | (4 << 16));  // version 2.4, in the writer's byte order as the magic
    Put32(header + 8, 0);              // time zone
    Put32(header + 12, 0);             // accuracy
    Put32(header + 16, uint32_t(args.snapLength));
    Put32(header + 20, uint32_t(pcap_datalink(handle)));
    const size_t largest = 16 + size_t(args.snapLength);
    if (args.ring) {
        sink.ring = &ring;
        size_t room = 0;
        if (!ring.Room(room) || room < sizeof header)
            return Fail(kHelperFailed, "the shared ring has no room for the stream's header", "");
        std::memcpy(ring.Space(), header, sizeof header);
        ring.Publish(sizeof header);
        sink.unannounced = sizeof header;
        if (!Announce(sink))
            return kHelperStopped;
    } else {
        std::memcpy(out.Append(sizeof header), header, sizeof header);
    }
    // How many packets the next dispatch may take: as many as are sure to fit.
    auto packetsWithRoom = [&]() -> int {
        if (!sink.ring)
            return out.size() + kPacketsPerDispatch * largest <= kBufferBytes ? kPacketsPerDispatch : 0;
        size_t room = 0;
        if (!ring.Room(room)) {
            sink.broken = true;
            return 0;
        }
        return int(std::min<size_t>(kPacketsPerDispatch, room / largest));
    };
    const int adapter = pcap_get_selectable_fd(handle);

    int code = kHelperStopped;
    bool readerGone = false, stopping = false;
    int64_t stopAt = 0;
    int64_t nextCounts = MonotonicMs() + 1000;
    int input = STDIN_FILENO;
    for (;;) {
        const int64_t now = MonotonicMs();
        if (now >= nextCounts) {
            SendCounts(handle, false);
            nextCounts = now + 1000;
        }
        if (stopping && now >= stopAt)
            break;
        const bool room = packetsWithRoom() > 0;
        if (sink.broken) {
            code = Fail(kHelperFailed, "the program's position in the shared ring is impossible", "");
            break;
        }
        pollfd fds[4] = {{room ? adapter : -1, POLLIN, 0},
                         {sink.ring ? -1 : STDOUT_FILENO, short(out.size() > 0 ? POLLOUT : 0), 0},
                         {input, POLLIN, 0},
                         {signals, POLLIN, 0}};
        const int64_t until = stopping ? std::min(stopAt, nextCounts) : nextCounts;
        int wait = int(std::max<int64_t>(until - now, 0));
        if (!room)
            wait = std::min(wait, kRingFullPollMs);  // a full ring: the reader frees room without a word
        if (poll(fds, 4, wait) < 0) {
            if (errno == EINTR)
                continue;
            code = Fail(kHelperFailed, "poll", std::strerror(errno));
            break;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            readerGone = true;
            break;
        }
        if (fds[2].revents & POLLNVAL) {
            input = -1;  // started without standard input: only a signal or the reader ends us
        } else if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char discard[256];
            const ssize_t n = read(input, discard, sizeof discard);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                readerGone = true;  // the program has closed it: it wants nothing more
                break;
            }
        }
        if (fds[3].revents & POLLIN) {
            signalfd_siginfo info{};
            while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
            }
            if (!stopping) {
                stopping = true;
                stopAt = MonotonicMs() + kLastBlockMs;
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            bool failed = false;
            for (int round = 0, want = 0; round < 64 && (want = packetsWithRoom()) > 0; ++round) {
                const int n = pcap_dispatch(handle, want, TakePacket, reinterpret_cast<u_char *>(&sink));
                if (n < 0) {
                    failed = true;
                    break;
                }
                if (sink.ring ? !Announce(sink) : out.gone || !out.WriteSome(STDOUT_FILENO)) {
                    readerGone = true;
                    break;
                }
                if (n < want)
                    break;
            }
            if (failed) {
                code = Fail(kHelperFailed, args.interface.c_str(), pcap_geterr(handle));
                break;
            }
            if (readerGone)
                break;
        }
        if (!sink.ring && out.size() > 0 && !out.WriteSome(STDOUT_FILENO)) {
            readerGone = true;
            break;
        }
    }
    // What was taken goes out whole, unless the reader has gone or stops reading for too long.
    for (int64_t last = MonotonicMs(); !readerGone && out.size() > 0 && MonotonicMs() - last < kFlushMs;) {
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        const size_t before = out.size();
        if (poll(&p, 1, kFlushMs) < 0 && errno != EINTR)
            break;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !out.WriteSome(STDOUT_FILENO))
            break;
        if (out.size() < before)
            last = MonotonicMs();
    }
    SendCounts(handle, true);
    pcap_close(handle);
    return code;
}
