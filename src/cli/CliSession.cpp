/*
 * Turns a sub-command's arguments into options, then carries its run from opening the output to
 * the last flush. The caller's loop goes through Wait to the member poll, which flushes, tests the
 * reasons to stop and only then sleeps in the system's poll. A stop reaches the loop as -1, and
 * Finish or FinishOutput then empties the output. The idle clock and the output's backlog, kept
 * between calls, shape each wait.
 */
#include "cli/CliSession.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "net/SystemError.h"

std::optional<int> ReadCommandLine(const char *command, int argc, char **argv, int first,
                                   std::initializer_list<std::span<const KnownOption>> own,
                                   std::initializer_list<const char *> help, CommandLine &out)
{
    std::vector<KnownOption> options(std::begin(kCommonOptions), std::end(kCommonOptions));
    for (std::span<const KnownOption> group : own)
        options.insert(options.end(), group.begin(), group.end());
    // Looked for before parsing, so the version is given even when other arguments would be a
    // usage error.
    if (AsksForVersion(argc, argv, first)) {
        std::fputs(kVersionText, stdout);
        return kExitDone;
    }
    if (const auto error = ParseArgs(argc, argv, first, options, out.args))
        return UsageError(command, *error);
    if (const auto error = ReadCommonOptions(out.args, out.common))
        return UsageError(command, *error);
    // Tested after parsing, so --help beside a bad option gives the usage error instead.
    if (out.common.help) {
        for (const char *text : help)
            std::fputs(text, stdout);
        std::fputs(kCommonHelp, stdout);
        return kExitDone;
    }
    return std::nullopt;
}

Session::Session(const CommonOptions &common)
    : printer(out, common, clock),
      deadline_(common.duration),
      lastTrafficMs_(MonotonicMs()),
      outputPath_(common.outputPath),
      startMs_(MonotonicMs())
{
    if (common.idle)
        idleMs_ = int64_t(*common.idle * 1000.0);
}

bool Session::Open()
{
    // Every output is opened before anything is written to any.
    if (int error = 0; !outputPath_.empty() && !out.OpenFile(outputPath_, error)) {
        PrintError(outputPath_ + ": " + SystemErrorText(error));
        return false;
    }
    if (signals_.Open())
        return true;
    PrintError("cannot watch SIGINT, SIGTERM and SIGHUP");
    return false;
}

int Session::Wait(pollfd *fds, size_t count, int timeoutMs)
{
    // While lines are being made on the printer's thread, a look first: when something is ready
    // the loop goes on reading and those lines join the output later; only a wait takes them,
    // so that an idle run's lines reach the reader before it waits.
    if (printer.Formatting()) {
        // A -1 also returns here without the Sync; FinishOutput does it at the end.
        if (const int ready = poll(fds, count, 0); ready != 0)
            return ready;
        printer.Sync();
    }
    return poll(fds, count, timeoutMs);
}

int Session::poll(pollfd *fds, size_t count, int timeoutMs)
{
    out.Flush();  // about to wait: what is printed reaches the reader now
    if (!out.ok())
        return -1;
    const int64_t now = MonotonicMs();
    if (deadline_.Passed(now))
        return -1;
    // With 2000 ms of idle, traffic at 5000 and now 6500, 500 ms are left: a timeout of -1 becomes
    // 500, one of 200 stays. The cap keeps the value within int; waking early only returns 0, and
    // the next call works out the rest.
    if (idleMs_) {
        const int64_t idleLeft = lastTrafficMs_ + *idleMs_ - now;
        if (idleLeft <= 0)
            return -1;
        timeoutMs = timeoutMs < 0 ? int(std::min<int64_t>(idleLeft, 1000000))
                                  : std::min<int>(timeoutMs, int(std::min<int64_t>(idleLeft, 1000000)));
    }
    const bool behind = out.backlog() >= LineOutput::kBacklogBytes;
    const size_t watched = behind ? 1 : count;
    polled_.assign(fds, fds + watched);
    // Added last, past the watched entries, so its events are not copied back to the caller.
    if (out.backlog() > 0)
        polled_.push_back({out.fd(), POLLOUT, 0});
    const int ready = ::poll(polled_.data(), polled_.size(), deadline_.Timeout(now, timeoutMs));
    for (size_t i = 0; i < count; ++i)
        fds[i].revents = i < watched ? polled_[i].revents : 0;
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready > 0 && fds[0].revents && signals_.Take())
        return -1;
    // Counted afresh because the system's count may include the output, which the caller did not
    // pass.
    int readyOfCaller = 0;
    for (size_t i = 0; i < count; ++i)
        readyOfCaller += fds[i].revents != 0;
    return readyOfCaller;
}

std::string Session::RxTxFields(long long rx, long long tx)
{
    return ",\"rx\":" + std::to_string(rx) + ",\"tx\":" + std::to_string(tx);
}

void Session::Finish(std::string_view fields)
{
    // Queued before FinishOutput, so the summary shares the final drain.
    printer.Summary(fields, double(MonotonicMs() - startMs_) / 1000.0);
    FinishOutput();
}

void Session::FinishOutput()
{
    printer.Sync();
    if (out.Drain(kFinishMs))
        return;
    PrintError("standard output took nothing for " + std::to_string(kFinishMs / 1000) +
               " s at the end: " + std::to_string(out.dropped()) + " bytes of output were not written");
}
