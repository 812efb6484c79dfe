// The window as a user meets it on a real X server (Xvfb with a window manager; DISPLAY set):
//
//   window_bench click      an XTest press on a button of the page, then the time until the
//                           button's pressed pixels are on the screen (read back with XGetImage),
//                           while the page is idle and during each flood: the TCP Server page
//                           receiving 1 GiB, the UDP Server page with 4 senders, and the UDP Server
//                           page flooded past its display bound (lowered to 64 MiB for the run).
//                           The reference: the same press on a bare Qt button in this process, idle.
//                           Each row also gives the event loop's longest stall in the same floods.
//   window_bench startup    norvale from its start to its mapped window, beside a bare Qt window
//                           (bare_window, linked with Qt Widgets alone), alternated,
//                           NORVALE_BENCH_ROUNDS x 3.
//
// The press is taken back before it becomes a click (the pointer leaves the button before the
// release), so the page does nothing with it.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchRounds.h"
#include "BenchSockets.h"
#include "BenchSupport.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "pages/CDlg_UdpServer.h"
#include "res/ControlIds.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/LineListModel.h"
#include "ui/SystemLog.h"

// Last: Xlib's macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char **environ;

namespace {

using namespace bench_support;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Presses on a screen rectangle through a connection of its own and watches its pixels.
class Presser {
public:
    Presser() : display_(XOpenDisplay(nullptr)) {}
    ~Presser()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    // Where the widget stands on the screen, from the X server itself.
    QRect onScreen(QWidget *w) const
    {
        QWidget *top = w->window();
        const QPoint inTop = w->mapTo(top, QPoint(0, 0));
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, Window(top->winId()), DefaultRootWindow(display_), inTop.x(), inTop.y(), &x, &y,
                              &child);
        return {x, y, w->width(), w->height()};
    }
    // One press on r: the pointer moves onto it, the button goes down, and the milliseconds until
    // r's pixels change are returned (-1: not within 5 s). Then the pointer leaves and the button
    // comes up outside, which is no click.
    double press(const QRect &r)
    {
        const QPoint centre = r.center();
        XTestFakeMotionEvent(display_, -1, centre.x(), centre.y(), CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a hover repaint, if any
        const std::string before = pixels(r);
        const auto t0 = Clock::now();
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        double took = -1;
        while (msSince(t0) < 5000) {
            if (pixels(r) != before) {
                took = msSince(t0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        XTestFakeMotionEvent(display_, -1, 1, 1, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        return took;
    }

private:
    std::string pixels(const QRect &r) const
    {
        XImage *image = XGetImage(display_, DefaultRootWindow(display_), r.x(), r.y(), unsigned(r.width()),
                                  unsigned(r.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(image->height));
        XDestroyImage(image);
        return bytes;
    }

    Display *display_;
};

// Presses on a button over and over on a thread of its own while the event loop runs, a press
// every 100 ms or so: the latencies in ms.
class PressLoop {
public:
    explicit PressLoop(QWidget *button)
    {
        runUntil([] { return false; }, 300);  // the window manager has placed the window
        at_ = presser_.onScreen(button);
    }
    void start()
    {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_.load()) {
                const double ms = presser_.press(at_);
                std::lock_guard<std::mutex> lock(mutex_);
                if (ms >= 0)
                    ms_.push_back(ms);
                else
                    ++missed_;
            }
            done_ = true;
        });
    }
    std::vector<double> stop()
    {
        running_ = false;
        runUntil([this] { return done_.load(); }, 10000);  // the press in flight must be painted
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        return ms_;
    }
    int missed() const { return missed_; }

private:
    Presser presser_;
    QRect at_;
    std::atomic<bool> running_{false}, done_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> ms_;
    int missed_ = 0;
};

void tickClock()
{
    const std::tm now = LocalNow();
    SetCurrentTimeText(DateText(now) + " " + TimeText(now));
}

// A page as the main window holds it: visible, its log published, the clock ticking.
template <class Page>
struct Rig {
    CExtentListBox log;
    Page page;
    QTimer clock;
    StallProbe probe;

    Rig(int portId, int port)
    {
        SetSystemLog(&log);
        page.Create(nullptr);
        page.resize(720, 580);
        page.move(10, 10);
        page.show();
        log.resize(600, 300);
        log.move(740, 10);
        log.show();
        QObject::connect(&clock, &QTimer::timeout, tickClock);
        clock.start(1000);
        tickClock();
        Ctl<QLineEdit>(&page, portId)->setText(QString::number(port));
        page.StartListening();
        waitFirstPaint({&page, &log});
    }
    ~Rig() { SetSystemLog(nullptr); }
};

struct Sample {
    std::vector<double> ms;  // every press of every round
    std::vector<double> worst;
    qint64 stall = 0;
    int missed = 0;
};

// Runs `flood` (on a thread of its own) while pressing `button`, until `done` holds.
void pressDuring(QWidget *button, StallProbe &probe, const std::function<void()> &flood,
                 const std::function<bool()> &done, Sample &out)
{
    PressLoop presses(button);
    std::atomic<bool> sent{false};
    probe.start();
    presses.start();
    std::thread sender([&] {
        flood();
        sent = true;
    });
    runUntil([&] { return sent.load() && done(); }, 900000);
    out.stall = std::max(out.stall, probe.stop());
    const std::vector<double> ms = presses.stop();
    sender.join();
    out.missed += presses.missed();
    out.ms.insert(out.ms.end(), ms.begin(), ms.end());
    out.worst.push_back(ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()));
}

void idleRound(Sample &out)
{
    const int port = freePort(SOCK_STREAM);
    Rig<CDlg_TcpServer> rig(id::tcp::kPort, port);
    pressDuring(
        Ctl<QPushButton>(&rig.page, id::tcp::kClearData), rig.probe,
        [] { std::this_thread::sleep_for(std::chrono::seconds(2)); }, [] { return true; }, out);
}

void bareButtonRound(Sample &out)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("Button"), &window);
    layout->addWidget(button);
    window.resize(200, 80);
    window.move(10, 10);
    window.show();
    waitFirstPaint({&window});
    StallProbe probe;
    pressDuring(
        button, probe, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); }, [] { return true; }, out);
}

