/*
 * Reads frames from one of three origins, a capture file, a live libpcap handle or a stream from
 * another process, behind one Dispatch call. A stream source has no libpcap handle, so methods
 * test stream_ before they touch pcap_. SetUpCaptureSocket builds a live source in order:
 * permission check, adapter choice, configuration, activation, filter. When the process lacks the
 * permission it turns to the capture helper instead. A failed step leaves its number, errno and
 * text in CaptureSetUp, and source stays null.
 */
#include "capture/CaptureSource.h"

#include "capture/HelperCapture.h"
#include "capture/LinkHeader.h"
#include "net/SystemError.h"
#include "res/CaptureHelperStrings.h"
#include "res/Strings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

// A stream passes a null handle and fills in fd_ afterwards. A live handle comes here before
// activation, when it has no descriptor yet, so SetUpCaptureSocket reads the descriptor again
// later.
CaptureSource::CaptureSource(pcap *handle, bool offline) : pcap_(handle), offline_(offline)
{
    fd_ = offline || !handle ? -1 : pcap_get_selectable_fd(handle);
}

CaptureSource::~CaptureSource()
{
    // pcap_freecode releases the instructions the program points to; the unique_ptr then frees the
    // struct itself.
    if (streamFilter_)
        pcap_freecode(streamFilter_.get());
    if (streamFilterHandle_)
        pcap_close(streamFilterHandle_);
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

// Takes ownership of the stream but merely stores the descriptor: the destructor does not close
// `fd`.
std::unique_ptr<CaptureSource> CaptureSource::FromStream(int fd, std::unique_ptr<PcapStream> stream, std::string filter)
{
    std::unique_ptr<CaptureSource> source(new CaptureSource(nullptr, false));
    source->fd_ = fd;
    source->stream_ = std::move(stream);
    source->filter_ = std::move(filter);
    return source;
}

int CaptureSource::linkType() const
{
    return stream_ ? stream_->linkType() : pcap_datalink(pcap_);
}

namespace {

// A host name as Linux allows it (64 bytes) and then some; a shorter buffer fails the lookup of a
// long but valid name.
constexpr size_t kHostNameBytes = 256;

// Carries the caller's handler and context through libpcap's single user pointer. It lives on
// Dispatch's stack, which is enough because pcap_dispatch calls back before it returns.
struct DispatchContext {
    CaptureSource::FrameHandler handler;
    void *context;
};

void OnFrame(u_char *user, const pcap_pkthdr *header, const u_char *bytes)
{
    // caplen counts the bytes present in the buffer; len, the size on the wire, may be larger and
    // must not be used to read.
    auto *dispatch = reinterpret_cast<DispatchContext *>(user);
    dispatch->handler(dispatch->context, bytes, header->caplen, header->ts);
}

}  // namespace

int CaptureSource::Dispatch(int maxFrames, FrameHandler handler, void *context)
{
    if (ended_)
        return 0;
    if (stream_) {
        if (!streamFilter_)
            return stream_->Dispatch(maxFrames, handler, context);
        // Stored anew on each call, since handler and context belong to the call. OnStreamFrame
        // returns nothing to the stream, so the count returned here includes frames our filter
        // rejected.
        outer_ = handler;
        outerContext_ = context;
        return stream_->Dispatch(maxFrames, &CaptureSource::OnStreamFrame, this);
    }
    DispatchContext dispatch{handler, context};
    const int n = pcap_dispatch(pcap_, maxFrames, OnFrame, reinterpret_cast<u_char *>(&dispatch));
    // Zero from a file means its end, and later calls return at once; zero from a live handle just
    // means nothing is waiting.
    if (n == 0 && offline_)
        ended_ = true;
    if (n == PCAP_ERROR_BREAK)
        return 0;
    return n < 0 ? -1 : n;
}

// A frame of a stream that our own filter has to pass.
void CaptureSource::OnStreamFrame(void *self, const uint8_t *frame, size_t length, const timeval &stamp)
{
    auto *source = static_cast<CaptureSource *>(self);
    pcap_pkthdr header{};
    header.ts = stamp;
    // The handler is not told the length on the wire, so both lengths are the captured one, and a
    // filter on packet length tests that.
    header.caplen = header.len = bpf_u_int32(length);
    if (pcap_offline_filter(source->streamFilter_.get(), &header, frame) != 0)
        source->outer_(source->outerContext_, frame, length, stamp);
}

void CaptureSource::Finish(int ms, FrameHandler handler, void *context)
{
    if (!stream_)
        return;
    if (!streamFilter_)
        return stream_->Finish(ms, handler, context);
    // Frames that arrive during the stop pass the same filter as those from Dispatch.
    outer_ = handler;
    outerContext_ = context;
    stream_->Finish(ms, &CaptureSource::OnStreamFrame, this);
}

bool CaptureSource::Stats(unsigned &received, unsigned &dropped) const
{
    if (stream_)
        return stream_->Stats(received, dropped);
    pcap_stat stats{};
    // On false the two output counts are left as the caller had them.
    if (offline_ || pcap_stats(pcap_, &stats) != 0)
        return false;
    received = stats.ps_recv;
    dropped = stats.ps_drop;
    return true;
}

std::string CaptureSource::lastError() const
{
    return stream_ ? stream_->lastError() : pcap_geterr(pcap_);
}

bool CaptureSource::SetFilter(const std::string &expression, std::string *error)
{
    // The dead handle exists to compile against, with the stream's link type and our snap length.
    // It is kept for later calls, so the link type must be known by the first one.
    if (stream_) {
        // The writer did not filter (it was given no expression): the frames are filtered here,
        // as they come, which never holds a frame back.
        if (!streamFilterHandle_)
            streamFilterHandle_ = pcap_open_dead(linkType(), int(kSnapLength));
        auto program = std::make_unique<bpf_program>();
        // With the netmask unknown, libpcap refuses expressions that need it, such as "ip
        // broadcast". The new program is compiled before the old is freed, so a refused expression
        // leaves the former filter in force.
        if (!streamFilterHandle_ ||
            pcap_compile(streamFilterHandle_, program.get(), expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            if (error)
                *error = streamFilterHandle_ ? pcap_geterr(streamFilterHandle_) : "pcap_open_dead";
            return false;
        }
        if (streamFilter_)
            pcap_freecode(streamFilter_.get());
        streamFilter_ = std::move(program);
        filter_ = expression;
        return true;
    }
    bpf_program program{};
    if (pcap_compile(pcap_, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        if (error)
            *error = pcap_geterr(pcap_);
        return false;
    }
    const bool set = pcap_setfilter(pcap_, &program) == 0;
    if (!set && error)
        *error = pcap_geterr(pcap_);
    // Comes after pcap_setfilter has succeeded and before pcap_freecode, because it is still
    // handed the compiled program.
    if (set && loopback_)
        DropLeavingCopiesInKernel(pcap_, &program);
    pcap_freecode(&program);
    if (set)
        filter_ = expression;
    return set;
}

namespace {

// The default case reads errno as the failed call left it, so the caller clears errno beforehand;
// otherwise an older error could be reported. EIO stands in when nothing was set.
int ErrnoOfPcap(int status)
{
    switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED: return EPERM;
    case PCAP_ERROR_NO_SUCH_DEVICE: return ENODEV;
    case PCAP_ERROR_IFACE_NOT_UP: return ENETDOWN;
    case PCAP_ERROR_RFMON_NOTSUP: return EOPNOTSUPP;
    case PCAP_ERROR_ACTIVATED: return EALREADY;
    default: return errno != 0 ? errno : EIO;
    }
}

// Returns false in every case, so a step can record its failure and leave in one statement.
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
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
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

std::string FillIn(const char *text, const std::string &value)
{
    std::string out = text;
    // The search resumes behind the inserted value, so a "%1" inside it is not replaced again and
    // the loop ends. With "a %1 b %1" and "x%1", the first hit is at 2, the search goes on from 5,
    // and the result is "a x%1 b x%1".
    for (size_t at = out.find("%1"); at != std::string::npos; at = out.find("%1", at + value.size()))
        out.replace(at, 2, value);
    return out;
}

std::string FindCaptureDevice(const std::string &address, std::string *error)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) {
        if (error)
            *error = FillIn(str::kNotIpv4Address, address);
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
                // A zero mask would make any two addresses equal and so match everything.
                if (mask != 0 && (have.s_addr & mask) == (wanted.s_addr & mask))
                    subnet = d->name;
            }
        }
    }
    // The names were copied into strings, so the list can go before they are returned.
    pcap_freealldevs(devices);
    if (exact.empty() && subnet.empty() && error)
        *error = FillIn(str::kNoAdapterHolds, address);
    return exact.empty() ? subnet : exact;
}

