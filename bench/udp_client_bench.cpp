// Loopback runs of the UDP server and client pages, each printed next to a reference measured in
// the same run:
//
//   udp_client_bench udp-echo | udp-flood | udp-memory | client-tcp-flood | client-udp-record
//
// Each mode runs in its own process so that memory figures do not mix.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_Client.h"
#include "pages/CDlg_UdpServer.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

extern char **environ;

namespace {

using namespace bench_support;

ScriptedPrompts *g_prompts = nullptr;  // answers every box of the run

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int boundSocket(int type, int port = 0)
{
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return s;
}

int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

int freeUdpPort()
{
    const int s = boundSocket(SOCK_DGRAM);
    const int port = localPort(s);
    ::close(s);
    return port;
}

// Datagrams the kernel dropped for a full receive buffer, machine-wide (Udp RcvbufErrors).
long udpReceiveDrops()
{
    std::ifstream in("/proc/net/snmp");
    std::string header, values;
    while (std::getline(in, header)) {
        if (header.rfind("Udp:", 0) == 0 && std::getline(in, values))
            break;
    }
    std::istringstream h(header), v(values);
    std::string name, value;
    while (h >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::stol(value);
    return -1;
}

void setReceiveBuffer(int fd, int bytes)
{
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void startClock(QTimer &clock)
{
    QObject::connect(&clock, &QTimer::timeout, [] {
        const std::tm now = LocalNow();
        SetCurrentTimeText(DateText(now) + " " + TimeText(now));
    });
    clock.start(1000);
    SetCurrentTimeText(DateText(LocalNow()) + " " + TimeText(LocalNow()));
}

// The UDP server page, visible with its log, listening on a free port of 127.0.0.1.
struct UdpBench {
    CExtentListBox log;
    CDlg_UdpServer page;
    QTimer clock;
    StallProbe probe;
    int port = freeUdpPort();

    explicit UdpBench(bool publishLog = true)
    {
        SetSystemLog(publishLog ? &log : nullptr);
        page.Create(nullptr);
        page.resize(720, 580);
        page.show();
        if (publishLog) {
            log.resize(600, 400);
            log.show();
        }
        startClock(clock);
        Ctl<QLineEdit>(&page, 1023)->setText(QString::number(port));
        page.StartListening();
    }
    void echoOn()
    {
        Ctl<QCheckBox>(&page, 1066)->click();
        Ctl<QRadioButton>(&page, 1068)->click();
    }
};

// Keeps `window` datagrams of `size` bytes in flight towards `port` and sends the next one for
// every answer; a lost one is replaced after 50 ms. Returns answers per second.
double windowedEcho(int port, int total, int window, size_t size)
{
    const int s = boundSocket(SOCK_DGRAM);
    const sockaddr_in to = loopback(port);
    const std::string datagram(size, 'e');
    char buffer[2048];
    int answered = 0, sent = 0;
    const auto t0 = Clock::now();
    for (; sent < window; ++sent)
        ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    while (answered < total) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            if (seconds(t0, Clock::now()) > 120)
                break;
            continue;
        }
        while (::recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            ++answered;
            if (sent < total) {
                ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                ++sent;
            }
        }
    }
    const double rate = answered / seconds(t0, Clock::now());
    ::close(s);
    return rate;
}

int udpEchoMode()
{
    const int total = 300000, window = 32;
    // Reference: a bare recvfrom/sendto loop of ours on its own thread.
    const int server = boundSocket(SOCK_DGRAM);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char buffer[2048];
        while (!stop.load()) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n >= 0)
                ::sendto(server, buffer, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    });
    const double reference = windowedEcho(localPort(server), total, window, 64);
    stop = true;
    echo.join();
    ::close(server);

    UdpBench b;
    b.echoOn();
    std::atomic<double> mine{0};
    std::atomic<bool> done{false};
    std::thread generator([&] {
        mine = windowedEcho(b.port, total, window, 64);
        done = true;
    });
    b.probe.start();
    runUntil([&] { return done.load(); }, 300000);
    const qint64 stall = b.probe.stop();
    generator.join();
    std::printf("UDP server transparent echo, 64-byte datagrams, %d in flight: page %.0f datagrams/s, bare "
                "recvfrom/sendto loop %.0f/s, ratio %.2f (target >= 0.5); worst timer lateness %lld ms\n",
                window, mine.load(), reference, reference > 0 ? mine.load() / reference : 0.0,
                static_cast<long long>(stall));
    return 0;
}

// Sends `total` datagrams of `size` bytes to `port` as fast as the socket takes them.
void floodSender(int port, int total, size_t size, std::atomic<bool> &done)
{
    const int s = boundSocket(SOCK_DGRAM);
    const sockaddr_in to = loopback(port);
    const std::string datagram(size, 'f');
    for (int i = 0; i < total; ++i)
        ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(s);
    done = true;
}

