/*
 * Turns signals, the monotonic clock and an optional run length into a descriptor and timeouts for
 * poll, all counted in the milliseconds of MonotonicMs.
 */
#include "cli/CliLoop.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <sys/signalfd.h>
#include <unistd.h>

bool SignalWatch::Open()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocking comes first: an unblocked signal would take its default action instead of waiting
    // for the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    fd_ = Socket(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    return fd_.isValid();
}

int SignalWatch::Take()
{
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_.fd(), &info, sizeof info);
    return n == ssize_t(sizeof info) ? int(info.ssi_signo) : 0;
}

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

RunDeadline::RunDeadline(std::optional<double> seconds)
{
    if (seconds)
        endMs_ = MonotonicMs() + int64_t(std::llround(*seconds * 1000.0));
}

int RunDeadline::Timeout(int64_t nowMs, int otherMs) const
{
    if (!endMs_)
        return otherMs;
    const int64_t left = *endMs_ > nowMs ? *endMs_ - nowMs : 0;
    // With 2500000 ms left this gives 1000000, so the narrowing to int cannot overflow; Passed
    // tells such an early wake from the end.
    const int untilEnd = left > 1000000 ? 1000000 : int(left);
    return otherMs < 0 || untilEnd < otherMs ? untilEnd : otherMs;
}
