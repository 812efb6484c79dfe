// The packet page capturing a loopback UDP flood live on lo (needs CAP_NET_RAW), next to tcpdump
// and a bare libpcap loop capturing the same kind of flood, alternated round by round:
//
//   capture_page_bench flood [N]      N datagrams of 64 bytes (2,000,000 unless given), recording off
//   capture_page_bench flood-record   200,000 datagrams with ippacket.txt recorded
//   capture_page_bench rss            2,000,000 datagrams; RSS against its value after 1000
//   capture_page_bench stop           how long 停止 takes while no packet arrives
//   capture_page_bench burst [BYTES]  bursts of 36 B to 65,507 B datagrams (or only those of BYTES):
//                                     the page through the capture helper, the page capturing
//                                     itself, and tcpdump -B 32768
//
// tcpdump is asked for its counts (SIGUSR1) until they stop growing, and only then stopped, so
// that the packets still in its last block are counted.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "res/ControlIds.h"
#include "BenchRounds.h"
#include "BenchSupport.h"
#include "capture/CDlg_Packet.h"
#include "capture/HelperCapture.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {

using namespace bench_support;

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A datagram sink on 127.0.0.1 drained by a thread, and a sender that floods it; the captures
// watch the flood on lo.
struct Flood {
    int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    int port = 0;
    size_t payloadBytes = 64;
    std::atomic<bool> sent{false};
    std::thread sender, drain;
    double seconds0 = 0;

    Flood()
    {
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(receiver, reinterpret_cast<sockaddr *>(&to), sizeof to);
        socklen_t len = sizeof to;
        ::getsockname(receiver, reinterpret_cast<sockaddr *>(&to), &len);
        port = ntohs(to.sin_port);
    }
    void start(long count)
    {
        sender = std::thread([this, count] {
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            std::vector<char> payload(payloadBytes, 'x');
            const auto t0 = Clock::now();
            for (long i = 0; i < count; ++i)
                while (::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) <
                       0) {
                }
            seconds0 = seconds(t0, Clock::now());
            ::close(s);
            sent = true;
        });
        // Drained so the sender never waits on a full socket.
        drain = std::thread([this] {
            static char buffer[65536];
            timeval tv{0, 200000};
            setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (!sent || ::recv(receiver, buffer, sizeof buffer, 0) > 0)
                ::recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT);
        });
    }
    void join()
    {
        sender.join();
        drain.join();
    }
    ~Flood() { ::close(receiver); }
};

// Waits (in the event loop) until the flood is sent and `count` has not grown for 500 ms.
void settle(Flood &flood, const std::function<long()> &count)
{
    while (!flood.sent)
        Wait(5);
    for (int quiet = 0, last = -1; quiet < 5;) {
        Wait(100);
        const long now = count();
        quiet = now == last ? quiet + 1 : 0;
        last = int(now);
    }
}

struct Tcpdump {
    pid_t pid = -1;
    std::string log;

    void start(int port, const std::string &dir, const std::string &options = {})
    {
        log = dir + "/tcpdump.txt";
        const std::string filter = "udp and dst port " + std::to_string(port);
        const std::string command = "exec tcpdump -i lo " + options + " -w /dev/null " + filter + " 2>" + log;
        const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
        posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char **>(argv), environ);
    }
    // The last counts tcpdump wrote (at SIGUSR1 or at its end).
    void counts(long &captured, long &dropped) const
    {
        QFile f(QString::fromStdString(log));
        if (!f.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.contains("packets captured"))
                captured = line.trimmed().split(' ').front().toLong();
            if (line.contains("dropped by kernel"))
                dropped = line.trimmed().split(' ').front().toLong();
        }
    }
    long askCaptured() const
    {
        ::kill(pid, SIGUSR1);
        Wait(50);
        long captured = -1, dropped = -1;
        counts(captured, dropped);
        return captured;
    }
    void stop(long &captured, long &dropped)
    {
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        counts(captured, dropped);
    }
};

