// What every sub-command does around its own work: reading its command line (with the common
// options and --help), and the session of a run: the signals, the output, the clock, the end of
// a --duration, and the wait of the poll loop.
#pragma once

#include <initializer_list>
#include <optional>
#include <poll.h>
#include <span>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/CliLoop.h"
#include "cli/CliOutput.h"

struct CommandLine {
    ParsedArgs args;
    CommonOptions common;
};

// Parses argv[first..) against the common options and `own`. Gives the exit status when there is
// nothing more to do (the help printed: kExitDone; bad usage said: kExitUsage), none to go on.
std::optional<int> ReadCommandLine(const char *command, int argc, char **argv, int first,
                                   std::initializer_list<std::span<const KnownOption>> own,
                                   std::initializer_list<const char *> help, CommandLine &out);

class Session {
public:
    explicit Session(const CommonOptions &common);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts watching SIGINT and SIGTERM; false (said on standard error) when it cannot.
    // Before any engine starts a thread, so that the threads inherit the blocked signals.
    bool Open();

    // One wait of the loop: flushes the output, then polls `fds` and the output until something
    // is ready, the duration ends or `timeoutMs` passes (-1: no other bound). fds[0] must be
    // signalFd(). While the output holds back more than LineOutput::kBacklogBytes only the
    // signals and the output are watched, so nothing more is read until it catches up. The
    // number of ready descriptors of `fds` (0 on a timeout), or -1 when the run must end: a
    // signal, the end of the duration, a failed write to standard output, a failed poll.
    int Wait(pollfd *fds, size_t count, int timeoutMs = -1);
    int signalFd() const { return signals_.fd(); }
    // Bytes went out or came in: --idle starts again.
    void Traffic() { lastTrafficMs_ = MonotonicMs(); }
    // The end of a run: the output gets at most a second to take what is left (a reader that
    // never reads cannot hold the run), and what it did not take is said on standard error.
    void FinishOutput();
    // The end of a run that started: with --json the summary event (`fields`: its counts, as
    // ",\"rx\":n,\"tx\":n"), then FinishOutput.
    void Finish(std::string_view fields);
    static std::string RxTxFields(long long rx, long long tx);
    // How long the output is given at the end.
    static constexpr int kFinishMs = 1000;

    LineOutput out{1};
    EventClock clock;
    Printer printer;

private:
    int poll(pollfd *fds, size_t count, int timeoutMs);  // one look of Wait's

    SignalWatch signals_;
    RunDeadline deadline_;
    std::optional<int64_t> idleMs_;
    int64_t lastTrafficMs_ = 0;
    std::string outputPath_;
    int64_t startMs_ = 0;
    std::vector<pollfd> polled_;  // the caller's descriptors and the output, kept between waits
};
