// What the whole-program benchmarks share: wall time, resident memory, the event-loop stall
// probe and a bounded wait on the event loop. Header-only; each bench is one translation unit.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <unistd.h>

namespace bench_support {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

inline long rssBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// NORVALE_BENCH_MB shortens the floods (for profiling); the figures are for the default sizes.
inline size_t megabytes(size_t fallback)
{
    const int mb = qEnvironmentVariableIntValue("NORVALE_BENCH_MB");
    return size_t(mb > 0 ? mb : int(fallback)) << 20;
}

// NORVALE_BENCH_TRACE_MS (0: no trace), and the clock trace lines are stamped with.
inline int traceMs()
{
    static const int ms = qEnvironmentVariableIntValue("NORVALE_BENCH_TRACE_MS");
    return ms;
}
inline QElapsedTimer &traceClock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

// The benches' application. With NORVALE_BENCH_TRACE_MS=N set, every event whose delivery takes
// N ms or more is printed to stderr (receiver class and name, event type, nesting depth): what a
// stall row's figure is made of.
class BenchApplication : public QApplication {
public:
    BenchApplication(int &argc, char **argv) : QApplication(prepared(argc), argv), traceMs_(traceMs()) {}
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (traceMs_ <= 0)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const qint64 ms = t.elapsed();
        if (ms >= traceMs_)
            std::fprintf(stderr, "slow event: %lld ms, ended at %lld ms, %s '%s' (in %s), type %d, depth %d\n",
                         static_cast<long long>(ms), static_cast<long long>(traceClock().elapsed()),
                         receiver->metaObject()->className(), qPrintable(receiver->objectName()),
                         receiver->parent() ? receiver->parent()->metaObject()->className() : "-", type, depth_);
        return handled;
    }

private:
    // Before Qt starts: a peer's reset never ends a bench, each figure shows as soon as it is
    // printed, and the offscreen platform unless the run names another (xcb for a real window).
    static int &prepared(int &argc)
    {
        ::signal(SIGPIPE, SIG_IGN);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }

    int traceMs_;
    int depth_ = 0;
};

// The worst lateness, over every probe of this process, of a thread that does nothing but sleep
// 10 ms at a time while a StallProbe runs: what the machine's scheduling alone costs a thread
// that wants to run every 10 ms, beside what the window thread shows.
inline std::atomic<qint64> &sleeperWorstMs()
{
    static std::atomic<qint64> worst{0};
    return worst;
}

// The worst lateness of a 10 ms timer while the event loop runs: how long the window froze.
class StallProbe {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (traceMs() > 0 && now - last_ - 10 >= traceMs())
                std::fprintf(stderr, "stall: %lld ms, ended at %lld ms\n", static_cast<long long>(now - last_ - 10),
                             static_cast<long long>(traceClock().elapsed()));
            worst_ = std::max(worst_, now - last_ - 10);
            last_ = now;
        });
    }
    ~StallProbe() { stopSleeper(); }
    void start()
    {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start(10);
        stopSleeper();
        sleeping_ = true;
        sleeper_ = std::thread([this] {
            auto last = std::chrono::steady_clock::now();
            while (sleeping_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const auto now = std::chrono::steady_clock::now();
                const qint64 late = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() - 10;
                last = now;
                for (qint64 seen = sleeperWorstMs().load();
                     late > seen && !sleeperWorstMs().compare_exchange_weak(seen, late);) {
                }
            }
        });
    }
    qint64 stop()
    {
        timer_.stop();
        stopSleeper();
        return worst_;
    }

private:
    void stopSleeper()
    {
        sleeping_ = false;
        if (sleeper_.joinable())
            sleeper_.join();
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, worst_ = 0;
    std::atomic<bool> sleeping_{false};
    std::thread sleeper_;
};

// The row of a bench's longest stall, with the sleeping thread's own beside it.
inline void printStallRow(const std::string &what, qint64 worstMs)
{
    std::printf(
        "| longest event-loop stall, %s | %lld ms | a thread sleeping 10 ms at a time, same runs: %lld ms | | | < 15 ms |\n",
        what.c_str(), static_cast<long long>(worstMs), static_cast<long long>(sleeperWorstMs().load()));
    std::fflush(stdout);
}

// Runs the event loop until pred holds (checked every 5 ms) or the limit passes.
inline bool runUntil(const std::function<bool()> &pred, int limitMs)
{
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (pred() || t.elapsed() > limitMs)
            loop.quit();
    });
    check.start(5);
    if (!pred())
        loop.exec();
    return pred();
}

// Runs the event loop until every widget given has had its first paint (at most 2 s): a window
// just shown paints itself, and the first paint of a process loads its fonts, which is start-up
// work, not what a stall probe started afterwards is meant to see.
inline void waitFirstPaint(std::initializer_list<QWidget *> widgets)
{
    struct Seen : QObject {
        int left = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && left > 0)
                --left;
            return false;
        }
    } seen;
    for (QWidget *w : widgets) {
        if (w->isVisible()) {
            ++seen.left;
            w->installEventFilter(&seen);
        }
    }
    runUntil([&] { return seen.left <= 0; }, 2000);
    for (QWidget *w : widgets)
        w->removeEventFilter(&seen);
}

}  // namespace bench_support
