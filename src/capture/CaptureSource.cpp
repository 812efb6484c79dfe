/*
 * Wraps a libpcap handle so that a file, a helper's stream and a live adapter are all read through
 * the same calls. A live set-up runs in order: packet socket, host name, adapter, handle options,
 * activation; the first step that fails records itself in the CaptureSetUp and ends the run. When
 * the packet socket is refused for lack of permission, the rest goes to the capture helper, whose
 * source comes back through FromStream. Afterwards Dispatch either passes the call to the stream
 * or lets pcap_dispatch reach the caller's handler through OnFrame.
 */
#include "capture/CaptureSource.h"

#include "capture/HelperCapture.h"
#include "capture/LinkHeader.h"
#include "res/Strings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

CaptureSource::CaptureSource(pcap *handle, bool offline) : pcap_(handle), offline_(offline)
{
    // Only a first value for a live handle: FromStream and SetUpCaptureSocket both replace it once
    // the real descriptor is known.
    fd_ = offline ? -1 : pcap_get_selectable_fd(handle);
}

CaptureSource::~CaptureSource()
{
    // This body runs before the members are destroyed, so stream_ still exists while pcap_close
    // closes the file that reads from it.
    if (pcap_)
        pcap_close(pcap_);
}

std::unique_ptr<CaptureSource> CaptureSource::OpenOffline(const std::string &path, std::string *error)
{
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t *handle = pcap_open_offline(path.c_str(), errbuf);
    if (!handle) {
        if (error)
            *error = errbuf;
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(new CaptureSource(handle, true));
}

std::unique_ptr<CaptureSource> CaptureSource::FromStream(pcap *handle, int fd, std::unique_ptr<PcapStream> stream)
{
    std::unique_ptr<CaptureSource> source(new CaptureSource(handle, false));
    source->fd_ = fd;
    source->stream_ = std::move(stream);
    return source;
}

int CaptureSource::linkType() const
{
    return pcap_datalink(pcap_);
}

namespace {

// A host name as Linux allows it (64 bytes) and then some; a shorter buffer fails the lookup of a
// long but valid name.
constexpr size_t kHostNameBytes = 256;

struct DispatchContext {
    CaptureSource::FrameHandler handler;
    void *context;
};

// Passes on caplen, not the length on the wire, because only the captured bytes are in memory: a
// 1500-byte frame cut to 256 bytes arrives with length 256.
void OnFrame(u_char *user, const pcap_pkthdr *header, const u_char *bytes)
{
    auto *dispatch = reinterpret_cast<DispatchContext *>(user);
    dispatch->handler(dispatch->context, bytes, header->caplen);
}

}  // namespace

int CaptureSource::Dispatch(int maxFrames, FrameHandler handler, void *context)
{
    if (ended_)
        return 0;
    // A stream reports its own end as -1 from its Dispatch, so ended_ stays false for it.
    if (stream_)
        return stream_->Dispatch(pcap_, maxFrames, handler, context);
    DispatchContext dispatch{handler, context};
    // The context may live on the stack because pcap_dispatch makes all its callbacks before it
    // returns.
    const int n = pcap_dispatch(pcap_, maxFrames, OnFrame, reinterpret_cast<u_char *>(&dispatch));
    // Zero from a file means its end, but from a live adapter only that nothing is waiting, so
    // only a file is marked as ended.
    if (n == 0 && offline_)
        ended_ = true;
    // The break code is itself negative, so it has to be picked out before the test below turns it
    // into an error.
    if (n == PCAP_ERROR_BREAK)
        return 0;
    return n < 0 ? -1 : n;
}

bool CaptureSource::Stats(unsigned &received, unsigned &dropped) const
{
    pcap_stat stats{};
    // On false both outputs keep their old values. A helper's stream also ends here: it is not
    // marked offline, but libpcap keeps no statistics for a handle that reads a savefile.
    if (offline_ || pcap_stats(pcap_, &stats) != 0)
        return false;
    received = stats.ps_recv;
    dropped = stats.ps_drop;
    return true;
}

std::string CaptureSource::lastError() const
{
    return stream_ ? stream_->lastError(pcap_) : pcap_geterr(pcap_);
}

bool CaptureSource::SetFilter(const std::string &expression, std::string *error)
{
    bpf_program program{};
    if (pcap_compile(pcap_, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        if (error)
            *error = pcap_geterr(pcap_);
        return false;
    }
    // libpcap keeps its own copy of the program, so ours is freed below whether or not this
    // succeeds.
    const bool set = pcap_setfilter(pcap_, &program) == 0;
    if (!set && error)
        *error = pcap_geterr(pcap_);
    pcap_freecode(&program);
    return set;
}

namespace {

int ErrnoOfPcap(int status)
{
    switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED: return EPERM;
    case PCAP_ERROR_NO_SUCH_DEVICE: return ENODEV;
    case PCAP_ERROR_IFACE_NOT_UP: return ENETDOWN;
    case PCAP_ERROR_RFMON_NOTSUP: return EOPNOTSUPP;
    case PCAP_ERROR_ACTIVATED: return EALREADY;
    // Relies on the caller clearing errno before the libpcap call, or a stale value would be
    // reported. A plain PCAP_ERROR with errno still 0 becomes EIO.
    default: return errno != 0 ? errno : EIO;
    }
}

bool Fail(CaptureSetUp &setUp, int step, int error, std::string detail)
{
    setUp.failedStep = step;
    setUp.error = error;
    setUp.detail = std::move(detail);
    return false;
}

// The first IPv4 address of the host name, as the local host entry takes it.
bool ResolveFirstAddress(const char *name, std::string &address)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    char text[INET_ADDRSTRLEN] = "";
    const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    address = text;
    return ok;
}

}  // namespace

