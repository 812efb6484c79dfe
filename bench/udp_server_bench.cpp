// Loopback runs of the UDP server page, page and bare C references alternated round by round in
// the same process run, each row printed with its rounds and spread:
//
//   udp_server_bench flood [RATE]     1,000,000 datagrams of 128 bytes (ASCII and random bytes) at
//                                     RATE per second (0: as fast as the socket takes them):
//                                     shown/sent and kernel drops, page and a bare recvfrom loop
//   udp_server_bench burst [N]        N new senders (20,000 unless given), one datagram each
//   udp_server_bench senders4         4 senders at once, 250,000 datagrams of 128 bytes each, at
//                                     full speed: shown/sent, page and a bare recvfrom loop
//   udp_server_bench echo             透明回复, 64-byte datagrams, 32 in flight, beside a blocking
//                                     recvfrom/sendto loop
//   udp_server_bench memory           RSS per shown 128-byte line, the system log published
//   udp_server_bench long-flood [N]   RSS after N datagrams (2,000,000 unless given), log published
//   udp_server_bench past-bound [N] [MiB]  N datagrams of 128 B (4,000,000 unless given) through a
//                                     display bound of MiB (64 unless given; the default bound is
//                                     1024): kernel drops beside the bare loop's,
//                                     RSS against the bound
//
// Every row says the rate the senders reached and the bare loop's MB/s.
//
// The page runs offscreen, visible, with its log, a fresh page for every round.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "app/ProductSettings.h"
#include "res/ControlIds.h"
#include "BenchRounds.h"
#include "BenchSockets.h"
#include "BenchSupport.h"
#include "net/Datagram.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_UdpServer.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/LineStore.h"
#include "ui/SystemLog.h"

namespace {

using namespace bench_support;

// The largest worst timer lateness of every page round of this run.
qint64 g_worstStall = 0;

void tickClock()
{
    const std::tm now = LocalNow();
    SetCurrentTimeText(DateText(now) + " " + TimeText(now));
}

// The UDP server page, visible with its published log, listening on a free port of 127.0.0.1,
// as the main window holds them (the clock ticks once a second, the log keeps its newest
// 1,000,000 lines).
struct UdpPage {
    CExtentListBox log;
    CDlg_UdpServer page;
    QTimer clock;
    StallProbe probe;
    int port = freePort(SOCK_DGRAM);

    UdpPage()
    {
        // Bounded as the main window's log page bounds it by default: its newest lines, by count.
        log.lines()->setMaxLines(size_t(ProductSettings().logMaxLines));
        log.lines()->setMaxBytes(0);
        SetSystemLog(&log);
        page.Create(nullptr);
        page.resize(720, 580);
        page.show();
        log.resize(600, 400);
        log.show();
        QObject::connect(&clock, &QTimer::timeout, tickClock);
        clock.start(1000);
        tickClock();
        Ctl<QLineEdit>(&page, id::udp::kPort)->setText(QString::number(port));
        page.StartListening();
        waitFirstPaint({&page, &log});
    }
    ~UdpPage() { SetSystemLog(nullptr); }
    void echoOn()
    {
        Ctl<QCheckBox>(&page, id::udp::kAutoReply)->click();
        Ctl<QRadioButton>(&page, id::udp::kEchoReply)->click();
    }
    void startProbe() { probe.start(); }
    void stopProbe() { g_worstStall = std::max(g_worstStall, probe.stop()); }
};

// The CPU seconds the threads named `name` of this process have used so far.
double threadCpuSeconds(const char *name)
{
    double total = 0;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    while (const dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string called;
        std::getline(comm, called);
        if (called != name)
            continue;
        std::ifstream stat(dir + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream fields(text.substr(paren + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::atol(field.c_str());
            if (i == 15)
                stime = std::atol(field.c_str());
        }
        total += double(utime + stime) / tick;
    }
    ::closedir(tasks);
    return total;
}

// The reader thread's CPU per datagram shown, in microseconds, per page round.
std::vector<double> g_readerMicros;

std::string readerNote()
{
    if (g_readerMicros.empty())
        return "";
    std::string note = "; the reader's CPU " + spreadText(spreadOf(g_readerMicros), 2, " us") + " per datagram";
    g_readerMicros.clear();
    return note;
}

// The bare reference's socket: the same receive buffer as the page's.
int bareReceiver()
{
    const int s = boundSocket(SOCK_DGRAM);
    int bytes = kDatagramReceiveBuffer;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return s;
}

// Runs the event loop until `done` holds and `count` has not changed for 300 ms.
void settle(const std::function<long()> &count, const std::function<bool()> &done)
{
    long last = -1;
    Clock::time_point changed = Clock::now();
    runUntil(
        [&] {
            const long now = count();
            if (now != last) {
                last = now;
                changed = Clock::now();
            }
            return done() && seconds(changed, Clock::now()) > 0.3;
        },
        900000);
}

// A bare recvfrom loop on this thread, reading with the page's buffer size, until `done` holds
// and nothing has come for 300 ms. Returns the datagrams received.
long bareReceive(int s, const std::atomic<bool> &done)
{
    std::vector<char> buffer(kMaxDatagramPayload);
    long received = 0;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 300) <= 0) {
            if (done.load())
                return received;
            continue;
        }
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(s, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len) >= 0)
            ++received;
    }
}