// The page shown offscreen, capturing on lo with a rule for UDP to `port`.
void startCapture(CDlg_Packet &page, int port)
{
    page.Create(nullptr);
    page.resize(page.sizeHint());
    page.show();
    waitFirstPaint({&page});
    page.SetCaptureInterface("lo");
    Ctl<QRadioButton>(&page, id::packet::kDestinationPort)->click();
    Ctl<QLineEdit>(&page, id::packet::kDestinationPortField)->setText(QString::number(port));
    Ctl<QRadioButton>(&page, id::packet::kUdp)->click();
    Ctl<QPushButton>(&page, id::packet::kToggle)->click();
}

std::vector<double> g_pageDrops, g_tcpdumpDrops, g_pcapDrops;
qint64 g_worstStall = 0;

double pageRound(long count)
{
    const QString home = QDir::currentPath();
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{home};
    CExtentListBox log;
    SetSystemLog(&log);
    SetCurrentTimeText("bench");
    ScriptedPrompts prompts;
    prompts.answers.push_back(PromptAnswer::No);
    Flood flood;
    CDlg_Packet page;
    startCapture(page, flood.port);
    if (!page.capturing()) {
        std::fprintf(stderr, "capture did not start (CAP_NET_RAW?)\n");
        SetSystemLog(nullptr);
        return 0;
    }
    StallProbe stalls;
    stalls.start();
    flood.start(count);
    settle(flood, [&] { return long(page.store().counters().total); });
    flood.join();
    Ctl<QPushButton>(&page, id::packet::kToggle)->click();
    g_worstStall = std::max(g_worstStall, stalls.stop());
    g_pageDrops.push_back(page.engine().LastStats().kernelDropped);
    const long listed = page.store().counters().total;
    SetSystemLog(nullptr);
    return double(listed) / double(count);
}

double tcpdumpRound(long count)
{
    QTemporaryDir dir;
    Flood flood;
    Tcpdump t;
    t.start(flood.port, dir.path().toStdString());
    Wait(1000);  // tcpdump is listening
    flood.start(count);
    settle(flood, [&] { return t.askCaptured(); });
    flood.join();
    long captured = 0, dropped = 0;
    t.stop(captured, dropped);
    g_tcpdumpDrops.push_back(double(dropped));
    return double(captured) / double(count);
}

// A bare libpcap loop on lo with the same rule, with libpcap's defaults (packed ring blocks, a
// 2 MiB buffer, a 100 ms timeout), counting packets on a thread of its own.
double pcapRound(long count)
{
    Flood flood;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_create("lo", error);
    if (!p)
        return 0;
    pcap_set_snaplen(p, 65535);
    pcap_set_timeout(p, 100);
    if (pcap_activate(p) < 0) {
        pcap_close(p);
        return 0;
    }
    bpf_program program{};
    const std::string rule = "udp and dst port " + std::to_string(flood.port);
    pcap_compile(p, &program, rule.c_str(), 1, PCAP_NETMASK_UNKNOWN);
    pcap_setfilter(p, &program);
    pcap_freecode(&program);
    std::atomic<long> captured{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            const int n = pcap_dispatch(
                p, -1, [](u_char *, const pcap_pkthdr *, const u_char *) {}, nullptr);
            if (n > 0)
                captured += n;
            else if (n < 0)
                break;
        }
    });
    flood.start(count);
    settle(flood, [&] { return captured.load(); });
    flood.join();
    stop = true;
    pcap_breakloop(p);
    loop.join();
    pcap_stat stats{};
    pcap_stats(p, &stats);
    g_pcapDrops.push_back(double(stats.ps_drop));
    pcap_close(p);
    return double(captured.load()) / double(count);
}