const char *CaptureSetUp::StepMessage(int step)
{
    switch (step) {
    case kSocket: return str::kCaptureSocketFailed;
    case kHostName: return str::kCaptureHostNameFailed;
    case kBind: return str::kCaptureBindFailed;
    case kOptions: return str::kCaptureOptionFailed;
    // kMode shares this text with kFilter and values not listed above.
    default: return str::kCaptureModeFailed;
    }
}

std::string HostNameCaptureDevice()
{
    CaptureSetUp setUp;
    return ChooseCaptureAdapter(setUp, {}) ? setUp.device : std::string();
}

bool ChooseCaptureAdapter(CaptureSetUp &setUp, const std::string &interfaceOverride)
{
    // 2
    char name[kHostNameBytes] = "";
    if (::gethostname(name, sizeof name) != 0)
        return Fail(setUp, CaptureSetUp::kHostName, errno, SystemErrorText(errno));
    // A truncated host name need not come back terminated.
    name[sizeof name - 1] = '\0';

    // 3
    if (!interfaceOverride.empty()) {
        // Taken unchecked: a name that does not exist shows up later, when the handle is created
        // or activated. The host name is read before this, so its failure counts even with an
        // override.
        setUp.device = interfaceOverride;
        return true;
    }
    std::string address, why;
    if (!ResolveFirstAddress(name, address))
        return Fail(setUp, CaptureSetUp::kBind, EADDRNOTAVAIL, FillIn(str::kHostNameUnresolved, name));
    setUp.device = FindCaptureDevice(address, &why);
    if (setUp.device.empty())
        return Fail(setUp, CaptureSetUp::kBind, EADDRNOTAVAIL, why);
    return true;
}

CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride, const std::string &filter)
{
    CaptureSetUp setUp;
    setUp.device = interfaceOverride;  // named in a failure of any step
    // Run on the spot, so that a failing step can return early while setUp still goes back to the
    // caller; the bool result is not used.
    [&] {
        // 1: the permission check. A packet socket needs CAP_NET_RAW, as the capture does.
        setUp.permissionSocket = Socket(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        if (!setUp.permissionSocket.isValid()) {
            // Without the capability of our own, the capture helper (if installed) captures for us.
            if (errno == EPERM || errno == EACCES) {
                SetUpCaptureThroughHelper(setUp, interfaceOverride, filter, errno);
                // The helper path reports through setUp, so success is read from failedStep.
                return setUp.failedStep == CaptureSetUp::kDone;
            }
            return Fail(setUp, CaptureSetUp::kSocket, errno, SystemErrorText(errno));
        }

        // 2 and 3
        if (!ChooseCaptureAdapter(setUp, interfaceOverride))
            return false;

        // 5
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        // Cleared so that a failure which sets no errno is reported as ENODEV, not as a leftover
        // error.
        errno = 0;
        pcap_t *handle = pcap_create(setUp.device.c_str(), errbuf);
        if (!handle)
            return Fail(setUp, CaptureSetUp::kOptions, errno ? errno : ENODEV, errbuf);
        // From here the source owns the handle, and an early return closes it.
        std::unique_ptr<CaptureSource> source(new CaptureSource(handle, false));
        // Must precede activation, since libpcap refuses these settings on an active handle.
        if (ConfigureCaptureHandle(handle, int(kSnapLength), CapturePromiscuousSetting()) != 0)
            return Fail(setUp, CaptureSetUp::kOptions, EINVAL, pcap_geterr(handle));

        // 6
        errno = 0;
        const int status = pcap_activate(handle);
        // Positive values are libpcap warnings; the capture is active and the set-up goes on.
        if (status < 0) {
            const int error = ErrnoOfPcap(status);
            std::string detail = pcap_geterr(handle);
            if (detail.empty())
                detail = pcap_statustostr(status);
            return Fail(setUp, CaptureSetUp::kMode, error, detail);
        }
        // Dispatch counts on this to return when no frame is waiting.
        if (pcap_setnonblock(handle, 1, errbuf) != 0)
            return Fail(setUp, CaptureSetUp::kOptions, errno ? errno : EIO, errbuf);
        source->fd_ = pcap_get_selectable_fd(handle);
        // Set before SetFilter, which reads it to decide about the leaving copies. Without a
        // filter that step is made below, with no program to combine.
        source->loopback_ = IsLoopbackAdapter(setUp.device);
        std::string refused;
        if (!filter.empty() && !source->SetFilter(filter, &refused))
            return Fail(setUp, CaptureSetUp::kFilter, EINVAL, refused);
        if (filter.empty() && source->loopback_)
            DropLeavingCopiesInKernel(handle, nullptr);
        setUp.source = std::move(source);
        return true;
    }();
    return setUp;
}
