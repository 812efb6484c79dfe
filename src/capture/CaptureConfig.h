// How a live capture is set up, written once for the program's own capture and for the helper
// norvale-capture: the ring's size and block timeout, the helper's exit codes and what it writes
// besides the packets. Header only, on libpcap and the C++ library alone, so that the helper
// (which uses none of the program's code) includes it as it stands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <pcap/pcap.h>
#include <string>
#include <string_view>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The kernel buffer asked for a live capture. libpcap cuts it into blocks of the smallest power
// of two that holds one packet of the snap length: 128 KiB here, which holds a single packet of
// the largest size lo carries, so a 32 MiB ring held only 256 of them (tcpdump's default snap
// length makes 512 KiB blocks that hold seven). Twice that holds as many as tcpdump -B 32768.
inline constexpr int kCaptureBufferBytes = 64 << 20;
// How long a partly filled ring block waits before it is handed over: the list's latency.
inline constexpr int kCaptureBlockTimeoutMs = 30;
// The longest libpcap filter expression the helper takes (tcpdump's longest in practice is a
// few hundred bytes); a longer one is refused before anything is opened.
inline constexpr size_t kMaxFilterBytes = 4096;

// Exit codes of the helper, read by the program to tell the user why a capture did not start.
enum HelperExit {
    kHelperStopped = 0,         // every normal end: SIGTERM, stdout closed, stdin at its end
    kHelperFailed = 1,          // the capture failed while it ran
    kHelperRefused = 2,         // the arguments or the filter expression were refused
    kHelperNoPermission = 3,    // the adapter could not be opened for lack of privileges
    kHelperNoAdapter = 4,       // the adapter disappeared before it could be opened
    kHelperCannotOpen = 5,      // any other failure to open or activate the adapter
    kHelperKeptPrivileges = 6,  // the capabilities could not be dropped, so nothing was captured
};

// The helper's standard error carries, besides its one line on a failure, the kernel's counts
// at least once a second and once at its end: "norvale-capture: counts RECEIVED DROPPED\n".
inline constexpr std::string_view kHelperCountsPrefix = "norvale-capture: counts ";
// A refused filter expression: this prefix, then libpcap's words.
inline constexpr std::string_view kHelperFilterPrefix = "norvale-capture: filter: ";

inline std::string HelperCountsLine(unsigned received, unsigned dropped)
{
    char line[80];
    std::snprintf(line, sizeof line, "%.*s%u %u\n", int(kHelperCountsPrefix.size()), kHelperCountsPrefix.data(),
                  received, dropped);
    return line;
}

// True with the counts when `line` (without its line end) is a counts line.
inline bool ParseHelperCountsLine(std::string_view line, unsigned &received, unsigned &dropped)
{
    if (line.substr(0, kHelperCountsPrefix.size()) != kHelperCountsPrefix)
        return false;
    line.remove_prefix(kHelperCountsPrefix.size());
    uint64_t values[2] = {0, 0};
    for (uint64_t &value : values) {
        size_t digits = 0;
        while (digits < line.size() && digits < 10 && line[digits] >= '0' && line[digits] <= '9')
            value = value * 10 + uint64_t(line[digits++] - '0');
        if (digits == 0 || value > 0xffffffffu)
            return false;
        line.remove_prefix(digits);
        if (&value == &values[0]) {
            if (line.empty() || line[0] != ' ')
                return false;
            line.remove_prefix(1);
        }
    }
    if (!line.empty())
        return false;
    received = unsigned(values[0]);
    dropped = unsigned(values[1]);
    return true;
}

// Whether a live capture puts the adapter in promiscuous mode: the page always does; the command
// line's --no-promiscuous turns it off for the run (set before the capture is set up).
inline bool &CapturePromiscuousSetting()
{
    static bool promiscuous = true;
    return promiscuous;
}

// The settings of a created handle before pcap_activate: the snap length, promiscuous mode and
// packed ring blocks. In immediate mode libpcap falls back to fixed frames of the snap length (the
// ring then holds a fixed number of packets, whatever their size), so a burst overflows it; blocks hold
// as many packets as fit and are handed over when full or after the timeout, which keeps the
// list live. 0, or libpcap's status.
inline int ConfigureCaptureHandle(pcap_t *handle, int snapLength, bool promiscuous)
{
    int status = pcap_set_snaplen(handle, snapLength);
    if (status == 0)
        status = pcap_set_immediate_mode(handle, 0);
    if (status == 0)
        status = pcap_set_timeout(handle, kCaptureBlockTimeoutMs);
    if (status == 0)
        status = pcap_set_buffer_size(handle, kCaptureBufferBytes);
    if (status == 0)
        status = pcap_set_promisc(handle, promiscuous ? 1 : 0);
    return status;
}

// Whether the adapter of that name is a loopback one (lo, in any network namespace).
inline bool IsLoopbackAdapter(const std::string &name)
{
    ifreq request{};
    if (name.size() >= sizeof request.ifr_name)
        return false;
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool loopback = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK);
    ::close(probe);
    return loopback;
}

// On a loopback adapter every packet passes the capture twice, leaving and arriving, and libpcap
// throws the leaving copy away only after the kernel has copied it into the ring: half the ring
// went to copies nobody sees, and a burst of large datagrams overflowed it twice as soon. So the
// kernel's program gets three instructions in front of `filter` (the compiled expression already
// set with pcap_setfilter, or null for none) that drop the leaving copies before they are copied;
// the packets listed are the same. libpcap's own direction keywords cannot do this: it runs them
// in its own interpreter too, which cannot read a packet's direction and drops everything it
// filters. False (and the capture as it was) when the kernel refuses the program.
inline bool DropLeavingCopiesInKernel(pcap_t *handle, const bpf_program *filter)
{
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    static_assert(sizeof(bpf_insn) == sizeof(sock_filter), "libpcap's instructions are the kernel's");
    if (filter && filter->bf_len > 0) {
        // Its jumps are relative, so they hold where it now starts.
        const size_t at = code.size();
        code.resize(at + filter->bf_len);
        std::memcpy(code.data() + at, filter->bf_insns, filter->bf_len * sizeof(sock_filter));
    } else {
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0x40000));  // all of every arriving packet
    }
    if (code.size() > BPF_MAXINSNS)
        return false;
    const sock_fprog program{uint16_t(code.size()), code.data()};
    return ::setsockopt(pcap_fileno(handle), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}