struct FloodFigure {
    long received = 0;
    double seconds = 0;
    long dropped = 0;
    double rate() const { return seconds > 0 ? received / seconds : 0; }
};

// Waits in the event loop until the flood is over and `count` stopped growing for 300 ms.
FloodFigure measurePageFlood(const std::function<long()> &count, std::atomic<bool> &done, Clock::time_point t0)
{
    long last = -1;
    Clock::time_point lastChange = Clock::now();
    runUntil([&] {
        const long now = count();
        if (now != last) {
            last = now;
            lastChange = Clock::now();
        }
        return done.load() && seconds(lastChange, Clock::now()) > 0.3;
    }, 600000);
    return {last, seconds(t0, lastChange), 0};
}

int udpFloodMode()
{
    const int total = 1000000;
    const size_t size = 128;
    FloodFigure reference;
    {
        const int server = boundSocket(SOCK_DGRAM);
        timeval quiet{0, 300000};
        ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
        const long drops0 = udpReceiveDrops();
        std::atomic<bool> done{false};
        const auto t0 = Clock::now();
        std::thread sender([&] { floodSender(localPort(server), total, size, done); });
        char buffer[size];
        Clock::time_point last = t0;
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(server, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0) {
                if (done.load())
                    break;
                continue;
            }
            ++reference.received;
            last = Clock::now();
        }
        sender.join();
        reference.seconds = seconds(t0, last);
        reference.dropped = udpReceiveDrops() - drops0;
        ::close(server);
    }

    UdpBench b;
    const long drops0 = udpReceiveDrops();
    std::atomic<bool> done{false};
    b.probe.start();
    const auto t0 = Clock::now();
    std::thread sender([&] { floodSender(b.port, total, size, done); });
    FloodFigure mine = measurePageFlood([&] { return long(b.page.display()->GetCount()); }, done, t0);
    const qint64 stall = b.probe.stop();
    sender.join();
    mine.dropped = udpReceiveDrops() - drops0;
    std::printf("UDP server receive flood, %d datagrams of 128 bytes: page showed %ld (%.0f/s), kernel dropped %ld; "
                "bare recvfrom loop received %ld (%.0f/s), kernel dropped %ld; ratio %.2f (target >= 0.5); "
                "worst timer lateness %lld ms\n",
                total, mine.received, mine.rate(), mine.dropped, reference.received, reference.rate(),
                reference.dropped, reference.rate() > 0 ? mine.rate() / reference.rate() : 0.0,
                static_cast<long long>(stall));
    return 0;
}

// One million datagrams of 128 bytes shown, none lost: the sender keeps at most `window` ahead
// of what the page has shown. The log is not published, so the growth is the display's own.
int udpMemoryMode()
{
    const long total = 1000000;
    const size_t size = 128;
    const long window = 20000;
    UdpBench b(false);
    setReceiveBuffer(b.page.engine().fd(), 16 << 20);
    std::atomic<long> shown{0};
    std::atomic<bool> done{false};
    const long rssBefore = rssBytes();
    b.probe.start();
    std::thread sender([&] {
        const int s = boundSocket(SOCK_DGRAM);
        const sockaddr_in to = loopback(b.port);
        const std::string datagram(size, 'm');
        long sent = 0;
        const auto t0 = Clock::now();
        while (shown.load() < total && seconds(t0, Clock::now()) < 300) {
            if (sent - shown.load() < window && sent < total + window) {
                ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                ++sent;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (sent >= total + window && shown.load() < total)
                    sent = shown.load();  // some were lost: send them again
            }
        }
        ::close(s);
        done = true;
    });
    runUntil([&] {
        shown = b.page.display()->GetCount();
        return done.load();
    }, 400000);
    const qint64 stall = b.probe.stop();
    sender.join();
    runUntil([] { return false; }, 300);  // the display takes its last batch
    const long growth = rssBytes() - rssBefore;
    const double received = double(b.page.RxCount());
    std::printf("UDP server display memory: %d lines shown, RSS grew %.1f MiB for %.1f MiB received, ratio %.2f "
                "(%.0f bytes per line beyond its data; target <= 1.3); worst timer lateness %lld ms\n",
                b.page.display()->GetCount(), growth / 1048576.0, received / 1048576.0,
                received > 0 ? growth / received : 0.0,
                b.page.display()->GetCount() > 0 ? (growth - received) / b.page.display()->GetCount() : 0.0,
                static_cast<long long>(stall));
    return 0;
}

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// A listener on 127.0.0.1 that sends `total` bytes to the first connection and closes it.
struct StreamSource {
    int listener = boundSocket(SOCK_STREAM);
    int port = localPort(listener);
    Clock::time_point accepted;
    std::thread thread;