struct Drops {
    std::vector<double> page, bare;
};

std::string dropsNote(const Drops &d)
{
    return "kernel drops page " + spreadText(spreadOf(d.page), -1, "") + ", bare " +
           spreadText(spreadOf(d.bare), -1, "");
}

// A bare round: the reference socket, `send(port)` on a thread of its own, the recvfrom loop here.
// Returns received/sent and adds the socket's kernel drops to `drops`.
// What the senders and the bare loop reached, per round: datagrams sent per second, and the bare
// loop's MB/s of payload.
struct Rates {
    std::vector<double> send, bareMBps;
};
Rates g_rates;

std::string ratesNote()
{
    std::string note = "send rate " + spreadText(spreadOf(g_rates.send), -1, "/s");
    if (!g_rates.bareMBps.empty())
        note += "; bare loop " + spreadText(spreadOf(g_rates.bareMBps), 0, " MB/s");
    g_rates = {};
    return note;
}

// Times a sender: its datagrams per second go to g_rates.
long timedSend(const std::function<long(int)> &send, int port)
{
    const auto t0 = Clock::now();
    const long sent = send(port);
    g_rates.send.push_back(double(sent) / seconds(t0, Clock::now()));
    return sent;
}

double bareRound(const std::function<long(int)> &send, std::vector<double> &drops, size_t size = 128)
{
    const int s = bareReceiver();
    const int port = localPort(s);
    const long d0 = udpSocketDrops(port);
    std::atomic<long> sent{-1};
    std::atomic<bool> done{false};
    const auto t0 = Clock::now();
    std::thread sender([&] {
        sent = timedSend(send, port);
        done = true;
    });
    const long received = bareReceive(s, done);
    const double took = seconds(t0, Clock::now()) - 0.3;  // the loop waits 300 ms of quiet
    sender.join();
    g_rates.bareMBps.push_back(double(received) * double(size) / took / 1e6);
    drops.push_back(double(udpSocketDrops(port) - d0));
    ::close(s);
    return double(received) / double(sent.load());
}

// A page round: a fresh page, `send(port)` on a thread of its own, until RX settles. Returns
// shown/sent for datagrams of `size` bytes; `after` sees the page before it goes, with the seconds
// from the first send until RX stopped growing.
double pageRound(const std::function<long(int)> &send, size_t size, std::vector<double> &drops,
                 const std::function<void(UdpPage &, long sent, double seconds)> &after = {})
{
    UdpPage rig;
    const long d0 = udpSocketDrops(rig.port);
    std::atomic<long> sent{-1};
    rig.startProbe();
    const auto t0 = Clock::now();
    std::thread sender([&] { sent = timedSend(send, rig.port); });
    settle([&] { return long(rig.page.RxCount()); }, [&] { return sent.load() >= 0; });
    const double took = seconds(t0, Clock::now()) - 0.3;  // settle waits 300 ms of quiet
    rig.stopProbe();
    sender.join();
    drops.push_back(double(udpSocketDrops(rig.port) - d0));
    if (const int64_t shown = rig.page.RxCount() / int64_t(size))
        g_readerMicros.push_back(threadCpuSeconds("reader") * 1e6 / double(shown));
    if (after)
        after(rig, sent.load(), took);
    return double(rig.page.RxCount()) / double(size) / double(sent.load());
}