int floodMode(long count)
{
    const std::vector<Series> s =
        alternate(roundsWanted(), {{"page", [&] { return pageRound(count); }},
                                   {"tcpdump -w /dev/null", [&] { return tcpdumpRound(count); }},
                                   {"bare pcap loop", [&] { return pcapRound(count); }}});
    printRow("capture, " + number(double(count), -1) + " datagrams of 64 B at full speed: listed/sent", s[0],
             {s[1], s[2]}, 4, "", "1.000, 0 kernel drops",
             "kernel drops page " + spreadText(spreadOf(g_pageDrops), -1, "") + ", tcpdump " +
                 spreadText(spreadOf(g_tcpdumpDrops), -1, "") + ", bare pcap " +
                 spreadText(spreadOf(g_pcapDrops), -1, ""));
    printStallRow("capture flood", g_worstStall);
    return 0;
}

// One burst listed by the page, through the capture helper or capturing itself, with the 过滤
// expression tcpdump gets; listed/sent, and the kernel's drops as the page logged them.
struct BurstResult {
    double listed = 0;
    unsigned dropped = 0;
};

BurstResult burstPageRound(long count, size_t bytes, bool throughHelper)
{
    const QString home = QDir::currentPath();
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    CExtentListBox log;
    SetSystemLog(&log);
    SetCurrentTimeText("bench");
    ScriptedPrompts prompts;
    prompts.answers.push_back(PromptAnswer::No);
    Flood flood;
    flood.payloadBytes = bytes;
    CDlg_Packet page;
    const std::string filter = "udp and dst port " + std::to_string(flood.port);
    if (throughHelper)
        page.SetSetUpFunction([filter] { return SetUpCaptureWithHelper(NORVALE_CAPTURE_HELPER, "lo", filter); });
    page.Create(nullptr);
    page.resize(page.sizeHint());
    page.show();
    waitFirstPaint({&page});
    page.SetCaptureInterface("lo");
    Ctl<QLineEdit>(&page, id::packet::kCaptureFilter)->setText(QString::fromStdString(filter));
    Ctl<QPushButton>(&page, id::packet::kToggle)->click();
    BurstResult result;
    if (!page.capturing()) {
        std::fprintf(stderr, "capture did not start: %s\n", log.GetText(0).toStdString().c_str());
        SetSystemLog(nullptr);
        QDir::setCurrent(home);
        return result;
    }
    flood.start(count);
    settle(flood, [&] { return long(page.store().counters().total); });
    flood.join();
    Ctl<QPushButton>(&page, id::packet::kToggle)->click();
    result.listed = double(page.store().counters().total) / double(count);
    result.dropped = page.engine().LastStats().kernelDropped;
    SetSystemLog(nullptr);
    QDir::setCurrent(home);
    return result;
}

BurstResult burstTcpdumpRound(long count, size_t bytes)
{
    QTemporaryDir dir;
    Flood flood;
    flood.payloadBytes = bytes;
    Tcpdump t;
    t.start(flood.port, dir.path().toStdString(), "-B 32768");
    Wait(1000);  // tcpdump is listening
    flood.start(count);
    settle(flood, [&] { return t.askCaptured(); });
    flood.join();
    long captured = 0, dropped = 0;
    t.stop(captured, dropped);
    return {double(captured) / double(count), unsigned(dropped)};
}

std::string burstCell(const BurstResult &r)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f, %u drops", r.listed, r.dropped);
    return text;
}