void tcpRound(Sample &out)
{
    const size_t total = megabytes(1024);
    const int port = freePort(SOCK_STREAM);
    Rig<CDlg_TcpServer> rig(id::tcp::kPort, port);
    const std::string block = payloadBytes(Payload::Ascii, 65536);
    pressDuring(
        Ctl<QPushButton>(&rig.page, id::tcp::kClearData), rig.probe,
        [&] {
            const int fd = connectTo(port);
            writeStream(fd, block, total);
            ::close(fd);
        },
        [&] { return rig.page.RxCount() >= int64_t(total); }, out);
}

// Waits, with the loop running, until RX has not moved for 300 ms.
std::function<bool()> settled(const std::function<int64_t()> &rx)
{
    auto last = std::make_shared<int64_t>(-1);
    auto since = std::make_shared<Clock::time_point>(Clock::now());
    return [=] {
        const int64_t now = rx();
        if (now != *last) {
            *last = now;
            *since = Clock::now();
        }
        return seconds(*since, Clock::now()) > 0.3;
    };
}

void udpRound(Sample &out, int senders, long each)
{
    const int port = freePort(SOCK_DGRAM);
    Rig<CDlg_UdpServer> rig(id::udp::kPort, port);
    const std::vector<std::string> pool = datagramPool(Payload::Ascii, 128);
    pressDuring(
        Ctl<QPushButton>(&rig.page, id::udp::kClearData), rig.probe,
        [&] {
            std::vector<std::thread> threads;
            for (int k = 0; k < senders; ++k)
                threads.emplace_back([&] { sendDatagrams(port, each, pool, 0); });
            for (std::thread &t : threads)
                t.join();
        },
        settled([&] { return rig.page.RxCount(); }), out);
}

void printPressRow(const std::string &what, const Sample &page, const Sample &reference)
{
    Series worst{"page", page.worst};
    Series ref{"bare Qt button, idle", reference.worst};
    const Spread all = spreadOf(page.ms);
    std::string note = "p50 " + number(all.median, 1) + " ms over " + std::to_string(page.ms.size()) + " presses";
    if (page.missed > 0)
        note += ", " + std::to_string(page.missed) + " not painted within 5 s";
    printRow("press to pressed pixels on the X window, " + what + ": worst ms", worst, {ref}, 1, " ms",
             "<= 15 ms worst", note);
    printStallRow(what + " (real X window)", page.stall);
}

