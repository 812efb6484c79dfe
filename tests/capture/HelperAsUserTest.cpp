// Capture through norvale-capture as the users the package is built for run it: an ordinary user
// in the norvale-capture group, a helper with cap_net_raw,cap_net_admin=eip (group-owned, mode
// 0750), in a network namespace of the test's own where tcpdump (as root) watches the same lo.
// The set-up needs root (CI runs the suite as root) and is skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture/CaptureEngine.h"
#include "capture/HelperCapture.h"
#include "capture/PcapWriter.h"
#include "support/Sanitizers.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "nv27cap";

int Shell(const std::string &command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The user and the group, made once on this machine (several test processes may ask at once).
std::string EnsureCaptureUser()
{
    const int lock = open("/tmp/nv27-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return "cannot lock /tmp/nv27-user.lock";
    std::string why;
    if (!getgrnam(kCaptureGroup) && Shell(std::string("groupadd --system ") + kCaptureGroup) != 0)
        why = "groupadd failed";
    if (why.empty() && !getpwnam(kUser) &&
        Shell(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin --groups ") + kCaptureGroup +
              " " + kUser) != 0)
        why = "useradd failed";
    close(lock);
    return why;
}

// What a run as the user reports: "key value" lines.
using Report = std::map<std::string, std::string>;

long Number(const Report &r, const std::string &key)
{
    const auto it = r.find(key);
    return it == r.end() ? -1 : std::atol(it->second.c_str());
}

std::string ReadAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            out.append(buffer, size_t(n));
    return out;
}

bool BringLoopbackUp()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    close(s);
    return up;
}