int burstMode(size_t only)
{
    struct Burst {
        size_t bytes;
        long count;
    };
    const Burst bursts[] = {{1472, 200000}, {8972, 100000}, {65507, 20000}, {36, 2000000}};
    // The first capture of a process lists less of a large burst than those after it, whichever
    // way it captures (0.3 against 0.95 in one run, the order swapped in the next; its capture
    // thread faults its heap in): the rows compare the ways, so two captures go first, and what
    // they listed is said apart.
    const BurstResult first = burstPageRound(5000, 65507, false);
    const BurstResult second = burstPageRound(5000, 65507, false);
    std::printf("first captures of the process, in-process, 65,507 B x 5,000: %s, then %s\n\n",
                burstCell(first).c_str(), burstCell(second).c_str());
    std::printf(
        "| datagram x count | through the helper | in-process (root) | tcpdump -B 32768 |\n|---|---|---|---|\n");
    for (const Burst &b : bursts) {
        if (only != 0 && b.bytes != only)
            continue;
        const BurstResult helper = burstPageRound(b.count, b.bytes, true);
        const BurstResult own = burstPageRound(b.count, b.bytes, false);
        const BurstResult tcpdump = burstTcpdumpRound(b.count, b.bytes);
        std::printf("| %s B x %s | %s | %s | %s |\n", number(double(b.bytes), -1).c_str(),
                    number(double(b.count), -1).c_str(), burstCell(helper).c_str(), burstCell(own).c_str(),
                    burstCell(tcpdump).c_str());
    }
    return 0;
}

// The legacy single runs: recording on, RSS during a long capture, and 停止 with no traffic.
int singleRun(const std::string &mode)
{
    const bool record = mode == "flood-record";
    const long count = mode == "rss" ? 2000000 : 200000;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    CExtentListBox log;
    SetSystemLog(&log);
    SetCurrentTimeText("bench");
    ScriptedPrompts prompts;
    prompts.answers.push_back(record ? PromptAnswer::Yes : PromptAnswer::No);
    Flood flood;
    CDlg_Packet page;
    startCapture(page, flood.port);
    if (!page.capturing()) {
        std::printf("capture did not start (CAP_NET_RAW?): %s\n",
                    prompts.texts().join(QLatin1Char('|')).toStdString().c_str());
        return 1;
    }
    if (mode == "stop") {
        // No traffic reaches the page (its port rule), so the thread sits in poll: time the stop.
        Wait(500);
        QElapsedTimer stop;
        stop.start();
        Ctl<QPushButton>(&page, id::packet::kToggle)->click();
        std::printf("| 停止 with no packet arriving | %.1f ms | | | 1 | < 200 ms |\n", stop.nsecsElapsed() / 1e6);
        SetSystemLog(nullptr);
        return 0;
    }
    long rssAt1000 = 0, rssMax = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long rss = rssBytes() / 1024;
        if (rssAt1000 == 0 && page.store().counters().total >= 1000)
            rssAt1000 = rss;
        if (rssAt1000)
            rssMax = std::max(rssMax, rss);
    });
    sampler.start(20);
    flood.start(count);
    settle(flood, [&] { return long(page.store().counters().total); });
    flood.join();
    Ctl<QPushButton>(&page, id::packet::kToggle)->click();
    const long listed = page.store().counters().total;
    if (record) {
        QFile f(dir.path() + QStringLiteral("/ippacket.txt"));
        f.open(QIODevice::ReadOnly);
        long lines = 0;
        while (!f.atEnd())
            lines += f.readLine().endsWith("\r\n") ? 1 : 0;
        std::printf(
            "| capture with ippacket.txt, 200,000 datagrams: listed/sent; record lines | %.4f; %ld record lines "
            "for %ld listed (%s); kernel drops %u | | | 1 | one line each |\n",
            double(listed) / double(count), lines - 2, listed, lines - 2 == listed ? "one each" : "MISMATCH",
            page.engine().LastStats().kernelDropped);
    }
    if (mode == "rss")
        std::printf(
            "| RSS during a 2,000,000-packet capture | highest %ld KiB | %ld KiB after the first 1000 packets | "
            "%.2f | 1 | flat |\n",
            rssMax, rssAt1000, rssAt1000 ? double(rssMax) / double(rssAt1000) : 0.0);
    SetSystemLog(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench_support::BenchApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "flood";
    if (mode == "flood")
        return floodMode(argc > 2 ? std::max(1L, std::atol(argv[2])) : 2000000);
    if (mode == "burst")
        return burstMode(argc > 2 ? size_t(std::max(0L, std::atol(argv[2]))) : 0);
    return singleRun(mode);
}