int floodMode(long rate)
{
    const long total = rate > 0 && rate < 200000 ? 500000 : 1000000;
    const size_t size = 128;
    const std::string speed = rate > 0 ? "at " + number(double(rate), -1) + "/s" : "at full speed";
    for (Payload payload : {Payload::Ascii, Payload::Random}) {
        const std::vector<std::string> pool = datagramPool(payload, size);
        Drops drops;
        auto send = [&](int port) { return sendDatagrams(port, total, pool, rate); };
        auto page = [&] { return pageRound(send, size, drops.page); };
        auto bare = [&] { return bareRound(send, drops.bare); };
        const std::vector<Series> s = alternate(roundsWanted(), {{"page", page}, {"recvfrom loop", bare}});
        printRow("UDP Server, " + number(double(total), -1) + " x 128 B " + payloadName(payload) + " " + speed +
                     ": shown/sent",
                 s[0], {s[1]}, 3, "",
                 rate == 300000 ? ">= 0.99 shown/sent"
                 : rate == 0    ? ">= 0.90 vs bare"
                                : "",
                 dropsNote(drops) + "; " + ratesNote() + readerNote());
    }
    printStallRow("UDP Server floods " + speed, g_worstStall);
    return 0;
}

// `senders` sockets, each bound to a port of its own, send one datagram each as fast as they can
// be opened; they stay open until all have sent, so every port is a new peer.
long burstOfNewSenders(int port, int senders)
{
    std::vector<int> fds;
    fds.reserve(size_t(senders));
    const sockaddr_in to = loopback(port);
    const std::string datagram = payloadBytes(Payload::Ascii, 32);
    long sent = 0;
    for (int i = 0; i < senders; ++i) {
        const int s = boundSocket(SOCK_DGRAM);
        if (s < 0)
            break;
        fds.push_back(s);
        if (::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0)
            ++sent;
    }
    for (int s : fds)
        ::close(s);
    return sent;
}

// Four senders at once, each from a socket of its own, at full speed: interleaved peers.
int senders4Mode()
{
    const long each = 250000;
    const size_t size = 128;
    const std::vector<std::string> pool = datagramPool(Payload::Ascii, size);
    auto send = [&](int port) {
        std::atomic<long> sent{0};
        std::vector<std::thread> senders;
        for (int k = 0; k < 4; ++k)
            senders.emplace_back([&] { sent += sendDatagrams(port, each, pool, 0); });
        for (std::thread &t : senders)
            t.join();
        return sent.load();
    };
    Drops drops;
    auto page = [&] { return pageRound(send, size, drops.page); };
    auto bare = [&] { return bareRound(send, drops.bare); };
    const std::vector<Series> s = alternate(roundsWanted(), {{"page", page}, {"recvfrom loop", bare}});
    printRow("UDP Server, 4 senders x 250,000 x 128 B ASCII at full speed: shown/sent", s[0], {s[1]}, 3, "",
             ">= 0.95 shown/sent", dropsNote(drops) + "; " + ratesNote() + " (all four together)" + readerNote());
    printStallRow("UDP Server, 4 senders", g_worstStall);
    return 0;
}

int burstMode(int senders)
{
    raiseDescriptorLimit(rlim_t(senders) + 4096);
    Drops drops;
    std::vector<double> listed, seconds0, senders0;
    auto send = [&](int port) { return burstOfNewSenders(port, senders); };
    auto page = [&] {
        return pageRound(send, 32, drops.page, [&](UdpPage &rig, long sent, double took) {
            seconds0.push_back(took);
            listed.push_back(double(Ctl<QListWidget>(&rig.page, id::udp::kPeerList)->count()));
            senders0.push_back(double(sent));
        });
    };
    auto bare = [&] { return bareRound(send, drops.bare); };
    const std::vector<Series> s = alternate(roundsWanted(), {{"page", page}, {"recvfrom loop", bare}});
    printRow("UDP Server, burst of " + number(senders, -1) + " new senders, one datagram each: shown/sent", s[0],
             {s[1]}, 3, "", ">= 0.95 vs bare",
             dropsNote(drops) + "; " + spreadText(spreadOf(senders0), -1, "") +
                 " senders opened (the descriptor limit); peers listed " + spreadText(spreadOf(listed), -1, "") +
                 " in " + spreadText(spreadOf(seconds0), 2, " s") + "; " + ratesNote());
    printStallRow("burst of new senders", g_worstStall);
    return 0;
}

