// The packet page capturing a loopback UDP flood live on lo (needs CAP_NET_RAW), printed next to
// tcpdump capturing the same flood in the same run.
//
//   capture_page_bench flood          200,000 datagrams of 64 bytes, recording off
//   capture_page_bench flood-record   the same with ippacket.txt recorded
//   capture_page_bench rss            2,000,000 datagrams; RSS against its value after 1000
//   capture_page_bench stop           how long 停止 takes while no packet arrives
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "BenchSupport.h"
#include "capture/CDlg_Packet.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

extern char **environ;

namespace {

using namespace bench_support;

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Tcpdump {
    pid_t pid = -1;
    std::string log;
    long captured = -1, dropped = -1;

    void start(int port, const std::string &dir)
    {
        log = dir + "/tcpdump.txt";
        const std::string filter = "udp and dst port " + std::to_string(port);
        const std::string command = "exec tcpdump -i lo -w /dev/null " + filter + " 2>" + log;
        const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
        posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char **>(argv), environ);
    }
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        QFile f(QString::fromStdString(log));
        if (!f.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.contains("packets captured"))
                captured = line.split(' ').front().toLong();
            if (line.contains("dropped by kernel"))
                dropped = line.split(' ').front().toLong();
        }
    }
};

int Run(const std::string &mode)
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

    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(receiver, reinterpret_cast<sockaddr *>(&to), sizeof to);
    socklen_t len = sizeof to;
    ::getsockname(receiver, reinterpret_cast<sockaddr *>(&to), &len);
    const int port = ntohs(to.sin_port);

    CDlg_Packet page;
    page.Create(nullptr);
    page.resize(page.sizeHint());
    page.show();
    page.SetCaptureInterface("lo");
    Ctl<QRadioButton>(&page, 1025)->click();
    Ctl<QLineEdit>(&page, 1012)->setText(QString::number(port));
    Ctl<QRadioButton>(&page, 1027)->click();

    Tcpdump reference;
    reference.start(port, dir.path().toStdString());
    Wait(1000);  // tcpdump is listening
    Ctl<QPushButton>(&page, 1054)->click();
    if (!page.capturing()) {
        std::printf("capture did not start (CAP_NET_RAW?): %s\n", prompts.texts().join(QLatin1Char('|')).toStdString().c_str());
        reference.stop();
        return 1;
    }
    if (mode == "stop") {
        // No traffic reaches the page (its port rule), so the thread sits in poll: time the stop.
        Wait(500);
        QElapsedTimer stop;
        stop.start();
        Ctl<QPushButton>(&page, 1054)->click();
        std::printf("stop: with no packet arriving the capture stopped in %.1f ms (target < 200)\n",
                    stop.nsecsElapsed() / 1e6);
        reference.stop();
        SetSystemLog(nullptr);
        ::close(receiver);
        return 0;
    }
    StallProbe stalls;
    stalls.start();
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

    std::atomic<bool> sent{false};
    std::thread flood([&] {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        char payload[64];
        std::memset(payload, 'x', sizeof payload);
        for (long i = 0; i < count; ++i)
            while (::sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
            }
        ::close(s);
        sent = true;
    });
    // Drain the receiver so the sender never blocks on a full socket.
    std::thread drain([&] {
        char buffer[2048];
        timeval tv{0, 200000};
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!sent || ::recv(receiver, buffer, sizeof buffer, 0) > 0) {
            ::recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT);
        }
    });
    QElapsedTimer took;
    took.start();
    while (!sent)
        Wait(5);
    const double floodSeconds = took.elapsed() / 1000.0;
    // Let both captures settle: the page's total stops growing.
    for (int quiet = 0, last = -1; quiet < 5;) {
        Wait(100);
        const int total = page.store().counters().total;
        quiet = total == last ? quiet + 1 : 0;
        last = total;
    }
    flood.join();
    drain.join();
    Ctl<QPushButton>(&page, 1054)->click();
    reference.stop();
    const auto stats = page.engine().LastStats();
    const long listed = page.store().counters().total;
    std::printf("%s: sent %ld in %.2f s (%.0f/s); page listed %ld, kernel drops %u; tcpdump captured %ld, "
                "kernel drops %ld; ratio %.3f (target >= 0.9)\n",
                mode.c_str(), count, floodSeconds, count / floodSeconds, listed, stats.kernelDropped,
                reference.captured, reference.dropped,
                reference.captured > 0 ? double(listed) / double(reference.captured) : 0.0);
    std::printf("%s: longest event-loop stall %lld ms (target <= 100); store %d rows (at most 999)\n",
                mode.c_str(), stalls.stop(), page.store().rowCount());
    if (record) {
        QFile f(dir.path() + QStringLiteral("/ippacket.txt"));
        f.open(QIODevice::ReadOnly);
        long lines = 0;
        while (!f.atEnd())
            lines += f.readLine().endsWith("\r\n") ? 1 : 0;
        std::printf("%s: ippacket.txt %ld record lines for %ld listed packets (%s)\n", mode.c_str(),
                    lines - 2, listed, lines - 2 == listed ? "exactly one each" : "MISMATCH");
    }
    if (mode == "rss")
        std::printf("rss: after the first 1000 packets %ld KiB, highest during the capture %ld KiB, ratio %.2f (flat)\n",
                    rssAt1000, rssMax, rssAt1000 ? double(rssMax) / double(rssAt1000) : 0.0);
    SetSystemLog(nullptr);
    ::close(receiver);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "flood";
    return Run(mode);
}
