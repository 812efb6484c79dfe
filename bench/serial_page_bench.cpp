// The serial page receiving a pty flood, next to a bare read loop on the same pty in the same run:
//
//   serial_page_bench flood
//
// A writer thread puts NORVALE_BENCH_MB (128 unless set) MiB of random bytes on the master side as
// fast as the pty takes them; the page (window shown, system log on, display and counters as a
// user has them) or the bare loop (poll + read of 4096 bytes, the page's read size) takes them
// from the slave, opened by its path as a device is. The figure is MB/s from the first write to
// the last byte read.
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "BenchRounds.h"
#include "BenchSupport.h"
#include "pages/CDlg_Serial.h"
#include "res/ControlIds.h"
#include "support/PtyPair.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {

using namespace bench_support;

std::string randomBlock(size_t size)
{
    std::mt19937 random(34);
    std::string block(size, '\0');
    for (char &c : block)
        c = char(random());
    return block;
}

// Writes `total` bytes to the pty's master, block after block, from its own thread.
struct PtyWriter {
    std::thread thread;
    Clock::time_point started;
    PtyWriter(int master, size_t total, const std::string &block)
    {
        started = Clock::now();
        thread = std::thread([master, total, &block] {
            for (size_t sent = 0; sent < total;) {
                const ssize_t w = ::write(master, block.data(), std::min(block.size(), total - sent));
                if (w <= 0)
                    return;
                sent += size_t(w);
            }
        });
    }
    ~PtyWriter() { thread.join(); }
};

int floodMode()
{
    const size_t total = megabytes(128);
    const std::string block = randomBlock(65536);
    testing_support::PtyPair pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "serial_page_bench: no pty\n");
        return 1;
    }
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    ScriptedPrompts prompts;
    qint64 worstStall = 0;

    auto page = [&] {
        CExtentListBox log;
        SetSystemLog(&log);
        CDlg_Serial serial(nullptr, dir.filePath(QStringLiteral("serial.conf")).toStdString(),
                           dir.path().toStdString());
        serial.Create(nullptr);
        serial.resize(720, 580);
        serial.show();
        log.show();
        waitFirstPaint({&serial, &log});
        Ctl<QComboBox>(&serial, id::serial::kDevice)->setEditText(QString::fromStdString(pty.slavePath()));
        Ctl<QComboBox>(&serial, id::serial::kBaud)->setEditText(QStringLiteral("921600"));
        prompts.answers.push_back(PromptAnswer::No);
        serial.OpenPort();
        if (!serial.isOpen())
            return 0.0;
        StallProbe probe;
        probe.start();
        double mbps = 0;
        {
            PtyWriter writer(pty.master(), total, block);
            runUntil([&] { return serial.RxCount() >= int64_t(total); }, 600000);
            mbps = double(serial.RxCount()) / seconds(writer.started, Clock::now()) / 1e6;
        }
        worstStall = std::max(worstStall, probe.stop());
        serial.ClosePort();
        SetSystemLog(nullptr);
        return mbps;
    };
    auto bare = [&] {
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        SerialSettings raw;
        raw.baud = 921600;
        ApplySerialSettings(fd, raw);
        char buffer[SerialPort::kReadSize];
        size_t got = 0;
        double mbps = 0;
        {
            PtyWriter writer(pty.master(), total, block);
            while (got < total) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10000) != 1)
                    break;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    got += size_t(n);
                else if (n == 0)
                    break;
            }
            mbps = double(got) / seconds(writer.started, Clock::now()) / 1e6;
        }
        ::close(fd);
        return mbps;
    };
    const std::vector<Series> s = alternate(roundsWanted(), {{"page", page}, {"poll+read(4096) loop", bare}});
    printRow("serial page pty receive, " + std::to_string(total >> 20) + " MiB random: MB/s", s[0], {s[1]}, 1, " MB/s",
             ">= 0.90 vs bare");
    printStallRow("serial page pty receive", worstStall);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bench_support::BenchApplication app(argc, argv);
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [] {
        const std::tm now = LocalNow();
        SetCurrentTimeText(DateText(now) + " " + TimeText(now));
    });
    clock.start(1000);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood")
        return floodMode();
    std::fprintf(stderr, "usage: serial_page_bench flood\n");
    return 2;
}