std::string FindCaptureDevice(const std::string &address, std::string *error)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) {
        if (error)
            *error = "not an IPv4 address: " + address;
        return {};
    }
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t *devices = nullptr;
    if (pcap_findalldevs(&devices, errbuf) != 0) {
        if (error)
            *error = errbuf;
        return {};
    }
    std::string exact, subnet;
    for (pcap_if_t *d = devices; d && exact.empty(); d = d->next) {
        for (pcap_addr_t *a = d->addresses; a; a = a->next) {
            if (!a->addr || a->addr->sa_family != AF_INET)
                continue;
            const in_addr have = reinterpret_cast<const sockaddr_in *>(a->addr)->sin_addr;
            if (have.s_addr == wanted.s_addr) {
                exact = d->name;
                break;
            }
            if (subnet.empty() && a->netmask && a->netmask->sa_family == AF_INET) {
                const uint32_t mask = reinterpret_cast<const sockaddr_in *>(a->netmask)->sin_addr.s_addr;
                // Both sides are in network byte order, so they compare without conversion. A zero
                // mask would match every address and is skipped.
                if (mask != 0 && (have.s_addr & mask) == (wanted.s_addr & mask))
                    subnet = d->name;
            }
        }
    }
    // The names were copied into strings, so the list can go.
    pcap_freealldevs(devices);
    if (exact.empty() && subnet.empty() && error)
        *error = "no adapter holds " + address;
    return exact.empty() ? subnet : exact;
}

const char *CaptureSetUp::StepMessage(int step)
{
    switch (step) {
    case kSocket: return str::kCaptureSocketFailed;
    case kHostName: return str::kCaptureHostNameFailed;
    case kBind: return str::kCaptureBindFailed;
    case kOptions: return str::kCaptureOptionFailed;
    default: return str::kCaptureModeFailed;
    }
}

std::string HostNameCaptureDevice()
{
    char name[kHostNameBytes] = "";
    if (::gethostname(name, sizeof name) != 0)
        return {};
    // A truncated name may come back without its terminator.
    name[sizeof name - 1] = '\0';
    std::string address;
    return ResolveFirstAddress(name, address) ? FindCaptureDevice(address, nullptr) : std::string();
}

CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride)
{
    CaptureSetUp setUp;
    setUp.device = interfaceOverride;  // named in a failure of any step
    // The steps run in a lambda called on the spot, so each can leave early with Fail while setUp
    // is still returned below. The bool result is dropped; failedStep carries the outcome.
    [&] {
        // 1: the permission check. A packet socket needs CAP_NET_RAW, as the capture does.
        setUp.permissionSocket = Socket(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        if (!setUp.permissionSocket.isValid()) {
            // Without the capability of our own, the capture helper (if installed) captures for us.
            if (errno == EPERM || errno == EACCES) {
                // Fills setUp in place, with either a source or a failed step, so none of the
                // steps below run afterwards.
                SetUpCaptureThroughHelper(setUp, interfaceOverride, errno);
                return setUp.failedStep == CaptureSetUp::kDone;
            }
            return Fail(setUp, CaptureSetUp::kSocket, errno, std::strerror(errno));
        }

        // 2
        char name[kHostNameBytes] = "";
        if (::gethostname(name, sizeof name) != 0)
            return Fail(setUp, CaptureSetUp::kHostName, errno, std::strerror(errno));
        name[sizeof name - 1] = '\0';

        // 3
        if (!interfaceOverride.empty()) {
            setUp.device = interfaceOverride;
        } else {
            std::string address, why;
            if (!ResolveFirstAddress(name, address))
                return Fail(setUp, CaptureSetUp::kBind, EADDRNOTAVAIL,
                            std::string("host name does not resolve: ") + name);
            setUp.device = FindCaptureDevice(address, &why);
            if (setUp.device.empty())
                return Fail(setUp, CaptureSetUp::kBind, EADDRNOTAVAIL, why);
        }

        // 5
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        errno = 0;
        pcap_t *handle = pcap_create(setUp.device.c_str(), errbuf);
        if (!handle)
            return Fail(setUp, CaptureSetUp::kOptions, errno ? errno : ENODEV, errbuf);
        // From here the source owns the handle, and every early return closes it. Fail takes its
        // detail as a string, so libpcap's text is copied before that happens.
        std::unique_ptr<CaptureSource> source(new CaptureSource(handle, false));
        // Packed ring blocks: in immediate mode libpcap falls back to fixed frames of the snap
        // length (a 32 MiB ring then holds 512 packets, whatever their size), so a burst
        // overflows it. Blocks hold as many packets as fit and are handed over when full or
        // after the timeout, which keeps the list live.
        if (pcap_set_snaplen(handle, int(kSnapLength)) != 0 || pcap_set_immediate_mode(handle, 0) != 0 ||
            pcap_set_timeout(handle, kCaptureBlockTimeoutMs) != 0 ||
            pcap_set_buffer_size(handle, kCaptureBufferBytes) != 0)
            return Fail(setUp, CaptureSetUp::kOptions, EINVAL, pcap_geterr(handle));

        // 6
        errno = 0;
        int status = pcap_set_promisc(handle, 1);
        if (status == 0)
            status = pcap_activate(handle);
        // Positive values from pcap_activate are warnings and the handle works, so only negative
        // ones fail the step.
        if (status < 0) {
            const int error = ErrnoOfPcap(status);
            std::string detail = pcap_geterr(handle);
            if (detail.empty())
                detail = pcap_statustostr(status);
            return Fail(setUp, CaptureSetUp::kMode, error, detail);
        }
        // Dispatch promises not to wait, and without this pcap_dispatch could block until packets
        // arrive.
        if (pcap_setnonblock(handle, 1, errbuf) != 0)
            return Fail(setUp, CaptureSetUp::kOptions, errno ? errno : EIO, errbuf);
        // Asked again because the constructor ran before activation, when the handle had no
        // capture descriptor yet.
        source->fd_ = pcap_get_selectable_fd(handle);
        setUp.source = std::move(source);
        return true;
    }();
    return setUp;
}
