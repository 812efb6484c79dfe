#include "capture/HelperCapture.h"

#include "capture/CaptureRing.h"
#include "capture/CaptureSource.h"
#include "capture/LinkHeader.h"
#include "net/SystemError.h"
#include "capture/PcapStreamParser.h"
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
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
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

// The helper's output: records in the shared ring, parsed where they lie, and a socket whose
// bytes say that records were published and whose end is the helper's end. The socket is read
// without waiting whenever the capture thread's poll finds it readable, before the ring is
// looked at, so that whatever is published after that look comes with a new byte. Only the end of
// the socket ends the stream; a quiet ring is a quiet adapter.
class HelperStream final : public PcapStream {
public:
    HelperStream(pid_t pid, int wakeUps, int errors, std::unique_ptr<CaptureRing> ring)
        : pid_(pid),
          wakeUps_(wakeUps),
          errors_(errors),
          ring_(std::move(ring))
    {
    }

    ~HelperStream() override
    {
        // Its standard input ends: the helper stops by itself; SIGTERM in case it is stuck,
        // SIGKILL past that. The ring is unmapped once it has gone.
        ::close(wakeUps_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Reap(kReapMs);
        }
        ::close(errors_);
    }

    int wakeFd() const { return wakeUps_; }
    bool failed() const { return !error_.empty() || parser_.failed(); }

    // Takes in the wake-ups without waiting. False at the socket's end or on an error.
    bool TakeWakeUps()
    {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(wakeUps_, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            readError_ = n < 0 ? errno : 0;
            ended_ = true;
            return false;
        }
    }

    // The file header, once it is in the ring. False while it is not (or the stream failed).
    bool TakeHeader()
    {
        if (parser_.headerSeen())
            return true;
        size_t have = 0;
        if (!Waiting(have))
            return false;
        const size_t used = parser_.TakeHeader(ring_->Data(), have);
        ring_->Release(used);
        return used > 0;
    }
    bool headerSeen() const { return parser_.headerSeen(); }
    bool ended() const { return ended_; }

    // The records waiting, at most `maxFrames`, handed on where they lie: the ring's room is
    // given back as each one is done with.
    int Dispatch(int maxFrames, CaptureFrameHandler handler, void *context) override
    {
        ReadErrors();
        TakeWakeUps();
        const int handed = Hand(maxFrames, handler, context);
        if (failed()) {
            if (error_.empty())
                error_ = parser_.error();
            return -1;
        }
        if (handed == 0 && ended_ && !recordReady())
            return EndOfStream();
        return handed;
    }

    bool hasBuffered() const override { return recordReady() || ended_; }

