// Loopback runs of the TCP server page, each printed next to references measured in the same run:
// a bare C loop with the page's read size and socat for the floods and the echo (page and
// references alternated round by round), socat for latency, the 10 ms accept pacing for the
// accept burst.
//
//   tcp_page_bench flood-text | flood-random | flood-hex | echo | pingpong | accept | close-burst [N] | lines-128
//                  | save-table
//
// Each mode runs in its own process so that memory figures do not mix.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "res/ControlIds.h"
#include "BenchRounds.h"
#include "BenchSockets.h"
#include "BenchSupport.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"
#include "ui/TableSaver.h"

// Runs the TCP server page in a real Qt event loop on the main thread and prints figures about it,
// many beside references taken in the same run. main picks one mode from the first argument. The
// flood, echo and ping-pong modes hand one lambda per contender to alternate, and the page's
// lambda builds a fresh Bench for each round. Blocking socket work sits on helper threads while
// runUntil keeps the page's events flowing, so results cross threads through atomics or are read
// after a join. The worst stall and the first round's memory growth gather in globals across the
// flood rounds.
extern char **environ;

namespace {

using namespace bench_support;

int freePort()
{
    return bench_support::freePort(SOCK_STREAM);
}

// Loops because recv on a stream may hand over fewer bytes than asked for: a 64-byte message can
// arrive as 40 and then 24. Returns false when the peer closes or an error comes first, leaving
// the part already read in the buffer.
bool readExactly(int fd, char *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Finds socat through PATH and returns its pid, or -1 when it cannot be started. The caller has to
// reap the child with waitpid.
pid_t spawnSocat(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // posix_spawnp needs a null pointer after the last argument. The other entries point into the
    // strings of args, so args must stay alive and unchanged until the call returns.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// A listening page with its log window, ready for clients once the constructor returns. Member
// order matters: log is declared before page, so it outlives the page on destruction, and port
// gets its value before the constructor body writes it into the edit box.
struct Bench {
    CExtentListBox log;
    CDlg_TcpServer page;
    QTimer clock;
    StallProbe probe;
    int port = freePort();

    Bench()
    {
        // Comes before the page is created and starts listening, so the log is in place for
        // whatever the page reports from then on.
        SetSystemLog(&log);
        page.Create(nullptr);
        page.resize(720, 580);
        page.show();
        log.resize(600, 400);
        log.show();
        // What the main window's timer does once a second.
        QObject::connect(&clock, &QTimer::timeout, [] {
            const std::tm now = LocalNow();
            SetCurrentTimeText(DateText(now) + " " + TimeText(now));
        });
        clock.start(1000);
        SetCurrentTimeText(DateText(LocalNow()) + " " + TimeText(LocalNow()));
        // The edit box is how the page learns its port here, so it has to be filled before
        // StartListening.
        Ctl<QLineEdit>(&page, id::tcp::kPort)->setText(QString::number(port));
        page.StartListening();
        waitFirstPaint({&page, &log});
    }
    template <class T>
    T *ctl(int id)
    {
        return Ctl<T>(&page, id);
    }
    // click() toggles a check box and does nothing on a disabled one. Call this once per page, and
    // after a client is listed; a second call would switch the automatic reply off again.
    void echoOn()
    {
        ctl<QCheckBox>(id::tcp::kAutoReply)->click();
        ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    }
};

// Reference figure for the floods. The clock starts once the connection stands and stops when
// socat has exited: the shutdown gives it end of file, it drains what is left and ends, so its
// exit shows that every byte was taken. The time therefore includes the process's own ending.
// Gives 0 when socat cannot be started.
double socatReceive(size_t total, const std::string &block)
{
    const int port = freePort();
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    const pid_t pid = spawnSocat({"socat", "-b", "1536", "-u", listen, "OPEN:/dev/null"});
    if (pid < 0)
        return 0;
    const int fd = connectTo(port);
    const auto t0 = Clock::now();
    writeStream(fd, block, total);
    ::shutdown(fd, SHUT_WR);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto t1 = Clock::now();
    ::close(fd);
    return double(total) / seconds(t0, t1) / 1e6;
}

// Largest timer lateness over all the page rounds of this process; floodMode prints it once at the
// end.
qint64 g_worstStall = 0;
// Negative means not measured yet. Later rounds are left out because they can reuse memory that
// the first page gave back to the allocator, which would make their growth look smaller.
double g_firstGrowth = -1;  // RSS growth of the first page round over the bytes it received

// One page round: a fresh page and log, one client sending `total` bytes; MB/s from its connect
// until RX has them all.
double pageFloodRound(size_t total, const std::string &block, bool hex)
{
    Bench b;
    b.ctl<QCheckBox>(id::tcp::kHexDisplay)->setChecked(hex);
    const long rssBefore = rssBytes();
    // The client thread stores the raw tick count of its connect time here, since a time_point is
    // handed over most simply as an integer; it is turned back into one after the join.
    std::atomic<int64_t> connectedNs{0};
    // The client needs its own thread: writeStream blocks as soon as the socket buffers are full,
    // and they are emptied by the page's event loop on this one.
    std::thread client([&] {
        pthread_setname_np(pthread_self(), "client");
        const int fd = connectTo(b.port);
        connectedNs = Clock::now().time_since_epoch().count();
        writeStream(fd, block, total);
        ::close(fd);
    });
    b.probe.start();
    runUntil([&] { return b.page.RxCount() >= int64_t(total); }, 600000);
    const auto t1 = Clock::now();
    // Stopped before the join, because waiting there blocks the event loop and would count as a
    // stall of the page.
    g_worstStall = std::max(g_worstStall, b.probe.stop());
    client.join();
    if (g_firstGrowth < 0) {
        // A condition that is never true makes runUntil serve events for the whole 200 ms.
        runUntil([&] { return false; }, 200);  // let the display take its last batch
        g_firstGrowth = double(rssBytes() - rssBefore) / double(total);
    }
    const Clock::time_point t0{Clock::duration(connectedNs.load())};
    return double(total) / seconds(t0, t1) / 1e6;
}

int floodMode(Payload payload, bool hex)
{
    const size_t total = megabytes(256);
    const std::string block = payloadBytes(payload, 65536);
    const std::vector<Series> s =
        alternate(roundsWanted(), {{"page", [&] { return pageFloodRound(total, block, hex); }},
                                   {"recv(1536) loop", [&] { return bareStreamReceive(total, 1536, block); }},
                                   {"socat -b 1536", [&] { return socatReceive(total, block); }}});
    // total is in bytes, and the shift by 20 turns it into MiB for the label: 268435456 >> 20 is
    // 256.
    const std::string what = std::string("TCP Server receive, ") + std::to_string(total >> 20) + " MiB " +
                             payloadName(payload) + (hex ? ", hex display" : "");
    // The hex display has no target, so its cell stays empty; the text and random floods have
    // different ones.
    const char *target = hex ? "" : payload == Payload::Ascii ? ">= 0.60 vs bare" : ">= 0.50 vs bare";
    printRow(what + ": MB/s", s[0], {s[1], s[2]}, 0, " MB/s", target);
    std::printf("| %s: RSS growth / bytes received (first page round) | %.2f x | | | 1 | |\n", what.c_str(),
                g_firstGrowth);
    printStallRow(what, g_worstStall);
    return 0;
}

// Writes `total` bytes on one thread while another reads them back; returns MB/s.
double echoThroughput(int fd, size_t total)
{
    // The writer sends whole blocks, so total has to be a multiple of 65536: 512 MiB is exactly
    // 8192 blocks. With 100000 it would send 131072 bytes and the count read back could pass
    // total.
    const std::string block = payloadBytes(Payload::Ascii, 65536);
    const auto t0 = Clock::now();
    // Writing and reading must overlap. If one thread wrote everything first, the echoed bytes
    // would fill the buffers on the way back, the echo would stop reading, and both sides would
    // wait for each other.
    std::thread writer([&] {
        for (size_t sent = 0; sent < total; sent += block.size())
            writeAll(fd, block.data(), block.size());
    });
    std::vector<char> buffer(65536);
    size_t got = 0;
    while (got < total) {
        const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    const auto t1 = Clock::now();
    writer.join();
    // A connection that ends early gives 0 instead of a rate worked out from part of the data.
    return got == total ? double(total) / seconds(t0, t1) / 1e6 : 0.0;
}

// Keeps one 64-byte message in flight at a time and times each full round trip in microseconds.
// The result is sorted ascending, as percentile requires, and holds fewer than `rounds` entries if
// the connection breaks.
std::vector<double> pingPong(int fd, int rounds)
{
    std::vector<double> us;
    us.reserve(size_t(rounds));
    char out[64], in[64];
    std::memset(out, 'p', sizeof out);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        if (!writeAll(fd, out, sizeof out) || !readExactly(fd, in, sizeof in))
            break;
        us.push_back(seconds(t0, Clock::now()) * 1e6);
    }
    std::sort(us.begin(), us.end());
    return us;
}

double percentile(const std::vector<double> &sorted, double p)
{
    // Takes the sample at index p * size, with no interpolation: of 10,000 samples, 0.5 picks
    // index 5000 and 0.99 picks 9900. The min keeps p = 1 on the last element, and an empty list
    // gives 0.
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

pid_t socatEcho(int port)
{
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    // PIPE without a name makes socat write into an unnamed pipe and read the same bytes back,
    // which turns it into an echo.
    return spawnSocat({"socat", "-b", "1536", listen, "PIPE"});
}

// Runs `work` on the calling thread with a connected descriptor, then closes it, ends socat and
// reaps it so that no zombie is left for the next round.
template <class Work>
void withSocatEcho(Work work)
{
    const int port = freePort();
    const pid_t pid = socatEcho(port);
    const int fd = connectTo(port);
    work(fd);
    ::close(fd);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Order matters: the client has to be listed before echoOn can work, and the echo has to be on
// before the first byte is sent, or that byte would never come back. `work` runs on a thread of
// its own, so it must not touch widgets.
template <class Work>
void withPageEcho(Bench &b, Work work)
{
    const int fd = connectTo(b.port);
    runUntil([&] { return b.page.connectionCount() == 1; }, 5000);
    b.echoOn();
    std::thread client([&] { work(fd); });
    runUntil([&] { return false; }, 0);
    b.probe.start();
    std::atomic<bool> done{false};
    // Joining the client on the main thread would stop the event loop that has to answer it. This
    // thread does the waiting and raises a flag that runUntil can poll.
    std::thread watcher([&] {
        client.join();
        done = true;
    });
    runUntil([&] { return done.load(); }, 600000);
    watcher.join();
    const qint64 stall = b.probe.stop();
    std::fprintf(stderr, "  responsiveness (echo): worst 10 ms timer lateness %lld ms\n",
                 static_cast<long long>(stall));
    ::close(fd);
}

int echoMode()
{
    // Long enough for a steady rate: 64 MiB went through the C echo in 50 ms, less than the page
    // takes to fault in the first blocks of its stores.
    const size_t total = megabytes(512);
    auto page = [&] {
        // Written by the client thread and read after withPageEcho has joined it through the
        // watcher, so a plain double is enough.
        double mine = 0;
        Bench b;
        withPageEcho(b, [&](int fd) { mine = echoThroughput(fd, total); });
        return mine;
    };
    auto bare = [&] {
        BareEcho echo(65536, false);  // a plain blocking echo with large reads
        const int fd = connectTo(echo.port);
        const double rate = echoThroughput(fd, total);
        ::close(fd);
        return rate;
    };
    auto socat = [&] {
        double rate = 0;
        withSocatEcho([&](int fd) { rate = echoThroughput(fd, total); });
        return rate;
    };
    const std::vector<Series> s = alternate(
        roundsWanted(), {{"page", page}, {"blocking C echo (recv 64 KiB, send)", bare}, {"socat -b 1536 PIPE", socat}});
    printRow("TCP echo (透明回复), " + std::to_string(total >> 20) + " MiB: MB/s", s[0], {s[1], s[2]}, 0, " MB/s",
             ">= 0.80 vs C echo");
    return 0;
}

int pingPongMode()
{
    const int rounds = 10000;
    // alternate takes one figure per round, and that is the median; the 99th percentiles are
    // collected on the side for the note at the end of the row.
    std::vector<double> p99page, p99bare, p99socat;
    auto page = [&] {
        std::vector<double> us;
        Bench b;
        withPageEcho(b, [&](int fd) { us = pingPong(fd, rounds); });
        p99page.push_back(percentile(us, 0.99));
        return percentile(us, 0.5);
    };
    auto bare = [&] {
        BareEcho echo(1536);
        const int fd = connectTo(echo.port);
        const std::vector<double> us = pingPong(fd, rounds);
        ::close(fd);
        p99bare.push_back(percentile(us, 0.99));
        return percentile(us, 0.5);
    };
    auto socat = [&] {
        std::vector<double> us;
        withSocatEcho([&](int fd) { us = pingPong(fd, rounds); });
        p99socat.push_back(percentile(us, 0.99));
        return percentile(us, 0.5);
    };
    const std::vector<Series> s =
        alternate(roundsWanted(), {{"page", page}, {"C echo loop", bare}, {"socat -b 1536 PIPE", socat}});
    printRow("TCP 64-byte ping-pong through 透明回复, 10,000 rounds: p50", s[0], {s[1], s[2]}, 1, " us", "",
             "p99 page " + spreadText(spreadOf(p99page), 1, " us") + ", C echo " +
                 spreadText(spreadOf(p99bare), 1, " us") + ", socat " + spreadText(spreadOf(p99socat), 1, " us"));
    return 0;
}

int acceptMode()
{
    const int clients = 1000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of each connection live in this process, so 1000 clients need about 2000
    // descriptors. The soft limit rises to 8192 or to the hard limit if that is lower, and is
    // never reduced: soft 1024 with hard 4096 becomes 4096.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
    ::setrlimit(RLIMIT_NOFILE, &limit);

    Bench b;
    std::vector<int> fds;
    const auto t0 = Clock::now();
    std::thread client([&] {
        for (int i = 0; i < clients; ++i) {
            // Non-blocking, so connect returns without waiting for the handshake and the clients
            // pile up on the page as one burst.
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(b.port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
            // Filled on the client thread without a lock; the main thread reads the vector after
            // the join.
            fds.push_back(s);
        }
    });
    b.probe.start();
    QElapsedTimer progress;
    progress.start();
    runUntil(
        [&] {
            if (progress.elapsed() > 5000) {
                std::fprintf(stderr, "  ... %d listed\n", Ctl<QListWidget>(&b.page, id::tcp::kClientList)->count());
                progress.restart();
            }
            return Ctl<QListWidget>(&b.page, id::tcp::kClientList)->count() >= clients;
        },
        200000);
    const auto t1 = Clock::now();
    const qint64 stall = b.probe.stop();
    client.join();
    const double took = seconds(t0, t1);
    // 1000 clients at 10 ms each make 10 s, so a printed ratio near 1 means the pacing accounts
    // for nearly all of the time.
    const double pacing = clients * 0.010;
    std::printf("| accept burst, %d clients at once: all listed | %.2f s (%d listed; stall %lld ms) | 10 ms pacing per "
                "pending connection %.2f s | %.2f | 1 | |\n",
                clients, took, Ctl<QListWidget>(&b.page, id::tcp::kClientList)->count(), static_cast<long long>(stall),
                pacing, took / pacing);
    for (int fd : fds)
        ::close(fd);
    return 0;
}

// Child: 1,000,000 receipts of 128 bytes from one peer shown in the page's display (text display)
// with the log line the page writes for each, in batches between event-loop passes as a flood
// brings them. Prints RSS growth, bytes shown and lines.
int linesChild(Payload payload)
{
    constexpr int kLines = 1000000;
    constexpr size_t kBytes = 128;
    Bench b;
    // NORVALE_BENCH_DISPLAY_ON=1: with 显示发送, 显示时间 and both forms on (lines measured as drawn).
    if (qEnvironmentVariableIntValue("NORVALE_BENCH_DISPLAY_ON") == 1)
        b.page.setDisplayOptions({true, true, true, TimeFormat::Absolute});
    const std::string data = payloadBytes(payload, kBytes);
    const QString peer = QStringLiteral("127.0.0.1:40000");
    const QString logText = QStringLiteral(" 接收来自") + peer + QStringLiteral("的数据");
    runUntil([&] { return false; }, 100);
    // Taken after 100 ms of events, so that memory the windows claim while settling is not charged
    // to the lines.
    const long rssBefore = rssBytes();
    for (int i = 0; i < kLines; ++i) {
        AppendLogLine(LogLine(logText));
        b.page.ShowReceivedData(reinterpret_cast<const uint8_t *>(data.data()), kBytes, peer);
        if (i % 1000 == 999)
            QCoreApplication::processEvents();
    }
    runUntil([&] { return false; }, 300);  // the display and the log take their last batch
    // linesMode reads these four by position: RSS growth, bytes shown, display lines, log lines.
    // Change the order in both places together.
    std::printf("FIGURES %ld %.0f %d %d\n", rssBytes() - rssBefore, double(kLines) * double(kBytes),
                b.page.display()->GetCount(), b.log.GetCount());
    return 0;
}

int linesMode()
{
    for (Payload payload : {Payload::Ascii, Payload::Random}) {
        // Starts this program again in its child mode, so each measurement begins with a fresh
        // heap. f[k][i] is figure k of round i.
        const auto f = childRounds({"lines-128-child", payload == Payload::Ascii ? "ascii" : "random"}, roundsWanted());
        if (f.size() < 4)
            continue;
        Series ratio{"page", {}}, beyond{"page", {}};
        for (size_t i = 0; i < f[0].size(); ++i) {
            // With 160,000,000 bytes of growth for 128,000,000 shown, the ratio is 1.25; over
            // 1,000,000 display lines, the figure below is 32 bytes per line.
            ratio.figures.push_back(f[0][i] / f[1][i]);
            beyond.figures.push_back((f[0][i] - f[1][i]) / f[2][i]);
        }
        printRow(std::string("TCP Server display memory, 1,000,000 receipts of 128 B (") + payloadName(payload) +
                     ") with their log lines: RSS growth / bytes shown",
                 ratio, {}, 2, " x", "<= 1.35 x",
                 spreadText(spreadOf(beyond.figures), 0, " B") + " per line beyond its bytes");
    }
    return 0;
}

// N clients connected and listed, then all closed at once by their side: the longest event-loop
// pass until the list is empty.
int closeBurstMode(int clients)
{
    raiseDescriptorLimit(16384);
    {
        Bench b;
        auto *list = Ctl<QListWidget>(&b.page, id::tcp::kClientList);
        std::vector<int> fds;
        for (int i = 0; i < clients; ++i) {
            const int fd = connectTo(b.port);
            if (fd < 0) {
                std::printf("close burst: connect %d failed\n", i);
                return 1;
            }
            fds.push_back(fd);
            // After every 200th connect the loop runs until all but about 50 are listed: at i =
            // 199 it waits for a count of at least 150. The page accepts on this same thread, so
            // without these pauses nothing would be taken off the queue.
            if (i % 200 == 199)
                runUntil([&] { return list->count() > i - 50; }, 20000);  // keep the backlog short
        }
        if (!runUntil([&] { return list->count() == clients; }, 60000)) {
            std::printf("close burst: only %d of %d clients listed\n", list->count(), clients);
            return 1;
        }
        // Started once every client is listed, so the work of accepting them does not enter the
        // stall figure.
        b.probe.start();
        const auto t0 = Clock::now();
        // Closing from another thread leaves the event loop free to handle the disconnects as they
        // arrive.
        std::thread closer([&] {
            for (int fd : fds)
                ::close(fd);
        });
        runUntil([&] { return list->count() == 0; }, 120000);
        const auto t1 = Clock::now();
        closer.join();
        const qint64 stall = b.probe.stop();
        // A 10 ms timer is late by as long as the longest pass of the loop kept it waiting.
        std::printf("| close burst, %d clients closing at once: longest event-loop pass | %lld ms (list empty after "
                    "%.3f s) | | | 1 | <= 100 ms for 1,000 |\n",
                    clients, static_cast<long long>(stall), seconds(t0, t1));
        b.page.StopListening();
    }
    return 0;
}

// 1,000,000 lines of 128 B (received and sent in turn, random bytes) saved as a table while the
// window goes on: the save's time beside a plain write(2) of the same bytes with fdatasync, and
// the window's click-to-paint (a click posted on the 16进制显示 box every 50 ms, until that box
// paints) and longest event-loop stall during the save.
int saveTableMode()
{
    constexpr int kLines = 1000000;
    constexpr size_t kBytes = 128;
    Bench b;
    const std::string data = payloadBytes(Payload::Random, kBytes);
    const QString peer = QStringLiteral("127.0.0.1:40000");
    CExtentListBox *display = b.page.display();
    for (int i = 0; i < kLines; ++i) {
        display->InsertData(0, peer, reinterpret_cast<const uint8_t *>(data.data()), kBytes, false,
                            i % 2 ? LineDirection::Sent : LineDirection::Received, WallClockMicros());
        if (i % 10000 == 9999)
            QCoreApplication::processEvents();
    }
    runUntil([&] { return false; }, 300);
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/nv31-save-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    const std::string path = dir + "/session.tsv";

    auto *box = Ctl<QCheckBox>(&b.page, id::tcp::kHexDisplay);
    // Times one click at a time: postedAt holds the moment of the pending click, or -1 when none
    // is waiting. The next paint of the box closes the measurement, and returning false lets the
    // box handle the event as usual.
    struct PaintWatch : QObject {
        QElapsedTimer clock;
        qint64 postedAt = -1;
        std::vector<qint64> latencies;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && postedAt >= 0) {
                latencies.push_back(clock.elapsed() - postedAt);
                postedAt = -1;
            }
            return false;
        }
    } watch;
    watch.clock.start();
    box->installEventFilter(&watch);
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (watch.postedAt >= 0)
            return;  // the last click has not painted yet
        const QPointF at(4, box->height() / 2.0);
        // Taken before posting, so the time the click spends queued behind other work counts as
        // latency.
        watch.postedAt = watch.clock.elapsed();
        // postEvent takes ownership of the events and deletes them after delivery, so they must
        // come from new.
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonPress, at, box->mapToGlobal(at),
                                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonRelease, at, box->mapToGlobal(at),
                                                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    TableSaver saver(display->lines(), &b.page);
    b.probe.start();
    const auto t0 = Clock::now();
    if (!saver.start(QString::fromStdString(path))) {
        std::printf("save table: cannot create %s\n", path.c_str());
        return 1;
    }
    // The clicks begin once the saver has started and stop right after it finishes, so the
    // latencies belong to the save.
    clicker.start(50);
    runUntil([&] { return !saver.running(); }, 600000);
    const auto t1 = Clock::now();
    clicker.stop();
    const qint64 stall = b.probe.stop();
    struct stat st {};
    ::stat(path.c_str(), &st);

    // The reference: the same number of bytes written with write(2) in 1 MiB pieces and synced.
    const std::string chunk(size_t(1) << 20, 'x');
    const std::string plain = dir + "/plain.bin";
    const auto r0 = Clock::now();
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The last piece is cut to what remains: 150,000,000 bytes take 143 full pieces and one of
    // 53,632. An empty table file or a failed open skips the loop.
    for (off_t left = st.st_size; left > 0 && fd >= 0; left -= off_t(chunk.size()))
        if (::write(fd, chunk.data(), size_t(std::min<off_t>(left, off_t(chunk.size())))) < 0)
            break;
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    const auto r1 = Clock::now();
    std::vector<qint64> l = watch.latencies;
    std::sort(l.begin(), l.end());
    // The list is sorted, so the middle element is the median (the upper of the two for an even
    // count) and the last is the worst; -1 means that no click was painted.
    const qint64 median = l.empty() ? -1 : l[l.size() / 2], worst = l.empty() ? -1 : l.back();
    // The floor of one microsecond on the divisor keeps the ratio finite when the reference write
    // took no measurable time.
    std::printf("| save as a table, 1,000,000 lines of 128 B (random bytes, TSV, %.0f MB): time | %.2f s (%llu rows) | "
                "write(2) of the same bytes + fdatasync %.2f s | %.1f | 1 | |\n",
                double(st.st_size) / 1e6, seconds(t0, t1), static_cast<unsigned long long>(saver.rowsWritten()),
                seconds(r0, r1), seconds(t0, t1) / std::max(seconds(r0, r1), 1e-6));
    std::printf("| save as a table, 1,000,000 lines: click-to-paint on the window during the save | median %lld ms, "
                "worst %lld ms (%zu clicks); longest stall %lld ms | | | 1 | < 100 ms |\n",
                static_cast<long long>(median), static_cast<long long>(worst), l.size(), static_cast<long long>(stall));
    ::unlink(path.c_str());
    ::unlink(plain.c_str());
    ::rmdir(dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt needs the application object before any widget exists, and each mode creates its widgets
    // below this point.
    bench_support::BenchApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;  // a benchmark answers no boxes
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood-text")
        return floodMode(Payload::Ascii, false);
    if (mode == "flood-random")
        return floodMode(Payload::Random, false);
    if (mode == "flood-hex")
        return floodMode(Payload::Ascii, true);
    if (mode == "echo")
        return echoMode();
    if (mode == "pingpong")
        return pingPongMode();
    if (mode == "accept")
        return acceptMode();
    // atoi gives 0 for text that is not a number, and max turns that or a negative count into a
    // single client.
    if (mode == "close-burst")
        return closeBurstMode(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000);
    if (mode == "lines-128")
        return linesMode();
    if (mode == "save-table")
        return saveTableMode();
    // Started by linesMode for its rounds and therefore left out of the usage text. Any second
    // argument other than "random" means ASCII.
    if (mode == "lines-128-child")
        return linesChild(argc > 2 && std::string(argv[2]) == "random" ? Payload::Random : Payload::Ascii);
    std::fprintf(
        stderr,
        "usage: tcp_page_bench flood-text|flood-random|flood-hex|echo|pingpong|accept|close-burst [N]|lines-128|"
        "save-table\n");
    return 2;
}