// Keeps `window` datagrams of `size` bytes in flight towards `port` and sends the next one for
// every answer; a lost one is replaced after 50 ms. Returns answers per second.
double windowedEcho(int port, int total, int window, size_t size)
{
    const int s = boundSocket(SOCK_DGRAM);
    const sockaddr_in to = loopback(port);
    const std::string datagram = payloadBytes(Payload::Ascii, size);
    auto send = [&] {
        ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    };
    char buffer[2048];
    int answered = 0, sent = 0;
    const auto t0 = Clock::now();
    for (; sent < window; ++sent)
        send();
    while (answered < total) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            send();
            if (seconds(t0, Clock::now()) > 120)
                break;
            continue;
        }
        while (::recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            ++answered;
            if (sent < total) {
                send();
                ++sent;
            }
        }
    }
    const double rate = answered / seconds(t0, Clock::now());
    ::close(s);
    return rate;
}

int echoMode()
{
    const int total = 300000, window = 32;
    auto page = [&] {
        UdpPage rig;
        rig.echoOn();
        std::atomic<double> rate{0};
        std::atomic<bool> done{false};
        std::thread generator([&] {
            rate = windowedEcho(rig.port, total, window, 64);
            done = true;
        });
        rig.startProbe();
        runUntil([&] { return done.load(); }, 300000);
        rig.stopProbe();
        generator.join();
        return rate.load();
    };
    auto bare = [&] {
        // A plain blocking echo loop: recvfrom, sendto back, on a thread of its own (a receive
        // timeout only so that it can be told to stop).
        const int server = bareReceiver();
        const timeval tick{0, 100000};
        ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            std::vector<char> buffer(kMaxDatagramPayload);
            while (!stop.load()) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n =
                    ::recvfrom(server, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
                if (n >= 0)
                    ::sendto(server, buffer.data(), size_t(n), 0, reinterpret_cast<sockaddr *>(&from), len);
            }
        });
        const double rate = windowedEcho(localPort(server), total, window, 64);
        stop = true;
        echo.join();
        ::close(server);
        return rate;
    };
    const std::vector<Series> s = alternate(roundsWanted(), {{"page", page}, {"blocking recvfrom/sendto loop", bare}});
    printRow("UDP echo (透明回复), 64 B, 32 in flight: answers/s", s[0], {s[1]}, -1, "/s", ">= 0.90",
             "the senders wait for answers: their rate is the row's figure");
    printStallRow("UDP echo", g_worstStall);
    return 0;
}

// Sends `total` datagrams to the page, never more than `window` ahead of what it has counted, so
// that none is lost; runs the event loop until all are shown.
void windowedFlood(UdpPage &rig, long total, size_t size, Payload payload)
{
    const long window = 20000;
    std::atomic<long> shown{0};
    std::atomic<bool> done{false};
    const std::vector<std::string> pool = datagramPool(payload, size);
    std::thread sender([&] {
        const int s = boundSocket(SOCK_DGRAM);
        const sockaddr_in to = loopback(rig.port);
        long sent = 0;
        const auto t0 = Clock::now();
        while (shown.load() < total && seconds(t0, Clock::now()) < 900) {
            if (sent - shown.load() < window && sent < total) {
                const std::string &d = pool[size_t(sent) % pool.size()];
                ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                ++sent;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (sent >= total && shown.load() < total && seconds(t0, Clock::now()) > 1)
                    sent = shown.load();  // some were lost: send them again
            }
        }
        ::close(s);
        done = true;
    });
    rig.startProbe();
    runUntil(
        [&] {
            shown = long(rig.page.RxCount() / int64_t(size));
            return done.load();
        },
        1000000);
    rig.stopProbe();
    sender.join();
    runUntil([] { return false; }, 300);  // the display and the log take their last batch
}

// Child: 1,000,000 lines of 128 bytes shown with the log published. Prints RSS growth, bytes
// received and lines shown.
int memoryChild(Payload payload)
{
    const long total = 1000000;
    UdpPage rig;
    runUntil([] { return false; }, 100);
    const long before = rssBytes();
    windowedFlood(rig, total, 128, payload);
    std::printf("FIGURES %ld %lld %d %d %lld\n", rssBytes() - before, static_cast<long long>(rig.page.RxCount()),
                rig.page.display()->GetCount(), rig.log.GetCount(), static_cast<long long>(g_worstStall));
    return 0;
}

