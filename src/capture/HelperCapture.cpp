#include "capture/HelperCapture.h"

#include "capture/CaptureSource.h"
#include "capture/LinkHeader.h"
#include "res/CaptureHelperStrings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netdb.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#ifndef NORVALE_LIBEXEC_FROM_BIN
#define NORVALE_LIBEXEC_FROM_BIN "../libexec"
#endif

namespace {

std::string g_helperPath;

// One read from the pipe at most, and what one dispatch round reads at most before the capture
// thread looks at its stop request again.
constexpr size_t kReadBytes = 256 * 1024;
constexpr size_t kRoundBytes = 4 * 1024 * 1024;
// The pipe's room asked for (the kernel's limit for an unprivileged process is 1 MiB).
constexpr int kPipeBytes = 1024 * 1024;

std::string Replace(const char *text, const std::string &value)
{
    std::string out = text;
    for (size_t at = out.find("%1"); at != std::string::npos; at = out.find("%1", at + value.size()))
        out.replace(at, 2, value);
    return out;
}

std::string ProgramDir()
{
    char path[PATH_MAX] = "";
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

bool IsFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Fail(CaptureSetUp &setUp, int step, int error, std::string detail, std::string hint)
{
    setUp.failedStep = step;
    setUp.error = error;
    setUp.detail = std::move(detail);
    setUp.hint = std::move(hint);
}

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether the helper's group is one of ours; its name in `group`.
bool InHelperGroup(const std::string &helper, std::string &group)
{
    struct stat st {};
    if (::stat(helper.c_str(), &st) != 0)
        return true;
    const struct group *g = ::getgrgid(st.st_gid);
    group = g ? g->gr_name : std::to_string(st.st_gid);
    if (st.st_gid == ::getegid())
        return true;
    std::vector<gid_t> groups(size_t(NGROUPS_MAX) + 1);
    const int n = ::getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[size_t(i)] == st.st_gid)
            return true;
    return false;
}

// The helper's output, read by libpcap's file reader through a stdio stream of our own, so that
// a read waits a bounded time and never for bytes that are not coming.
class HelperStream final : public PcapStream {
public:
    HelperStream(pid_t pid, int input, int output, int errors)
        : pid_(pid),
          input_(input),
          output_(output),
          errors_(errors)
    {
    }

    ~HelperStream() override
    {
        // Its standard input ends: the helper stops by itself; SIGTERM in case it is stuck.
        ::close(input_);
        ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Reap(1000);
        }
        ::close(errors_);
    }

    FILE *open()
    {
        static const cookie_io_functions_t functions{&HelperStream::CookieRead, nullptr, nullptr, nullptr};
        FILE *file = fopencookie(this, "r", functions);
        // Unbuffered: stdio keeps no bytes of its own; what is read ahead is in our buffer.
        if (file)
            setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }

    int outputFd() const { return output_; }
    // Once the header is read: a packet may take this long to arrive whole, and reads go ahead.
    void startCapture(int patienceMs)
    {
        patienceMs_ = patienceMs;
        readAhead_ = true;
    }

    int Dispatch(pcap *handle, int maxFrames, FrameHandler handler, void *context) override
    {
        // Bytes in our buffer are invisible to the capture thread's poll, so a round ends only
        // with the buffer empty, or past its byte budget while the pipe holds more (then the poll
        // returns at once and the next round goes on).
        int handed = 0;
        const size_t start = bytesRead_;
        while (handed < maxFrames && (begin_ < end_ || ReadableNow())) {
            if (bytesRead_ - start >= kRoundBytes && ReadableNow() && begin_ == end_)
                break;
            pcap_pkthdr *header = nullptr;
            const u_char *bytes = nullptr;
            const int got = pcap_next_ex(handle, &header, &bytes);
            if (got == 1) {
                handler(context, bytes, header->caplen);
                ++handed;
                continue;
            }
            error_ = got == PCAP_ERROR_BREAK ? "the capture helper ended" : std::string(pcap_geterr(handle));
            if (timedOut_)
                error_ = "the capture helper's stream stopped inside a packet";
            const std::string report = Report();
            if (!report.empty())
                error_ += ": " + report;
            return -1;
        }
        return handed;
    }

