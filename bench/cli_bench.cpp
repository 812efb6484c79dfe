// norvale-cli's TCP receive flood against the references a user would reach for, in the same
// run, alternated over several rounds: a bare recv loop with the page's 1536-byte reads, plain
// socat -u writing to /dev/null (its own default buffer, as users run it), and ncat --recv-only
// (64 KiB reads) beside them as information. Each receiver takes one
// connection from 127.0.0.1; the sender writes the flood, shuts its side down and waits for the
// receiver's close, so the time covers every byte read. Besides its own lines it prints the rows
// of the benchmark table ("| figure | page | reference | ratio | rounds | target |").
//
//   cli_bench [rounds] [first-k]   NORVALE_BENCH_MB sets the flood size (default 256 MiB);
//                                  first-k runs only the first k receivers (2: bare and --quiet)
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

size_t FloodBytes()
{
    const char *mb = std::getenv("NORVALE_BENCH_MB");
    const long value = mb ? std::atol(mb) : 0;
    return size_t(value > 0 ? value : 256) << 20;
}

// Half text lines, half random bytes: the display's text path meets both.
std::string Block()
{
    std::string block;
    while (block.size() < 32768)
        block += "GET /status HTTP/1.1 counter=" + std::to_string(block.size()) + " value=abcdefghij\r\n";
    block.resize(32768);
    std::mt19937 random(42);
    while (block.size() < 65536)
        block.push_back(char(random() & 0xFF));
    return block;
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Connects (retrying while the receiver starts, at most 5 s), sends the flood, shuts down and
// waits for the receiver to close. The MB/s of the whole, or 0 when something failed.
double Flood(int port, const std::string &block, size_t total)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = -1;
    for (int i = 0; i < 500; ++i) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            break;
        ::close(fd);
        fd = -1;
        ::poll(nullptr, 0, 10);
    }
    if (fd < 0)
        return 0;
    const auto start = Clock::now();
    size_t sent = 0;
    while (sent < total) {
        const ssize_t n = ::send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char byte;
    pollfd p{fd, POLLIN, 0};
    const bool closed = ::poll(&p, 1, 120000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return closed ? double(total) / (1 << 20) / s : 0;
}

pid_t Spawn(const std::vector<std::string> &args, bool toDevNull)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (toDevNull)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &s : args)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The bare loop: accept one connection, recv 1536 bytes at a time until the end, close.
pid_t BareReceiver(int port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[1536];
        long long total = 0;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            total += n;
        ::close(fd);
        _exit(total > 0 ? 0 : 1);
    }
    ::close(listener);
    return pid;
}

struct Receiver {
    const char *name;
    std::function<pid_t(int port)> start;
    std::vector<double> rates;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const size_t total = FloodBytes();
    const std::string block = Block();
    const std::string cli = NORVALE_CLI;
    const auto cliArgs = [&](int port, std::vector<std::string> extra) {
        std::vector<std::string> a = {cli, "tcp-server", "--host", "127.0.0.1", "--port", std::to_string(port)};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    std::vector<Receiver> receivers = {
        {"bare recv loop (1536-byte reads)", [](int port) { return BareReceiver(port); }, {}},
        {"norvale-cli tcp-server --quiet", [&](int port) { return Spawn(cliArgs(port, {"--quiet"}), true); }, {}},
        {"socat -u TCP-LISTEN OPEN:/dev/null",
         [](int port) {
             return Spawn(
                 {"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"},
                 true);
         },
         {}},
        {"norvale-cli tcp-server > /dev/null (text lines)",
         [&](int port) { return Spawn(cliArgs(port, {}), true); },
         {}},
        {"norvale-cli tcp-server --hex > /dev/null",
         [&](int port) { return Spawn(cliArgs(port, {"--hex"}), true); },
         {}},
        {"norvale-cli tcp-server --json > /dev/null",
         [&](int port) { return Spawn(cliArgs(port, {"--json"}), true); },
         {}},
        {"ncat -l --recv-only > /dev/null",
         [](int port) {
             return Spawn({"ncat", "-l", "127.0.0.1", std::to_string(port), "--recv-only"}, true);
         },
         {}},
    };
    if (argc > 2)
        receivers.resize(std::clamp<size_t>(size_t(std::atoi(argv[2])), 2, receivers.size()));
    std::printf("TCP receive flood of %zu MiB over 127.0.0.1, %d rounds, receivers alternated\n", total >> 20, rounds);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < receivers.size(); ++k) {
            Receiver &r = receivers[(k + size_t(round)) % receivers.size()];
            const int port = FreePort();
            const pid_t pid = r.start(port);
            const double rate = pid > 0 ? Flood(port, block, total) : 0;
            End(pid);
            r.rates.push_back(rate);
        }
    }
    for (const Receiver &r : receivers) {
        const auto [lo, hi] = std::minmax_element(r.rates.begin(), r.rates.end());
        std::printf("  %-50s median %7.1f MB/s  (min %.1f, max %.1f)\n", r.name, Median(r.rates), *lo, *hi);
    }
    // The table rows: each ratio is taken round by round (the two ran back to back).
    const auto row = [&](const char *figure, size_t page, size_t reference, const char *target) {
        if (page >= receivers.size())
            return;
        std::vector<double> ratios;
        for (int i = 0; i < rounds; ++i)
            ratios.push_back(
                receivers[reference].rates[i] > 0 ? receivers[page].rates[i] / receivers[reference].rates[i] : 0);
        const auto spread = [](const std::vector<double> &v, const char *format) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            char text[96];
            std::snprintf(text, sizeof text, format, Median(v), *lo, *hi);
            return std::string(text);
        };
        std::printf("| %s, %zu MiB receive flood | %s | %s %s | %s | %d | %s |\n", figure, total >> 20,
                    spread(receivers[page].rates, "%.1f MB/s (%.1f-%.1f)").c_str(), receivers[reference].name,
                    spread(receivers[reference].rates, "%.1f MB/s (%.1f-%.1f)").c_str(),
                    spread(ratios, "%.3f (%.3f-%.3f)").c_str(), rounds, target);
    };
    row("norvale-cli tcp-server --quiet", 1, 0, ">= 0.9");
    row("norvale-cli tcp-server, text lines to /dev/null", 3, 2, ">= 1.0");
    row("norvale-cli tcp-server --hex to /dev/null", 4, 2, ">= 0.8");
    row("norvale-cli tcp-server --json to /dev/null", 5, 2, ">= 0.6");
    row("ncat --recv-only (64 KiB reads) to /dev/null", 6, 2, "information");
    return 0;
}