int memoryMode()
{
    for (Payload payload : {Payload::Ascii, Payload::Random}) {
        const auto f = childRounds({"memory-child", payload == Payload::Ascii ? "ascii" : "random"}, roundsWanted());
        if (f.size() < 5) {
            std::printf("| memory per shown 128 B UDP line (%s): no figures |\n", payloadName(payload));
            continue;
        }
        Series ratio{"page", {}}, beyond{"page", {}};
        for (size_t i = 0; i < f[0].size(); ++i) {
            ratio.figures.push_back(f[0][i] / f[1][i]);
            beyond.figures.push_back((f[0][i] - f[1][i]) / f[2][i]);
        }
        printRow(std::string("memory per shown 128 B UDP line, system log published (") + payloadName(payload) +
                     "): RSS growth / bytes received",
                 ratio, {}, 2, " x", "<= 1.35 x",
                 spreadText(spreadOf(beyond.figures), 0, " B") + " per line beyond its bytes; " + number(f[2][0], -1) +
                     " display lines, " + number(f[3][0], -1) + " log lines");
    }
    return 0;
}

// Child: `total` datagrams of 128 bytes, all shown, log published: RSS growth, the display's and
// the log's lines and the log's mean line bytes.
int longFloodChild(long total)
{
    UdpPage rig;
    runUntil([] { return false; }, 100);
    const long before = rssBytes();
    windowedFlood(rig, total, 128, Payload::Ascii);
    double logBytes = 0;
    const int sample = std::min(rig.log.GetCount(), 1000);
    for (int i = 0; i < sample; ++i)
        logBytes += double(rig.log.lines()->lineBytes(i).size());
    std::printf("FIGURES %ld %d %d %.1f %lld %lld %lld\n", rssBytes() - before, rig.page.display()->GetCount(),
                rig.log.GetCount(), sample ? logBytes / sample : 0.0, static_cast<long long>(rig.page.RxCount()),
                static_cast<long long>(g_worstStall), static_cast<long long>(sleeperWorstMs().load()));
    return 0;
}

int longFloodMode(long total)
{
    const auto f = childRounds({"long-flood-child", std::to_string(total)}, 1);
    if (f.size() < 7 || f[0].empty()) {
        std::printf("| RSS after a flood of %ld datagrams: no figures |\n", total);
        return 1;
    }
    const double growth = f[0][0], displayLines = f[1][0], logLines = f[2][0], logLine = f[3][0], rx = f[4][0];
    // What the bounds allow: the newest 1,000,000 log lines at their bytes plus 32, the display's
    // bytes up to 1 GiB with the same header, and a fixed margin of 64 MiB.
    const double logBound = std::min(logLines, 1e6) * (logLine + 32);
    const double displayBound = std::min(rx + displayLines * 32, double(1u << 30));
    const double allowed = logBound + displayBound + double(64 << 20);
    Series ratio{"page", {growth / allowed}};
    printRow("RSS after a flood of " + number(double(total), -1) + " datagrams of 128 B, log published (scaled: 1/" +
                 number(2e7 / double(total), 0) +
                 " of the 20,000,000-datagram flood): RSS growth / what the bounds allow",
             ratio, {}, 2, " x", "<= 1.00 x",
             "RSS +" + number(growth / 1048576, 0) + " MiB; bounds allow " + number(allowed / 1048576, 0) +
                 " MiB (log " + number(logLines, -1) + " lines of " + number(logLine, 0) + " B, display " +
                 number(displayLines, -1) + " lines; margin 64 MiB); stall " + number(f[5][0], 0) + " ms");
    // The stall of that flood counts with the others: the lists grow past two million rows.
    sleeperWorstMs() = qint64(f[6][0]);
    printStallRow("UDP Server flood of " + number(double(total), -1) + " datagrams, each list growing to as many lines",
                  qint64(f[5][0]));
    return 0;
}

// Child: `total` datagrams of 128 bytes at full speed into a page whose display bound is `bound`,
// log published. Prints the kernel's drops at the page's socket, the display's bytes, RSS growth
// and the seconds the senders took.
int pastBoundChild(long total, size_t bound)
{
    LineListModel::setDefaultMaxBytes(bound);
    UdpPage rig;
    runUntil([] { return false; }, 100);
    const long before = rssBytes();
    const long d0 = udpSocketDrops(rig.port);
    const std::vector<std::string> pool = datagramPool(Payload::Ascii, 128);
    std::atomic<long> sent{-1};
    const auto t0 = Clock::now();
    std::thread sender([&] { sent = sendDatagrams(rig.port, total, pool, 0); });
    rig.startProbe();
    settle([&] { return long(rig.page.RxCount()); }, [&] { return sent.load() >= 0; });
    const double took = seconds(t0, Clock::now()) - 0.3;
    rig.stopProbe();
    sender.join();
    std::printf("FIGURES %ld %ld %lld %ld %zu %.2f %lld %lld %zu %d\n", udpSocketDrops(rig.port) - d0, sent.load(),
                static_cast<long long>(rig.page.RxCount() / 128), rssBytes() - before,
                rig.page.display()->lines()->heldBytes(), took, static_cast<long long>(g_worstStall),
                static_cast<long long>(rig.page.display()->lines()->droppedLines()), rig.log.lines()->heldBytes(),
                rig.log.GetCount());
    return 0;
}