int pressMode()
{
    Presser probe;
    if (!probe.ok()) {
        std::printf("| press to pressed pixels on the X window | no X display with XTest |\n");
        return 1;
    }
    const int rounds = roundsWanted();
    Sample bare, idle, tcp, udp4, past;
    // The reference and the rows alternate round by round.
    for (int r = 0; r < rounds; ++r) {
        bareButtonRound(bare);
        idleRound(idle);
        tcpRound(tcp);
        udpRound(udp4, 4, 250000);
        std::fprintf(stderr, "  round %d: bare %.1f, idle %.1f, tcp %.1f, udp4 %.1f ms worst\n", r + 1,
                     bare.worst.back(), idle.worst.back(), tcp.worst.back(), udp4.worst.back());
    }
    const size_t bound = size_t(64) << 20;
    const size_t before = LineListModel::defaultMaxBytes();
    LineListModel::setDefaultMaxBytes(bound);
    for (int r = 0; r < rounds; ++r) {
        udpRound(past, 1, 3000000);
        std::fprintf(stderr, "  round %d: past the bound %.1f ms worst\n", r + 1, past.worst.back());
    }
    LineListModel::setDefaultMaxBytes(before);
    printPressRow("idle", idle, bare);
    printPressRow("TCP Server receiving " + std::to_string(megabytes(1024) >> 20) + " MiB", tcp, bare);
    printPressRow("UDP Server, 4 senders x 250,000 x 128 B", udp4, bare);
    printPressRow("UDP Server, 3,000,000 x 128 B past a 64 MiB display bound", past, bare);
    return 0;
}

// Spawns argv and returns the ms until a window of it (not an override-redirect one: those are
// the window manager's frames and menus) is mapped and viewable; -1 on failure. The process is
// killed afterwards.
double timeToMappedWindow(const std::vector<std::string> &args)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    double took = -1;
    std::vector<Window> watched;
    auto viewable = [&](Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
    };
    while (spawned == 0 && took < 0 && msSince(t0) < 20000) {
        if (!XPending(display)) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 1);
            for (Window w : watched)
                if (viewable(w))
                    took = msSince(t0);
            continue;
        }
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == CreateNotify && !e.xcreatewindow.override_redirect) {
            XSelectInput(display, e.xcreatewindow.window, StructureNotifyMask);
            watched.push_back(e.xcreatewindow.window);
            XSync(display, False);
        } else if (e.type == MapNotify && !e.xmap.override_redirect &&
                   std::find(watched.begin(), watched.end(), e.xmap.window) != watched.end()) {
            XSync(display, False);
            // Mapped inside its frame; viewable once the frame is mapped too.
            for (int i = 0; i < 2000 && !viewable(e.xmap.window); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            took = msSince(t0);
        }
    }
    if (spawned == 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    XCloseDisplay(display);
    return took;
}

int startupMode()
{
    char dir[] = "/tmp/nv30m-startup-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    // NORVALE_BENCH_PROGRAM: another build of the program (an earlier tree, an installed one).
    const QByteArray other = qgetenv("NORVALE_BENCH_PROGRAM");
    const std::vector<std::string> program = {other.isEmpty() ? NORVALE_PROGRAM : other.toStdString(), "--data-dir",
                                              dir};
    const std::vector<std::string> bare = {NORVALE_BARE_WINDOW};
    // Once each first: the data directory gets its files, as a user's has, and the files of both
    // programs are in the page cache.
    timeToMappedWindow(program);
    timeToMappedWindow(bare);
    const std::vector<Series> s =
        alternate(roundsWanted() * 3, {{"norvale", [&] { return timeToMappedWindow(program); }},
                                       {"bare Qt window", [&] { return timeToMappedWindow(bare); }}});
    printRow("start-up to a mapped window: ms", s[0], {s[1]}, 1, " ms", "<= 1.5 x the bare window");
    const std::string rm = std::string("rm -rf '") + dir + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("| window_bench %s: needs an X display (DISPLAY) with a window manager |\n", mode.c_str());
        return 1;
    }
    if (mode == "startup")
        return startupMode();
    qputenv("QT_QPA_PLATFORM", "xcb");
    bench_support::BenchApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;  // a benchmark answers no boxes
    if (mode == "click")
        return pressMode();
    std::fprintf(stderr, "usage: window_bench click|startup\n");
    return 2;
}
