// Rounds and rows of the whole-program benchmarks: the page and its references are measured in
// turn, round after round, in the same process run (the machine's load changes under all of them
// alike), and each row prints the median with the spread (min-max) of every figure and of the
// per-round ratios. Header-only; each bench is one translation unit.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench_support {

// NORVALE_BENCH_ROUNDS rounds (3 unless set; fewer only for profiling).
inline int roundsWanted()
{
    const int n = qEnvironmentVariableIntValue("NORVALE_BENCH_ROUNDS");
    return n > 0 ? n : 3;
}

struct Spread {
    double median = 0, min = 0, max = 0;
    int rounds = 0;
};

inline Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.rounds = int(v.size());
    s.min = v.front();
    s.max = v.back();
    const size_t m = v.size() / 2;
    s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    return s;
}

// A figure of one variant per round.
struct Series {
    std::string name;
    std::vector<double> figures;
};

// Runs every variant once per round, in turn (the order turns by one each round, so no variant
// always follows the same one), and returns each variant's figures in round order.
inline std::vector<Series> alternate(int rounds,
                                     const std::vector<std::pair<std::string, std::function<double()>>> &variants)
{
    std::vector<Series> out;
    for (const auto &v : variants)
        out.push_back({v.first, {}});
    for (auto &s : out)
        s.figures.assign(size_t(rounds), 0.0);
    // NORVALE_BENCH_ONLY=<name>: only the variants whose name begins so (for a profile of one).
    const QByteArray only = qgetenv("NORVALE_BENCH_ONLY");
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < variants.size(); ++k) {
            const size_t i = (k + size_t(r)) % variants.size();
            if (!only.isEmpty() && variants[i].first.rfind(only.toStdString(), 0) != 0)
                continue;
            out[i].figures[size_t(r)] = variants[i].second();
            std::fprintf(stderr, "  round %d %s: %.4g\n", r + 1, variants[i].first.c_str(), out[i].figures[size_t(r)]);
        }
    }
    return out;
}

inline std::string number(double v, int decimals)
{
    char buffer[64];
    if (decimals < 0) {  // thousands separated, no decimals
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
        std::string s = buffer, out;
        const size_t start = s[0] == '-' ? 1 : 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (i > start && (s.size() - i) % 3 == 0)
                out += ',';
            out += s[i];
        }
        return out;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

inline std::string spreadText(const Spread &s, int decimals, const std::string &unit)
{
    std::string t = number(s.median, decimals) + unit;
    if (s.rounds > 1)
        t += " (" + number(s.min, decimals) + "-" + number(s.max, decimals) + ")";
    return t;
}

// One row of the results table, as a Markdown table row on stdout:
//   | figure | page median (min-max) | reference median (min-max) | ratio (min-max by round) | rounds | target |
// The ratio is page / reference per round; with several references, one ratio each.
inline void printRow(const std::string &figure, const Series &page, const std::vector<Series> &references, int decimals,
                     const std::string &unit, const std::string &target, const std::string &note = "")
{
    std::string refs, ratios;
    for (const Series &ref : references) {
        if (!refs.empty()) {
            refs += "; ";
            ratios += "; ";
        }
        refs += ref.name + " " + spreadText(spreadOf(ref.figures), decimals, unit);
        std::vector<double> r;
        for (size_t i = 0; i < std::min(page.figures.size(), ref.figures.size()); ++i)
            r.push_back(ref.figures[i] != 0 ? page.figures[i] / ref.figures[i] : 0.0);
        const Spread rs = spreadOf(r);
        ratios += (references.size() > 1 ? "vs " + ref.name + " " : std::string()) + spreadText(rs, 2, "");
    }
    std::string pageText = spreadText(spreadOf(page.figures), decimals, unit);
    if (!note.empty())
        pageText += "; " + note;
    std::printf("| %s | %s | %s | %s | %d | %s |\n", figure.c_str(), pageText.c_str(), refs.empty() ? "" : refs.c_str(),
                ratios.c_str(), int(page.figures.size()), target.c_str());
    std::fflush(stdout);
}

// Datagrams dropped by the kernel at one local UDP port (the "drops" column of /proc/net/udp, on
// whatever local address the socket has), so that other programs' traffic does not count.
inline long udpSocketDrops(int port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", unsigned(port));
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, field, last;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0)
            continue;
        while (fields >> field)
            last = field;
        return std::atol(last.c_str());
    }
    return -1;
}

// Runs this program again (`/proc/self/exe args`) once per round, one after another, and collects
// the numbers each run prints on its line starting with "FIGURES": for figures (memory) that
// must each start from a fresh process. Returns one vector per printed number, in round order.
inline std::vector<std::vector<double>> childRounds(const std::vector<std::string> &args, int rounds)
{
    std::vector<std::vector<double>> out;
    for (int r = 0; r < rounds; ++r) {
        int fds[2];
        if (::pipe(fds) != 0)
            break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all = {"/proc/self/exe"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            text.append(buffer, size_t(n));
        }
        ::close(fds[0]);
        int status = 0;
        if (spawned == 0)
            ::waitpid(pid, &status, 0);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("FIGURES", 0) != 0) {
                std::fprintf(stderr, "  %s\n", line.c_str());
                continue;
            }
            std::istringstream values(line.substr(7));
            double v = 0;
            for (size_t i = 0; values >> v; ++i) {
                if (out.size() <= i)
                    out.emplace_back();
                out[i].push_back(v);
            }
        }
        std::fprintf(stderr, "  round %d (own process) done\n", r + 1);
    }
    return out;
}

}  // namespace bench_support