    void Finish(int ms, CaptureFrameHandler handler, void *context) override
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);  // it hands over its last ring block and ends at a record's end
        const int64_t until = MonotonicMs() + ms;
        for (;;) {
            TakeWakeUps();
            Hand(INT_MAX, handler, context);
            const int64_t left = until - MonotonicMs();
            if (ended_ || failed() || left <= 0)
                break;
            pollfd p{wakeUps_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) < 0 && errno != EINTR)
                break;
        }
        ReadErrors();
    }

    int linkType() const override { return parser_.linkType(); }

    bool Stats(unsigned &received, unsigned &dropped) const override
    {
        if (!haveCounts_)
            return false;
        received = received_;
        dropped = dropped_;
        return true;
    }

    std::string lastError() const override { return error_; }
    void Refresh() override { ReadErrors(); }

    // What the helper wrote on standard error, read without waiting: its counts are kept, and
    // its last other line is the report.
    std::string Report()
    {
        ReadErrors();
        return report_;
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
    // A stuck helper is killed this long after it was asked to end.
    static constexpr int kReapMs = 500;

    // The bytes published and not yet taken. False, with the stream failed, when the helper's
    // position cannot be right.
    bool Waiting(size_t &have)
    {
        if (failed())
            return false;
        if (!ring_->Available(have)) {
            error_ = str::kHelperRingInvalid;
            return false;
        }
        return true;
    }

    bool recordReady() const
    {
        size_t have = 0;
        if (failed() || !ring_->Available(have))
            return !failed();  // Dispatch says what is wrong
        return parser_.RecordReady(ring_->Data(), have);
    }

    int Hand(int maxFrames, CaptureFrameHandler handler, void *context)
    {
        int handed = 0;
        PcapRecord record;
        for (size_t have = 0, used = 0; handed < maxFrames && Waiting(have);) {
            if (!parser_.headerSeen() && !TakeHeader())
                break;
            if (!Waiting(have) || !parser_.Next(ring_->Data(), have, record, used))
                break;
            handler(context, record.bytes, record.capturedLength, record.stamp);
            ring_->Release(used);
            ++handed;
        }
        return handed;
    }

    int EndOfStream()
    {
        if (error_.empty()) {
            size_t have = 0;
            const bool partial = ring_->Available(have) && have > 0;
            error_ = partial      ? str::kHelperStreamCut
                     : readError_ ? std::string(str::kHelperUnreadable) + ": " + SystemErrorText(readError_)
                                  : str::kHelperEnded;
            const std::string report = Report();
            if (!report.empty())
                error_ += ": " + report;
        }
        return -1;
    }

    void ReadErrors()
    {
        char buffer[1024];
        for (ssize_t n = 0; (n = ::read(errors_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    if (line_.size() < kMaxLine)
                        line_ += buffer[i];
                    continue;
                }
                while (!line_.empty() && line_.back() == '\r')
                    line_.pop_back();
                unsigned received = 0, dropped = 0;
                if (ParseHelperCountsLine(line_, received, dropped)) {
                    haveCounts_ = true;
                    received_ = received;
                    dropped_ = dropped;
                } else if (line_.rfind("usage:", 0) != 0 && !usage_) {
                    report_ = line_;
                } else {
                    usage_ = true;  // the usage text follows a refusal: the refusal is the report
                }
                line_.clear();
            }
        }
    }

    static constexpr size_t kMaxLine = 1024;

    pid_t pid_;
    int wakeUps_, errors_;
    std::unique_ptr<CaptureRing> ring_;
    int exit_ = -1;
    bool ended_ = false;
    int readError_ = 0;
    PcapStreamParser parser_;
    std::string error_, report_, line_;
    bool usage_ = false;
    bool haveCounts_ = false;
    unsigned received_ = 0, dropped_ = 0;
};

// Steps 2 and 3 as a capture of our own takes them; an adapter named that is not there is said
// before the helper runs.
bool ChooseHelperAdapter(CaptureSetUp &setUp, const std::string &interfaceOverride)
{
    if (!ChooseCaptureAdapter(setUp, interfaceOverride))
        return false;
    if (!interfaceOverride.empty() && interfaceOverride != "any" && ::if_nametoindex(interfaceOverride.c_str()) == 0) {
        Fail(setUp, CaptureSetUp::kMode, ENODEV, FillIn(str::kNoAdapterNamed, interfaceOverride),
             FillIn(str::kAdapterMissingHint, interfaceOverride));
        return false;
    }
    return true;
}

// Why the helper did not start the stream, from its exit code.
void HelperDidNotStart(CaptureSetUp &setUp, const std::string &helper, int exitCode, const std::string &report)
{
    switch (exitCode) {
    case kHelperRefused:
        if (report.rfind(kHelperFilterPrefix, 0) == 0)
            Fail(setUp, CaptureSetUp::kFilter, EINVAL, report.substr(kHelperFilterPrefix.size()), {});
        else
            Fail(setUp, CaptureSetUp::kOptions, EINVAL, report, str::kHelperRefusedHint);
        break;
    case kHelperNoPermission:
        Fail(setUp, CaptureSetUp::kSocket, EPERM, report, FillIn(str::kHelperNoCapabilityHint, helper));
        break;
    case kHelperNoAdapter:
        Fail(setUp, CaptureSetUp::kMode, ENODEV, report, FillIn(str::kAdapterMissingHint, setUp.device));
        break;
    default: Fail(setUp, CaptureSetUp::kMode, EPROTO, report, FillIn(str::kHelperFailedHint, helper)); break;
    }
}