    explicit StreamSource(size_t total)
    {
        ::listen(listener, 4);
        thread = std::thread([this, total] {
            const int c = ::accept(listener, nullptr, nullptr);
            accepted = Clock::now();
            std::string block(65536, '\0');
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = char('a' + (i * 7) % 26);
            for (size_t sent = 0; sent < total;) {
                const ssize_t w = ::send(c, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += size_t(w);
            }
            ::close(c);
        });
    }
    ~StreamSource()
    {
        thread.join();
        ::close(listener);
    }
};

void connectPage(CDlg_Client &page, int port, const char *protocol)
{
    Ctl<CIPAddressCtrl>(&page, 1052)->setText(QStringLiteral("127.0.0.1"));
    Ctl<QLineEdit>(&page, 1039)->setText(QString::number(port));
    auto *combo = Ctl<QComboBox>(&page, 1053);
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(protocol)));
    page.ConnectToServer();
}

int clientTcpFloodMode()
{
    const size_t total = megabytes(256);
    double reference = 0;
    {
        StreamSource source(total);
        const pid_t pid = spawn({"socat", "-b", "1536", "-u", "TCP:127.0.0.1:" + std::to_string(source.port),
                                 "OPEN:/dev/null"});
        int status = 0;
        ::waitpid(pid, &status, 0);
        reference = double(total) / seconds(source.accepted, Clock::now()) / 1e6;
    }
    CExtentListBox log;
    SetSystemLog(&log);
    CDlg_Client page;
    page.Create(nullptr);
    page.resize(720, 580);
    page.show();
    log.show();
    QTimer clock;
    startClock(clock);
    StallProbe probe;
    double mbps = 0;
    {
        StreamSource source(total);
        connectPage(page, source.port, "TCP");
        probe.start();
        runUntil([&] { return page.RxCount() >= int64_t(total); }, 600000);
        mbps = double(total) / seconds(source.accepted, Clock::now()) / 1e6;
    }
    const qint64 stall = probe.stop();
    std::printf("client TCP receive flood, %zu MiB: page %.1f MB/s, socat -b 1536 -u %.1f MB/s, ratio %.2f "
                "(target >= 0.5); worst timer lateness %lld ms\n",
                total >> 20, mbps, reference, reference > 0 ? mbps / reference : 0.0, static_cast<long long>(stall));
    return 0;
}

// The client page's UDP socket flooded by a sender that learnt its port from the page's first
// datagram; with or without the recording of every line in logclient.txt.
FloodFigure clientUdpFlood(bool record, qint64 &stall)
{
    const int total = 300000;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    CExtentListBox log;
    SetSystemLog(&log);
    g_prompts->answers.push_back(record ? PromptAnswer::Yes : PromptAnswer::No);
    CDlg_Client page;
    page.Create(nullptr);
    page.resize(720, 580);
    page.show();
    QTimer clock;
    startClock(clock);
    const int server = boundSocket(SOCK_DGRAM);
    connectPage(page, localPort(server), "UDP");
    setReceiveBuffer(page.engine().fd(), 1 << 20);
    Ctl<QLineEdit>(&page, 1040)->setText(QStringLiteral("hello"));
    page.SendSlotData(1);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    char buffer[64];
    ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
    std::atomic<bool> done{false};
    StallProbe probe;
    probe.start();
    const long drops0 = udpReceiveDrops();
    const auto t0 = Clock::now();
    std::thread sender([&] { floodSender(ntohs(from.sin_port), total, 128, done); });
    FloodFigure figure = measurePageFlood([&] { return long(page.RxCount() / 128); }, done, t0);
    stall = probe.stop();
    sender.join();
    figure.dropped = udpReceiveDrops() - drops0;
    ::close(server);
    return figure;
}

int clientUdpRecordMode()
{
    qint64 stallOff = 0, stallOn = 0;
    const FloodFigure off = clientUdpFlood(false, stallOff);
    const FloodFigure on = clientUdpFlood(true, stallOn);
    std::printf("client UDP receive flood of 128-byte datagrams: recording on %ld shown (%.0f/s, %ld dropped), "
                "recording off %ld shown (%.0f/s, %ld dropped), ratio %.2f (reported); worst timer lateness "
                "%lld / %lld ms\n",
                on.received, on.rate(), on.dropped, off.received, off.rate(), off.dropped,
                off.rate() > 0 ? on.rate() / off.rate() : 0.0, static_cast<long long>(stallOn),
                static_cast<long long>(stallOff));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;  // a benchmark answers no boxes
    g_prompts = &quiet;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "udp-echo")
        return udpEchoMode();
    if (mode == "udp-flood")
        return udpFloodMode();
    if (mode == "udp-memory")
        return udpMemoryMode();
    if (mode == "client-tcp-flood")
        return clientTcpFloodMode();
    if (mode == "client-udp-record")
        return clientUdpRecordMode();
    std::fprintf(stderr, "usage: udp_client_bench udp-echo|udp-flood|udp-memory|client-tcp-flood|client-udp-record\n");
    return 2;
}
