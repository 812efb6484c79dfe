// norvale-capture: the one part of Norvale that holds cap_net_raw and cap_net_admin. It opens one
// adapter with libpcap, gives up every capability, and writes what it captures to standard
// output as a pcap stream for the program to read. It stops on SIGTERM, when standard output is
// closed, or when standard input reaches its end, so it never outlives the program that runs it.
// It reads no file and no environment variable of its own and uses no Qt; it writes one line to
// standard error when it ends on a failure.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "CaptureArgs.h"

namespace {

// The kernel buffer for the capture, as the program asks for when it captures itself.
constexpr int kBufferBytes = 32 << 20;
// How long a partly filled ring block waits before it goes out, as in the program's own capture.
constexpr int kBlockTimeoutMs = 30;
// Packets handed to the stream per wake-up before standard input and output are looked at again.
constexpr int kPacketsPerRound = 1024;

int Fail(int code, const char *what, const char *detail)
{
    std::fprintf(stderr, "norvale-capture: %s%s%s\n", what, *detail ? ": " : "", detail);
    return code;
}

bool AdapterIsThere(const std::string &name)
{
    return name == "any" || if_nametoindex(name.c_str()) != 0;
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

void WritePacket(u_char *dumper, const pcap_pkthdr *header, const u_char *bytes)
{
    pcap_dump(dumper, header, bytes);
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard output is an ordinary end, seen as EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Should the program die before it can close our input, we end with it. (An exec of a binary
    // with file capabilities clears this setting, so it is made here.)
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    if (getppid() != parent)
        return kHelperStopped;

    CaptureArgs args;
    std::string error;
    if (!ParseCaptureArgs(argc, argv, AdapterIsThere, args, error)) {
        std::fprintf(stderr, "norvale-capture: %s\n%s", error.c_str(), kCaptureUsage);
        return kHelperRefused;
    }
    if (isatty(STDOUT_FILENO))
        return Fail(kHelperRefused, "standard output is a terminal; send it to a pipe or a file", "");

    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t *handle = pcap_create(args.interface.c_str(), errbuf);
    if (!handle)
        return Fail(kHelperCannotOpen, args.interface.c_str(), errbuf);
    // Packed ring blocks, as the program's own capture: in immediate mode the ring falls back to
    // frames of the snap length (a few hundred packets, whatever their size), which a burst on a
    // busy adapter overflows. A block goes out when full or after the timeout.
    if (pcap_set_snaplen(handle, args.snapLength) != 0 || pcap_set_promisc(handle, args.promiscuous) != 0 ||
        pcap_set_immediate_mode(handle, 0) != 0 || pcap_set_timeout(handle, kBlockTimeoutMs) != 0 ||
        pcap_set_buffer_size(handle, kBufferBytes) != 0)
        return Fail(kHelperCannotOpen, args.interface.c_str(), pcap_geterr(handle));
    const int status = pcap_activate(handle);
    if (status < 0) {
        const char *detail = pcap_geterr(handle);
        return Fail(ExitOfActivation(status), args.interface.c_str(), *detail ? detail : pcap_statustostr(status));
    }
    if (!DropCapabilities())
        return Fail(kHelperKeptPrivileges, "could not give up the capabilities", std::strerror(errno));
    if (pcap_setnonblock(handle, 1, errbuf) != 0)
        return Fail(kHelperCannotOpen, args.interface.c_str(), errbuf);

    // The stream's header goes out at once: the program takes it as the sign that we capture.
    pcap_dumper_t *dumper = pcap_dump_fopen(handle, stdout);
    if (!dumper || pcap_dump_flush(dumper) != 0)
        return Fail(kHelperStopped, "standard output", std::strerror(errno));

    // Standard input has a thread of its own: the loop below may sit in a write to a full pipe
    // (a reader that stopped reading), and the helper must still end when the program closes
    // its end or goes away.
    std::thread([] {
        char discard[256];
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, discard, sizeof discard);
            if (n == 0 || (n < 0 && errno != EINTR))
                _exit(kHelperStopped);
        }
    }).detach();

    int code = kHelperStopped;
    for (;;) {
        // Standard output is polled for nothing: its error or hang-up says the reader is gone.
        pollfd fds[2] = {{pcap_get_selectable_fd(handle), POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            code = Fail(kHelperFailed, "poll", std::strerror(errno));
            break;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (pcap_dispatch(handle, kPacketsPerRound, WritePacket, reinterpret_cast<u_char *>(dumper)) < 0) {
                code = Fail(kHelperFailed, args.interface.c_str(), pcap_geterr(handle));
                break;
            }
            if (pcap_dump_flush(dumper) != 0)
                break;  // the reader has gone
        }
    }
    pcap_dump_close(dumper);
    pcap_close(handle);
    return code;
}