    std::string lastError(pcap *) const override { return error_; }

    // What the helper wrote on standard error (its last line), read without waiting.
    std::string Report()
    {
        char buffer[1024];
        ssize_t n = 0;
        while ((n = ::read(errors_, buffer, sizeof buffer)) > 0 && report_.size() < 4096)
            report_.append(buffer, size_t(n));
        std::string text = report_;
        const size_t usage = text.find("\nusage:");
        if (usage != std::string::npos)
            text.resize(usage);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t last = text.rfind('\n');
        return last == std::string::npos ? text : text.substr(last + 1);
    }

    // The helper's exit code once it has ended within `ms`, -1 for a signal or no end.
    int Reap(int ms)
    {
        if (pid_ <= 0)
            return exit_;
        const int64_t until = MonotonicMs() + ms;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno == ECHILD)) {
                exit_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return exit_;
            }
            if (MonotonicMs() >= until)
                break;
            ::usleep(5000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return exit_ = -1;
    }

private:
    static ssize_t CookieRead(void *self, char *into, size_t size)
    {
        return static_cast<HelperStream *>(self)->read(into, size);
    }

    bool ReadableNow()
    {
        pollfd p{output_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Serves libpcap from our buffer, refilled with one large read when it is empty.
    ssize_t read(char *into, size_t size)
    {
        if (begin_ == end_) {
            pollfd p{output_, POLLIN, 0};
            int ready = 0;
            while ((ready = ::poll(&p, 1, patienceMs_)) < 0 && errno == EINTR) {
            }
            if (ready == 0) {
                timedOut_ = true;
                errno = ETIMEDOUT;
                return -1;
            }
            // Until the capture thread takes over, nothing is read ahead: it only looks at the pipe.
            const size_t want = readAhead_ ? buffer_.size() : std::min(size, buffer_.size());
            ssize_t n = 0;
            while ((n = ::read(output_, buffer_.data(), want)) < 0 && errno == EINTR) {
            }
            if (n <= 0)
                return n;
            begin_ = 0;
            end_ = size_t(n);
            bytesRead_ += size_t(n);
        }
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(into, buffer_.data() + begin_, n);
        begin_ += n;
        return ssize_t(n);
    }

    pid_t pid_;
    int input_, output_, errors_;
    int exit_ = -1;
    int patienceMs_ = kHelperStartMs;
    bool timedOut_ = false;
    bool readAhead_ = false;
    std::string error_, report_;
    std::vector<char> buffer_ = std::vector<char>(kReadBytes);
    size_t begin_ = 0, end_ = 0;
    size_t bytesRead_ = 0;
};

// Steps 2 and 3 as a capture of our own takes them: the host name, its first IPv4 address and
// the adapter that holds it, unless an adapter is named.
bool ChooseAdapter(CaptureSetUp &setUp, const std::string &interfaceOverride)
{
    char name[60] = "";
    if (::gethostname(name, sizeof name) != 0) {
        Fail(setUp, CaptureSetUp::kHostName, errno, std::strerror(errno), {});
        return false;
    }
    name[sizeof name - 1] = '\0';
    if (!interfaceOverride.empty()) {
        setUp.device = interfaceOverride;
        if (setUp.device != "any" && ::if_nametoindex(setUp.device.c_str()) == 0) {
            Fail(setUp, CaptureSetUp::kMode, ENODEV, "no adapter named " + setUp.device,
                 Replace(str::kAdapterMissingHint, setUp.device));
            return false;
        }
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    char text[INET_ADDRSTRLEN] = "";
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        Fail(setUp, CaptureSetUp::kBind, EADDRNOTAVAIL, std::string("host name does not resolve: ") + name, {});
        return false;
    }
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    std::string why;
    setUp.device = FindCaptureDevice(text, &why);
    if (setUp.device.empty()) {
        Fail(setUp, CaptureSetUp::kBind, EADDRNOTAVAIL, why, {});
        return false;
    }
    return true;
}

// Why the helper did not start the stream, from its exit code.
void HelperDidNotStart(CaptureSetUp &setUp, const std::string &helper, int exitCode, const std::string &report)
{
    switch (exitCode) {
    case 2: Fail(setUp, CaptureSetUp::kOptions, EINVAL, report, str::kHelperRefusedHint); break;
    case 3: Fail(setUp, CaptureSetUp::kSocket, EPERM, report, Replace(str::kHelperNoCapabilityHint, helper)); break;
    case 4: Fail(setUp, CaptureSetUp::kMode, ENODEV, report, Replace(str::kAdapterMissingHint, setUp.device)); break;
    default: Fail(setUp, CaptureSetUp::kMode, EPROTO, report, Replace(str::kHelperFailedHint, helper)); break;
    }
}

void RunHelper(CaptureSetUp &setUp, const std::string &helper)
{
    if (::access(helper.c_str(), X_OK) != 0) {
        const int error = errno;
        std::string group;
        if (error == EACCES && !InHelperGroup(helper, group))
            Fail(setUp, CaptureSetUp::kSocket, error, helper + ": " + std::strerror(error),
                 Replace(str::kHelperGroupHint, group));
        else
            Fail(setUp, CaptureSetUp::kSocket, error, helper + ": " + std::strerror(error),
                 Replace(str::kHelperMissingHint, helper));
        return;
    }
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        Fail(setUp, CaptureSetUp::kOptions, errno, std::strerror(errno), {});
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        Fail(setUp, CaptureSetUp::kOptions, error, std::strerror(error), {});
        return;
    }
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);  // room for bursts; a smaller pipe still works
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string snap = std::to_string(kSnapLength);
    const char *argv[] = {
        helper.c_str(), "--interface", setUp.device.c_str(), "--snaplen", snap.c_str(), "--promiscuous", "1", nullptr};
    // It needs nothing from our environment.
    char *environment[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, const_cast<char **>(argv), environment);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    if (spawned != 0) {
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        Fail(setUp, CaptureSetUp::kSocket, spawned, helper + ": " + std::strerror(spawned),
             Replace(str::kHelperMissingHint, helper));
        return;
    }

    auto stream = std::make_unique<HelperStream>(pid, in[1], out[0], err[0]);
    FILE *file = stream->open();
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t *handle = file ? pcap_fopen_offline(file, errbuf) : nullptr;
    if (!handle) {
        if (file)
            std::fclose(file);
        // Ended (it reports why) or stuck: give it a moment to say so, then stop it.
        const int code = stream->Reap(1000);
        std::string report = stream->Report();
        if (report.empty())
            report =
                std::string("the capture helper's stream did not start: ") + (file ? errbuf : std::strerror(errno));
        HelperDidNotStart(setUp, helper, code, report);
        return;
    }
    stream->startCapture(kHelperPacketMs);
    const int fd = stream->outputFd();
    setUp.source = CaptureSource::FromStream(handle, fd, std::move(stream));
}

}  // namespace