void RunHelper(CaptureSetUp &setUp, const std::string &helper, const std::string &filter)
{
    if (::access(helper.c_str(), X_OK) != 0) {
        const int error = errno;
        std::string group;
        if (error == EACCES && !InHelperGroup(helper, group))
            Fail(setUp, CaptureSetUp::kSocket, error, helper + ": " + SystemErrorText(error),
                 FillIn(str::kHelperGroupHint, group));
        else
            Fail(setUp, CaptureSetUp::kSocket, error, helper + ": " + SystemErrorText(error),
                 FillIn(str::kHelperMissingHint, helper));
        return;
    }
    if (filter.size() > kMaxFilterBytes) {
        Fail(setUp, CaptureSetUp::kFilter, EINVAL, FillIn(str::kFilterTooLong, std::to_string(kMaxFilterBytes)), {});
        return;
    }
    // The ring the records come in, the socket that says they are there (and that the program
    // is there), and the helper's standard error.
    auto ring = std::make_unique<CaptureRing>();
    const int ringFd = ring->Create(kCaptureRingBytes);
    if (ringFd < 0) {
        Fail(setUp, CaptureSetUp::kOptions, errno, std::string(str::kHelperRingNotMade) + ": " + SystemErrorText(errno),
             {});
        return;
    }
    int wake[2], err[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake) != 0) {
        const int error = errno;
        ::close(ringFd);
        Fail(setUp, CaptureSetUp::kOptions, error, SystemErrorText(error), {});
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {ringFd, wake[0], wake[1]})
            ::close(fd);
        Fail(setUp, CaptureSetUp::kOptions, error, SystemErrorText(error), {});
        return;
    }
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    ::fcntl(wake[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, wake[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ringFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string snap = std::to_string(kSnapLength);
    std::vector<const char *> argv = {
        helper.c_str(), "--ring",     "--interface",   setUp.device.c_str(),
        "--snaplen",    snap.c_str(), "--promiscuous", CapturePromiscuousSetting() ? "1" : "0"};
    if (!filter.empty()) {
        argv.push_back("--filter");
        argv.push_back(filter.c_str());
    }
    argv.push_back(nullptr);
    // It needs nothing from our environment.
    char *environment[] = {nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, helper.c_str(), &actions, nullptr, const_cast<char **>(argv.data()), environment);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {wake[1], ringFd, err[1]})
        ::close(fd);
    if (spawned != 0) {
        for (int fd : {wake[0], err[0]})
            ::close(fd);
        Fail(setUp, CaptureSetUp::kSocket, spawned, helper + ": " + SystemErrorText(spawned),
             FillIn(str::kHelperMissingHint, helper));
        return;
    }

    // The stream's header is the sign that the helper captures; until then it may still refuse.
    auto stream = std::make_unique<HelperStream>(pid, wake[0], err[0], std::move(ring));
    const int64_t until = MonotonicMs() + kHelperStartMs;
    for (;;) {
        const bool open = stream->TakeWakeUps();
        if (stream->TakeHeader() || stream->failed() || !open)
            break;
        const int64_t left = until - MonotonicMs();
        pollfd p{stream->wakeFd(), POLLIN, 0};
        if (left <= 0 || (::poll(&p, 1, int(left)) < 0 && errno != EINTR))
            break;
    }
    if (!stream->headerSeen()) {
        // Ended (it reports why) or stuck: give it a moment to say so, then stop it.
        const int code = stream->Reap(stream->ended() ? 1000 : 0);
        std::string report = stream->Report();
        if (code == kHelperStopped || code < 0 || report.empty())
            report = std::string(str::kHelperStreamNotStarted) + (report.empty() ? "" : ": " + report);
        HelperDidNotStart(setUp, helper, code < 0 || code == kHelperStopped ? kHelperCannotOpen : code, report);
        return;
    }
    const int fd = stream->wakeFd();
    setUp.source = CaptureSource::FromStream(fd, std::move(stream), filter);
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

void SetUpCaptureThroughHelper(CaptureSetUp &setUp, const std::string &interfaceOverride, const std::string &filter,
                               int error)
{
    const std::string helper = FindCaptureHelper();
    if (helper.empty()) {
        const std::string dir = ProgramDir();
        Fail(setUp, CaptureSetUp::kSocket, error, SystemErrorText(error),
             FillIn(str::kHelperMissingHint, dir + "/" + kCaptureHelperName));
        return;
    }
    if (ChooseHelperAdapter(setUp, interfaceOverride))
        RunHelper(setUp, helper, filter);
}

CaptureSetUp SetUpCaptureWithHelper(const std::string &helper, const std::string &interfaceOverride,
                                    const std::string &filter)
{
    CaptureSetUp setUp;
    if (ChooseHelperAdapter(setUp, interfaceOverride))
        RunHelper(setUp, helper, filter);
    return setUp;
}
