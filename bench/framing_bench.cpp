// The TCP server page receiving a flood of CR LF lines from a loopback client, with and without
// its message engines, rounds alternated in one run: the page as it is by default (one read, one
// line, no reply), and the page framing by CR LF with
// 自动回复 on over a 20-rule table (exact, prefix, contains over text and hex, regular expressions
// over text and hex) that no message matches, so that every rule is tried on every message; and
// the same with CRC-16/MODBUS checked on every message. The page reads, frames and answers on
// its reader thread and shows the lines on the window thread; beside the rate, each variant's
// CPU time per MiB on the reader threads and on the window thread says where the cost lands
// when the rate is set by the other thread.
//
//   framing_bench [line bytes]     (1024 unless given; NORVALE_BENCH_MB sizes the flood, 64 MiB)
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "BenchRounds.h"
#include "BenchSockets.h"
#include "BenchSupport.h"
#include "codec/ReplyRulesFile.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "res/ControlIds.h"
#include "support/ScriptedPrompts.h"
#include "traffic/MessageSettingsDialog.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"
#include "ui/CExtentListBox.h"
#include "ui/DialogBuilder.h"

namespace {

using namespace bench_support;

ReplyRuleTable twentyRules()
{
    ReplyRuleTable table;
    table.noReplyOtherwise = true;  // nothing is sent: the cost measured is the matching
    auto add = [&](MatchKind kind, bool hex, std::string pattern) {
        ReplyRule r;
        r.kind = kind;
        r.matchHex = hex;
        r.pattern = std::move(pattern);
        r.reply = "x";
        table.rules.push_back(r);
    };
    for (int i = 0; i < 4; ++i) {
        add(MatchKind::Exact, false, "STATUS " + std::to_string(i));
        add(MatchKind::Prefix, true, "7E 0" + std::to_string(i));
        add(MatchKind::Contains, false, "ERROR" + std::to_string(i));
        add(MatchKind::Regex, false, "^AT\\+C[A-Z]{2}" + std::to_string(i) + "=");
        add(MatchKind::Regex, true, "^01 0" + std::to_string(i) + " .. 00");
    }
    return table;
}

// One flood through the page; MB/s from the first byte sent to the last line shown.
enum class Variant { AsItIs, Framed, FramedRules, FramedRulesCheck };

// Nanoseconds this process's threads whose names begin with `name` have run (the kernel's
// schedstat of each): "reader" takes the TCP server's reader and its "reader-lines" thread; the
// window thread is the process's first, "framing_bench".
int64_t threadNanos(const std::string &name)
{
    int64_t total = 0;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent *e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::ifstream(dir + "/comm") >> comm;
        int64_t ran = 0;
        if (comm.starts_with(name) && std::ifstream(dir + "/schedstat") >> ran)
            total += ran;
    }
    ::closedir(tasks);
    return total;
}

// CPU ms per MiB of each round, by variant: the reader threads' and the window thread's.
std::vector<double> readerCpu[4], windowCpu[4];