int pastBoundMode(long total, size_t bound)
{
    const auto f =
        childRounds({"past-bound-child", std::to_string(total), std::to_string(bound >> 20)}, roundsWanted());
    if (f.size() < 10 || f[0].empty()) {
        std::printf("| flood past the display bound: no figures |\n");
        return 1;
    }
    Drops drops;
    // RSS against what the two bounded stores may hold: the display's bound, and the system log
    // (its lines bound) as it ended.
    std::vector<double> shown, rss, rate, logMiB, overMiB, withLog, withLogMiB;
    for (size_t i = 0; i < f[0].size(); ++i) {
        drops.page.push_back(f[0][i]);
        shown.push_back(f[2][i] / f[1][i]);
        rss.push_back(f[3][i] / (double(bound) + f[8][i]));
        overMiB.push_back((f[3][i] - double(bound) - f[8][i]) / 1048576);
        // The log as its own bound (its lines) lets it be: its store and a header section per row,
        // counted as the display's bound counts its own.
        const double log = f[8][i] + f[9][i] * double(LineStore::kViewBytesPerLine);
        withLog.push_back(f[3][i] / (double(bound) + log));
        withLogMiB.push_back(log / 1048576);
        rate.push_back(f[1][i] / f[5][i]);
        logMiB.push_back(f[8][i] / 1048576);
    }
    // The bare loop in this process, with the same senders.
    const std::vector<std::string> pool = datagramPool(Payload::Ascii, 128);
    for (size_t i = 0; i < f[0].size(); ++i)
        bareRound([&](int port) { return sendDatagrams(port, total, pool, 0); }, drops.bare);
    g_rates.send = rate;
    printRow("UDP Server, " + number(double(total), -1) + " x 128 B past a " + number(double(bound >> 20), -1) +
                 " MiB display bound: shown/sent",
             Series{"page", shown}, {}, 3, "", "0 drops where the bare loop has 0",
             dropsNote(drops) + "; RSS growth / (display bound + the log's store, " +
                 spreadText(spreadOf(logMiB), 0, " MiB") + ") " + spreadText(spreadOf(rss), 2, " x") +
                 " (<= 1.05 x), " + spreadText(spreadOf(overMiB), 1, " MiB") +
                 " beyond them; with the log's rows as its list holds them (" +
                 spreadText(spreadOf(withLogMiB), 1, " MiB") + ") " + spreadText(spreadOf(withLog), 2, " x") + "; " +
                 number(f[7][0], -1) + " lines dropped by the bound; " + ratesNote());
    printStallRow("UDP Server past the display bound", qint64(f[6][0]));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bench_support::BenchApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;  // a benchmark answers no boxes
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string arg = argc > 2 ? argv[2] : "";
    if (mode == "flood")
        return floodMode(arg.empty() ? 0 : std::atol(arg.c_str()));
    if (mode == "burst")
        return burstMode(arg.empty() ? 20000 : std::max(1, std::atoi(arg.c_str())));
    if (mode == "echo")
        return echoMode();
    if (mode == "senders4")
        return senders4Mode();
    const size_t boundMiB = argc > 3 ? size_t(std::max(1L, std::atol(argv[3]))) : 64;
    if (mode == "past-bound")
        return pastBoundMode(arg.empty() ? 4000000 : std::max(1L, std::atol(arg.c_str())), boundMiB << 20);
    if (mode == "past-bound-child")
        return pastBoundChild(std::max(1L, std::atol(arg.c_str())), boundMiB << 20);
    if (mode == "memory")
        return memoryMode();
    if (mode == "memory-child")
        return memoryChild(arg == "random" ? Payload::Random : Payload::Ascii);
    if (mode == "long-flood")
        return longFloodMode(arg.empty() ? 2000000 : std::max(1L, std::atol(arg.c_str())));
    if (mode == "long-flood-child")
        return longFloodChild(std::max(1L, std::atol(arg.c_str())));
    std::fprintf(
        stderr,
        "usage: udp_server_bench flood [RATE]|senders4|burst [N]|echo|memory|long-flood [N]|past-bound [N] [MiB]\n");
    return 2;
}