void SetCaptureHelperPath(std::string path)
{
    g_helperPath = std::move(path);
}

std::string FindCaptureHelper()
{
    if (!g_helperPath.empty())
        return g_helperPath;
    const std::string dir = ProgramDir();
    if (dir.empty())
        return {};
    for (const std::string &candidate :
         {dir + "/" + kCaptureHelperName, dir + "/" NORVALE_LIBEXEC_FROM_BIN "/norvale/" + kCaptureHelperName})
        if (IsFile(candidate)) {
            // Named without "..", as the log shows it.
            char resolved[PATH_MAX] = "";
            return ::realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
        }
    return {};
}

void SetUpCaptureThroughHelper(CaptureSetUp &setUp, const std::string &interfaceOverride, int error)
{
    const std::string helper = FindCaptureHelper();
    if (helper.empty()) {
        const std::string dir = ProgramDir();
        Fail(setUp, CaptureSetUp::kSocket, error, std::strerror(error),
             Replace(str::kHelperMissingHint, dir + "/" + kCaptureHelperName));
        return;
    }
    if (ChooseAdapter(setUp, interfaceOverride))
        RunHelper(setUp, helper);
}

CaptureSetUp SetUpCaptureWithHelper(const std::string &helper, const std::string &interfaceOverride)
{
    CaptureSetUp setUp;
    if (ChooseAdapter(setUp, interfaceOverride))
        RunHelper(setUp, helper);
    return setUp;
}