double floodOnce(CDlg_TcpServer &page, int port, Variant variant, const std::string &block, size_t total)
{
    page.ClearDataDisplay();
    page.ResetCounters();
    MessageSettings settings;
    ReplyRulesFile rules;
    const bool engines = variant != Variant::AsItIs;
    const bool answering = variant == Variant::FramedRules || variant == Variant::FramedRulesCheck;
    if (engines)
        settings.frame.mode = FrameMode::Delimiter;
    if (variant == Variant::FramedRulesCheck)
        settings.receiveCheck = {ChecksumKind::Crc16Modbus, ByteOrder::Little};
    if (answering)
        rules.page(DataCommandPage::Tcp) = twentyRules();
    WriteReplyRulesFile(ReplyRulesPath(CurrentDirectory()), rules, TextCodec::current());
    SaveMessageSettings(DataCommandPage::Tcp, settings);
    const int fd = connectTo(port);
    runUntil([&] { return page.connectionCount() == 1; }, 5000);
    auto *autoReply = Ctl<QCheckBox>(&page, id::tcp::kAutoReply);
    if (autoReply->isChecked() != answering)
        autoReply->click();
    const auto start = Clock::now();
    const int64_t readerBefore = threadNanos("reader"), windowBefore = threadNanos("framing_bench");
    std::thread writer([&] { writeStream(fd, block, total); });
    // Framed, the flood is done when its last line is shown; as it is, when its last read is
    // (one line a read: fewer lines than messages).
    const int lines = int(total / block.size());
    runUntil([&] { return page.RxCount() >= int64_t(total) && (!engines || page.display()->GetCount() >= lines); },
             120000);
    const double mbps = double(total) / (1 << 20) / seconds(start, Clock::now());
    writer.join();  // before the window's figure is read: the writer is named as the window is
    const double mib = double(total) / (1 << 20);
    readerCpu[int(variant)].push_back(double(threadNanos("reader") - readerBefore) / 1e6 / mib);
    windowCpu[int(variant)].push_back(double(threadNanos("framing_bench") - windowBefore) / 1e6 / mib);
    ::close(fd);
    runUntil([&] { return page.connectionCount() == 0; }, 5000);
    return mbps;
}

}  // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nv32-bench-XXXXXX"));
    QDir::setCurrent(dir.path());
    const size_t lineBytes = argc > 1 ? size_t(std::max(16, std::atoi(argv[1]))) : 1024;
    const size_t total = megabytes(64);
    // Lines of printable text with the CRC's two bytes kept out of the way of the CR LF.
    std::string line(lineBytes - 2, 'A');
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = char('A' + i % 26);
    const std::string block = line + "\r\n";

    CDlg_TcpServer page;
    page.Create(nullptr);
    const int port = freePort(SOCK_STREAM);
    Ctl<QLineEdit>(&page, id::tcp::kPort)->setText(QString::number(port));
    Ctl<QAbstractButton>(&page, id::tcp::kListen)->click();
    if (const int only = qEnvironmentVariableIntValue("NORVALE_BENCH_ONLY")) {  // one variant, for a profiler
        for (int r = 0; r < roundsWanted(); ++r)
            std::printf("%.1f\n", floodOnce(page, port, Variant(only - 1), block, total));
        return 0;
    }
    auto run = [&](Variant v) {
        return [&page, port, v, &block, total] { return floodOnce(page, port, v, block, total); };
    };
    const std::vector<Series> s =
        alternate(roundsWanted(), {{"framed", run(Variant::Framed)},
                                   {"framed + 20 rules", run(Variant::FramedRules)},
                                   {"framed + 20 rules + check", run(Variant::FramedRulesCheck)},
                                   {"page as it is", run(Variant::AsItIs)}});
    const std::string lines = "TCP server receive, " + std::to_string(lineBytes) + "-byte CR LF lines, ";
    printRow(lines + "framed by CR LF", s[0], {s[3]}, 1, " MB/s", "");
    printRow(lines + "framed + 20 rules", s[1], {s[3]}, 1, " MB/s", ">= 0.90 of the page as it is");
    printRow(lines + "framed + 20 rules + CRC-16/MODBUS check", s[2], {s[3]}, 1, " MB/s", "");
    // The rounds' CPU figures, in the order the variants were given above.
    const char *names[] = {"page as it is", "framed", "framed + 20 rules", "framed + 20 rules + check"};
    auto cpuRow = [&](const char *thread, std::vector<double> *cpu, Variant v) {
        printRow(lines + names[int(v)] + ", " + thread + " CPU per MiB", {names[int(v)], cpu[int(v)]},
                 {{names[0], cpu[0]}}, 2, " ms", "");
    };
    for (Variant v : {Variant::Framed, Variant::FramedRules, Variant::FramedRulesCheck})
        cpuRow("reader threads'", readerCpu, v);
    for (Variant v : {Variant::Framed, Variant::FramedRules, Variant::FramedRulesCheck})
        cpuRow("window thread's", windowCpu, v);
    return 0;
}
