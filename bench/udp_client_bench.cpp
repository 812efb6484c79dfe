// Loopback runs of the TCP/UDP Client page, each printed next to references measured in the same
// run (the UDP server page's runs are udp_server_bench):
//
//   udp_client_bench client-tcp-flood | client-udp-record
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

#include "res/ControlIds.h"
#include "BenchRounds.h"
#include "BenchSockets.h"
#include "BenchSupport.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_Client.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

// Drives the client page through a real Qt event loop on the main thread while a second thread
// feeds it over loopback, then prints throughput and stall rows. The TCP mode times the page
// against a plain recv loop and a socat process, each draining a fresh StreamSource. The UDP mode
// runs the page twice, without and with recording, and compares the two rates. In both, the page
// must be connected before traffic counts, and progress is read from its RxCount while runUntil
// keeps events flowing.
extern char **environ;

namespace {

using namespace bench_support;

// Set by main before a mode runs and aimed at an object local to main; clientUdpFlood uses it
// without a null check.
ScriptedPrompts *g_prompts = nullptr;  // answers every box of the run

void setReceiveBuffer(int fd, int bytes)
{
    // SO_RCVBUFFORCE may exceed the system's rmem_max but needs CAP_NET_ADMIN; without that
    // privilege the plain option is used, which the kernel caps at rmem_max.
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
    // The first tick comes only after a second, so the text is set once at the start.
    SetCurrentTimeText(DateText(LocalNow()) + " " + TimeText(LocalNow()));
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
    // Raised after the last send, so a pause in the middle of the flood cannot be taken for its
    // end.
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
    // No count is negative, so the first poll always registers as a change and replaces this.
    long last = -1;
    Clock::time_point lastChange = Clock::now();
    runUntil(
        [&] {
            const long now = count();
            if (now != last) {
                last = now;
                lastChange = Clock::now();
            }
            return done.load() && seconds(lastChange, Clock::now()) > 0.3;
        },
        600000);
    // The time stops at the last growth, which keeps the 300 ms of quiet out of the rate. The
    // drops stay 0 here; the caller fills them in.
    return {last, seconds(t0, lastChange), 0};
}

// A listener on 127.0.0.1 that sends `total` bytes to the first connection and closes it.
struct StreamSource {
    // Declared before port, whose initializer reads this descriptor.
    int listener = boundSocket(SOCK_STREAM);
    int port = localPort(listener);
    Clock::time_point accepted;
    std::thread thread;