// The packet times of a capture file, in microseconds, by the number in each datagram's first
// payload bytes (`payloadAt` bytes into each frame).
std::map<uint32_t, int64_t> Times(const std::string &path, size_t payloadAt)
{
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = pcap_open_offline(path.c_str(), error);
    std::map<uint32_t, int64_t> times;
    if (!p)
        return times;
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    while (pcap_next_ex(p, &header, &bytes) == 1) {
        uint32_t number = 0;
        if (header->caplen >= payloadAt + 4)
            std::memcpy(&number, bytes + payloadAt, 4);
        times[number] = int64_t(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
    }
    pcap_close(p);
    return times;
}

class HelperAsUser : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: making a user and giving the helper capabilities needs root";
        const std::string why = EnsureCaptureUser();
        ASSERT_EQ(why, "");
        const passwd *user = getpwnam(kUser);
        const group *capture = getgrnam(kCaptureGroup);
        ASSERT_TRUE(user && capture);
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        captureGid_ = capture->gr_gid;
        char pattern[] = "/tmp/nv27-helper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        // The installed form of the helper: a copy, so that a rebuild of the build tree's never
        // loses its capabilities in the middle of a run.
        helper_ = dir_ + "/norvale-capture";
        fs::copy_file(NORVALE_CAPTURE_HELPER, helper_);
        ASSERT_EQ(chown(helper_.c_str(), 0, captureGid_), 0);
        ASSERT_EQ(chmod(helper_.c_str(), 0750), 0);
        if (Shell("setcap cap_net_raw,cap_net_admin=eip " + helper_) != 0)
            GTEST_SKIP() << "skipped: setcap failed (libcap2-bin missing, or a file system without capabilities)";
        // A folder the user may write its capture file into.
        out_ = dir_ + "/out";
        ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
        ASSERT_EQ(chown(out_.c_str(), uid_, gid_), 0);
    }
    void TearDown() override
    {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // Runs `body` as the user in a network namespace of its own, with tcpdump (root) capturing
    // `filter` on the same lo when asked; the user's report, and tcpdump's file as tcpdumpFile.
    Report AsUser(const std::function<void(std::ostream &)> &body, const std::string &tcpdumpFilter = {})
    {
        int result[2];
        if (pipe(result) != 0)
            return {};
        const pid_t namespaceRoot = fork();
        if (namespaceRoot == 0) {
            close(result[0]);
            std::ostringstream out;
            [&] {
                if (unshare(CLONE_NEWNET) != 0 || !BringLoopbackUp()) {
                    out << "error namespace\n";
                    return;
                }
                pid_t tcpdump = -1;
                const std::string file = dir_ + "/tcpdump.pcap", log = dir_ + "/tcpdump.txt";
                if (!tcpdumpFilter.empty()) {
                    tcpdump = fork();
                    if (tcpdump == 0) {
                        const int errors = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
                        dup2(errors, 2);
                        execlp("tcpdump", "tcpdump", "-i", "lo", "-B", "32768", "-U", "-w", file.c_str(),
                               tcpdumpFilter.c_str(), static_cast<char *>(nullptr));
                        _exit(127);
                    }
                    bool listening = false;
                    for (int i = 0; i < 1000 && !listening; ++i) {
                        std::this_thread::sleep_for(10ms);
                        std::ifstream in(log);
                        std::string text((std::istreambuf_iterator<char>(in)), {});
                        listening = text.find("listening on") != std::string::npos;
                    }
                    if (!listening) {
                        out << "error tcpdump did not start\n";
                        return;
                    }
                }
                int inner[2];
                if (pipe(inner) != 0)
                    return;
                const pid_t user = fork();
                if (user == 0) {
                    close(inner[0]);
                    std::ostringstream said;
                    const gid_t groups[] = {captureGid_};
                    if (setgroups(1, groups) != 0 || setresgid(gid_, gid_, gid_) != 0 ||
                        setresuid(uid_, uid_, uid_) != 0 || geteuid() == 0)
                        said << "error could not become " << kUser << "\n";
                    else
                        body(said);
                    const std::string text = said.str();
                    _exit(write(inner[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
                }
                close(inner[1]);
                out << ReadAll(inner[0]);
                close(inner[0]);
                waitpid(user, nullptr, 0);
                if (tcpdump > 0) {
                    std::this_thread::sleep_for(200ms);  // its last packets are in the file (-U)
                    kill(tcpdump, SIGINT);
                    waitpid(tcpdump, nullptr, 0);
                    out << "tcpdumpFile " << file << "\n";
                }
            }();
            const std::string text = out.str();
            _exit(write(result[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
        }
        close(result[1]);
        const std::string text = ReadAll(result[0]);
        close(result[0]);
        waitpid(namespaceRoot, nullptr, 0);
        Report report;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const size_t blank = line.find(' ');
            report[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        return report;
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0, captureGid_ = 0;
    std::string dir_, helper_, out_;
};

// What the capture thread hands over, and what it logs.
struct Collector {
    std::mutex lock;
    std::condition_variable changed;
    size_t rows = 0;
    std::vector<std::string> failures;
    uint64_t dropsLogged = 0;
    std::function<void()> onBatch;

    CaptureEngine::BatchSink sink()
    {
        return [this](std::vector<PacketRow> &&batch) {
            if (onBatch)
                onBatch();
            std::lock_guard l(lock);
            rows += batch.size();
            changed.notify_all();
        };
    }
    CaptureEngine::LogSink log()
    {
        return [this](CaptureEngine::Event event, const std::string &line) {
            std::lock_guard l(lock);
            if (event == CaptureEngine::Event::SourceFailed)
                failures.push_back(line);
            if (event == CaptureEngine::Event::KernelDropped)
                dropsLogged += std::stoull(line);
        };
    }
    bool waitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, limit, [&] { return rows >= count; });
    }
};

// A blocking UDP socket on 127.0.0.1 and its port.
struct Udp {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Udp()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    void SendTo(int to, size_t bytes, long count) const
    {
        std::vector<char> payload(bytes, 'n');
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(to));
        // Numbered, so that two captures of the same datagrams can be matched one by one.
        for (long i = 0; i < count; ++i) {
            const uint32_t number = uint32_t(i);
            std::memcpy(payload.data(), &number, std::min(payload.size(), sizeof number));
            sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
    }
};

std::string Filter(int port)
{
    return "udp and dst port " + std::to_string(port);
}

int64_t MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The user's capture: set up through the helper, the engine started; "error ..." when it is not.
bool StartAsUser(std::ostream &out, CaptureEngine &engine, const std::string &helper, const std::string &filter,
                 std::unique_ptr<PcapWriter> pcap = nullptr, const std::string &pcapPath = {})
{
    CaptureSetUp setUp = SetUpCaptureWithHelper(helper, "lo", filter);
    if (setUp.failedStep != CaptureSetUp::kDone) {
        out << "error step " << setUp.failedStep << ": " << setUp.detail << " (" << setUp.hint << ")\n";
        return false;
    }
    if (pcap)
        engine.SetPcapWriter(std::move(pcap), pcapPath);
    if (!engine.Start(std::move(setUp.source), nullptr)) {
        out << "error engine\n";
        return false;
    }
    return true;
}

// A packet the filter rejects, then a quiet ring for longer than any reader's patience: the
// capture goes on and lists what comes after.
TEST_F(HelperAsUser, FilterWithARejectedPacketInTheMiddle)
{
    const std::string helper = helper_;
    const Report r = AsUser([&](std::ostream &out) {
        Udp receiver, other, sender;
        Collector got;
        CaptureEngine engine(got.sink(), got.log());
        if (!StartAsUser(out, engine, helper, Filter(receiver.port)))
            return;
        sender.SendTo(receiver.port, 100, 50);
        got.waitFor(50, 10s);
        sender.SendTo(other.port, 100, 1);
        std::this_thread::sleep_for(2500ms);
        sender.SendTo(receiver.port, 100, 50);
        got.waitFor(100, 10s);
        engine.Stop();
        out << "listed " << got.rows << "\nfailures " << got.failures.size() << "\n";
    });
    ASSERT_EQ(r.count("error"), 0u) << r.at("error");
    EXPECT_EQ(Number(r, "listed"), 100);
    EXPECT_EQ(Number(r, "failures"), 0);
}

// A burst of 1,472-byte datagrams (a full Ethernet frame's worth each): the helper path lists what
// tcpdump captures of it, and the capture file it writes carries tcpdump's times.
TEST_F(HelperAsUser, BurstListedAsTcpdumpCapturesItWithItsTimes)
{
    const std::string helper = helper_, pcapPath = out_ + "/ours.pcap";
    constexpr long kCount = 10000;
    const Udp receiver;  // made before the namespace: only its port is used, inside
    const int port = receiver.port;
    const Report r = AsUser(
        [&](std::ostream &out) {
            Udp sender;
            // The port tcpdump was told of is taken here again, in the namespace.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            const int bound = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // With a socket that asks for receive times, the kernel stamps each packet once, and
            // every capture sees that time; otherwise each packet socket stamps it as it gets it,
            // microseconds apart on a loaded machine.
            const int on = 1;
            setsockopt(bound, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
            if (bind(bound, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                out << "error port taken\n";
                return;
            }
            Collector got;
            CaptureEngine engine(got.sink(), got.log());
            auto writer = std::make_unique<PcapWriter>();
            if (!writer->Open(pcapPath, nullptr)) {
                out << "error pcap file\n";
                return;
            }
            if (!StartAsUser(out, engine, helper, Filter(port), std::move(writer), pcapPath))
                return;
            sender.SendTo(port, 1472, kCount);
            got.waitFor(kCount, 20s);
            engine.Stop();
            close(bound);
            const CaptureEngine::Stats stats = engine.LastStats();
            out << "listed " << got.rows << "\ndropped " << stats.kernelDropped << "\ncounted " << stats.kernelCounted
                << "\n";
        },
        Filter(port));
    ASSERT_EQ(r.count("error"), 0u) << r.at("error");
    // Ours holds IP packets, tcpdump's lo frames behind a 14-byte link header.
    const std::map<uint32_t, int64_t> ours = Times(pcapPath, 28), theirs = Times(r.at("tcpdumpFile"), 14 + 28);
    // Everything tcpdump captured is listed; all of it, unless drops were reported.
    EXPECT_GE(Number(r, "listed"), long(theirs.size()));
    EXPECT_EQ(Number(r, "counted"), 1);  // the helper's counts arrived
    if (Number(r, "dropped") == 0) {
        EXPECT_EQ(Number(r, "listed"), kCount);
    }
    EXPECT_EQ(long(ours.size()), Number(r, "listed"));
    int64_t worst = 0;
    std::vector<int64_t> offsets;
    for (const auto &[number, time] : theirs) {
        const auto it = ours.find(number);
        if (it == ours.end())
            continue;
        offsets.push_back(it->second - time);
        worst = std::max(worst, std::abs(offsets.back()));
    }
    EXPECT_GT(offsets.size(), size_t(kCount / 2));
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LE(worst, 50) << "microseconds";
    RecordProperty("median_offset_us", std::to_string(offsets.empty() ? 0 : offsets[offsets.size() / 2]));
    RecordProperty("worst_offset_us", std::to_string(worst));
}

// A capture thread held up while 200 MB arrive: the helper's kernel ring overflows, and the
// drops reach the log as they do for a capture of our own.
TEST_F(HelperAsUser, DropsAreReported)
{
    const std::string helper = helper_;
    const Report r = AsUser([&](std::ostream &out) {
        Udp receiver, sender;
        Collector got;
        std::atomic<bool> held{false};
        got.onBatch = [&] {
            if (!held.exchange(true))
                std::this_thread::sleep_for(4s);
        };
        CaptureEngine engine(got.sink(), got.log());
        if (!StartAsUser(out, engine, helper, Filter(receiver.port)))
            return;
        sender.SendTo(receiver.port, 100, 1);
        sender.SendTo(receiver.port, 65000, 3000);
        // The held batch is let go; the counts come at least once a second.
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(100ms);
            std::lock_guard l(got.lock);
            if (got.dropsLogged > 0)
                break;
        }
        engine.Stop();
        out << "logged " << got.dropsLogged << "\ndropped " << engine.LastStats().kernelDropped << "\n";
    });
    ASSERT_EQ(r.count("error"), 0u) << r.at("error");
    EXPECT_GT(Number(r, "logged"), 0);
    EXPECT_GE(Number(r, "dropped"), Number(r, "logged"));
}

// 停止 while a burst runs returns promptly, whatever the helper and the ring hold.
TEST_F(HelperAsUser, StopDuringABurstIsPrompt)
{
    const std::string helper = helper_;
    const Report r = AsUser([&](std::ostream &out) {
        Udp receiver, sender;
        Collector got;
        CaptureEngine engine(got.sink(), got.log());
        if (!StartAsUser(out, engine, helper, Filter(receiver.port)))
            return;
        std::atomic<bool> done{false};
        std::thread flood([&] {
            for (int i = 0; i < 100000 && !done; ++i)
                sender.SendTo(receiver.port, 1472, 100);
        });
        got.waitFor(1000, 10s);
        const int64_t start = MonotonicMs();
        engine.Stop();
        const int64_t took = MonotonicMs() - start;
        done = true;
        flood.join();
        out << "stopMs " << took << "\nlisted " << got.rows << "\n";
    });
    ASSERT_EQ(r.count("error"), 0u) << r.at("error");
    EXPECT_GE(Number(r, "listed"), 1000);
    RecordProperty("stop_ms", r.count("stopMs") ? r.at("stopMs") : "");
    // Within a second, as the user wants it: the stop's own bound is kStreamFinishMs (the
    // helper ends by itself well before it); the rest is room for a loaded machine. Under
    // ThreadSanitizer every step of the stop runs several times slower, so the bound does too.
    EXPECT_LE(Number(r, "stopMs"), kUnderThreadSanitizer ? 3000 : 1000) << "ms";
    EXPECT_GE(Number(r, "stopMs"), 0);
}

// Installed set-user-ID root by mistake, the helper takes the user's own ids before it opens
// anything: the user gains no capture, and no root.
TEST_F(HelperAsUser, SetUserIdRootGivesTheUserNothing)
{
    const std::string copy = dir_ + "/norvale-capture-setuid";
    fs::copy_file(NORVALE_CAPTURE_HELPER, copy);
    ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    const Report r = AsUser([&](std::ostream &out) {
        int output[2];
        if (pipe(output) != 0)
            return;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(output[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(copy.c_str(), copy.c_str(), "--interface", "lo", "--snaplen", "100", "--promiscuous", "0",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(output[1]);
        const std::string stream = ReadAll(output[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        out << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\nstream " << stream.size() << "\n";
    });
    ASSERT_EQ(r.count("error"), 0u) << r.at("error");
    EXPECT_EQ(Number(r, "exit"), kHelperNoPermission);
    EXPECT_EQ(Number(r, "stream"), 0);
}

}  // namespace