    // The thread keeps a reference to block and to this object, so block must outlive the source.
    explicit StreamSource(size_t total, const std::string &block)
    {
        ::listen(listener, 4);
        thread = std::thread([this, total, &block] {
            const int c = ::accept(listener, nullptr, nullptr);
            // Timing starts here, so the start-up of a client, such as launching socat, is not
            // counted.
            accepted = Clock::now();
            for (size_t sent = 0; sent < total;) {
                // A send may take only part of the block; the next one starts again at the block's
                // beginning, so only the byte total is exact. MSG_NOSIGNAL turns a closed peer
                // into an error that ends the loop.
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
        // The thread sits in accept until someone connects, so each source needs one client. The
        // listener is closed only after the thread is done with it.
        thread.join();
        ::close(listener);
    }
};

void connectPage(CDlg_Client &page, int port, const char *protocol)
{
    Ctl<QComboBox>(&page, id::client::kHost)->setEditText(QStringLiteral("127.0.0.1"));
    Ctl<QLineEdit>(&page, id::client::kPort)->setText(QString::number(port));
    auto *combo = Ctl<QComboBox>(&page, id::client::kProtocol);
    // A protocol name absent from the list gives -1, which clears the selection.
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(protocol)));
    page.ConnectToServer();
}

int clientTcpFloodMode()
{
    const size_t total = megabytes(256);
    qint64 worstStall = 0;
    for (Payload payload : {Payload::Ascii, Payload::Random}) {
        const std::string block = payloadBytes(payload, 65536);
        auto page = [&] {
            CExtentListBox log;
            SetSystemLog(&log);
            CDlg_Client client;
            client.Create(nullptr);
            client.resize(720, 580);
            client.show();
            log.show();
            waitFirstPaint({&client, &log});
            QTimer clock;
            startClock(clock);
            StallProbe probe;
            double mbps = 0;
            {
                StreamSource source(total, block);
                connectPage(client, source.port, "TCP");
                probe.start();
                runUntil([&] { return client.RxCount() >= int64_t(total); }, 600000);
                mbps = double(total) / seconds(source.accepted, Clock::now()) / 1e6;
            }
            worstStall = std::max(worstStall, probe.stop());
            client.DisconnectFromServer();
            SetSystemLog(nullptr);
            return mbps;
        };
        auto bare = [&] {
            StreamSource source(total, block);
            const int fd = connectTo(source.port);
            char buffer[1536];
            size_t got = 0;
            for (ssize_t n; got < total && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                got += size_t(n);
            const double mbps = double(total) / seconds(source.accepted, Clock::now()) / 1e6;
            ::close(fd);
            return mbps;
        };
        auto socat = [&] {
            StreamSource source(total, block);
            const pid_t pid =
                spawn({"socat", "-b", "1536", "-u", "TCP:127.0.0.1:" + std::to_string(source.port), "OPEN:/dev/null"});
            int status = 0;
            ::waitpid(pid, &status, 0);
            return double(total) / seconds(source.accepted, Clock::now()) / 1e6;
        };
        const std::vector<Series> s =
            alternate(roundsWanted(), {{"page", page}, {"recv(1536) loop", bare}, {"socat -b 1536 -u", socat}});
        printRow("client page TCP receive, " + std::to_string(total >> 20) + " MiB " + payloadName(payload) + ": MB/s",
                 s[0], {s[1], s[2]}, 0, " MB/s", ">= 0.60 vs bare");
    }
    printStallRow("client page TCP receive", worstStall);
    return 0;
}

// The client page's UDP socket flooded by a sender that learnt its port from the page's first
// datagram; with or without the recording of every line in logclient.txt.
FloodFigure clientUdpFlood(bool record, int total, qint64 &stall)
{
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    CExtentListBox log;
    SetSystemLog(&log);
    g_prompts->answers.push_back(record ? PromptAnswer::Yes : PromptAnswer::No);
    CDlg_Client page;
    page.Create(nullptr);
    page.resize(720, 580);
    page.show();
    waitFirstPaint({&page});
    QTimer clock;
    startClock(clock);
    const int server = boundSocket(SOCK_DGRAM);
    connectPage(page, localPort(server), "UDP");
    setReceiveBuffer(page.engine().fd(), 1 << 20);
    Ctl<QLineEdit>(&page, id::client::kRowEdit1)->setText(QStringLiteral("hello"));
    page.SendSlotData(1);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    char buffer[64];
    ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
    std::atomic<bool> done{false};
    StallProbe probe;
    probe.start();
    const int pagePort = ntohs(from.sin_port);
    const long drops0 = udpSocketDrops(pagePort);
    const auto t0 = Clock::now();
    std::thread sender([&] { floodSender(ntohs(from.sin_port), total, 128, done); });
    FloodFigure figure = measurePageFlood([&] { return long(page.RxCount() / 128); }, done, t0);
    stall = probe.stop();
    sender.join();
    figure.dropped = udpSocketDrops(pagePort) - drops0;
    page.DisconnectFromServer();
    SetSystemLog(nullptr);
    ::close(server);
    return figure;
}

// The reference: an unbound socket with the page's receive buffer, read by a recvfrom loop.
FloodFigure bareUdpFlood(int total)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setReceiveBuffer(s, 1 << 20);
    const sockaddr_in any = loopback(0);
    ::bind(s, reinterpret_cast<const sockaddr *>(&any), sizeof any);
    const int port = localPort(s);
    const long drops0 = udpSocketDrops(port);
    std::atomic<bool> done{false};
    const auto t0 = Clock::now();
    std::thread sender([&] { floodSender(port, total, 128, done); });
    std::vector<char> buffer(65536);
    FloodFigure figure;
    Clock::time_point last = t0;
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 300) <= 0) {
            if (done.load())
                break;
            continue;
        }
        if (::recv(s, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
            ++figure.received;
            last = Clock::now();
        }
    }
    sender.join();
    figure.seconds = seconds(t0, last);
    figure.dropped = udpSocketDrops(port) - drops0;
    ::close(s);
    return figure;
}

int clientUdpRecordMode()
{
    const int total = 300000;
    qint64 worstStall = 0;
    std::vector<double> drops[3], bareMBps;
    auto page = [&](bool record) {
        qint64 stall = 0;
        const FloodFigure f = clientUdpFlood(record, total, stall);
        worstStall = std::max(worstStall, stall);
        drops[record ? 1 : 0].push_back(double(f.dropped));
        return double(f.received) / total;
    };
    auto bare = [&] {
        const FloodFigure f = bareUdpFlood(total);
        drops[2].push_back(double(f.dropped));
        bareMBps.push_back(f.seconds > 0 ? double(f.received) * 128 / f.seconds / 1e6 : 0);
        return double(f.received) / total;
    };
    const std::vector<Series> s = alternate(roundsWanted(), {{"recording off", [&] { return page(false); }},
                                                             {"recording on", [&] { return page(true); }},
                                                             {"recvfrom loop", bare}});
    const std::string note = "kernel drops off " + spreadText(spreadOf(drops[0]), -1, "") + ", on " +
                             spreadText(spreadOf(drops[1]), -1, "") + ", bare " +
                             spreadText(spreadOf(drops[2]), -1, "") + "; bare loop " +
                             spreadText(spreadOf(bareMBps), 0, " MB/s");
    printRow("client page UDP receive, 300,000 x 128 B at full speed, recording off: shown/sent", s[0], {s[2]}, 3, "",
             ">= 0.90 vs bare", note);
    printRow("the same, recording on: shown/sent", s[1], {s[2], s[0]}, 3, "", "reported");
    printStallRow("client page UDP receive", worstStall);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bench_support::BenchApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;  // a benchmark answers no boxes
    g_prompts = &quiet;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client-tcp-flood")
        return clientTcpFloodMode();
    if (mode == "client-udp-record")
        return clientUdpRecordMode();
    std::fprintf(stderr, "usage: udp_client_bench client-tcp-flood|client-udp-record\n");
    return 2;
}
