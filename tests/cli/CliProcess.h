// norvale-cli as a child process: its standard output and error through pipes, lines read with
// bounded waits, its end awaited with a bound (it is killed when the bound passes).
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

class CliProcess {
public:
    // With `stdoutFile`, standard output goes to that file instead of the pipe; with `stdinFile`,
    // standard input comes from that file (otherwise it is the test's own).
    explicit CliProcess(std::vector<std::string> args, const char *stdoutFile = nullptr,
                        const char *stdinFile = nullptr)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFile)
            posix_spawn_file_actions_addopen(&actions, 1, stdoutFile, O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (stdinFile)
            posix_spawn_file_actions_addopen(&actions, 0, stdinFile, O_RDONLY, 0);
        args.insert(args.begin(), NORVALE_CLI);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, NORVALE_CLI, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~CliProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }

    bool started() const { return pid_ > 0; }
    void Signal(int sig) { ::kill(pid_, sig); }

    // Reads standard output until a whole line satisfies `match` (true) or `ms` pass (false).
    bool WaitForLine(const std::function<bool(const std::string &)> &match, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t checked = 0;
        for (;;) {
            const std::vector<std::string> lines = Lines();
            for (; checked < lines.size(); ++checked)
                if (match(lines[checked]))
                    return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !pump(int(left)))
                return false;
        }
    }
    bool WaitForLineContaining(const std::string &text, int ms = 5000)
    {
        return WaitForLine([&](const std::string &l) { return l.find(text) != std::string::npos; }, ms);
    }

    // Waits for the end (at most `ms`), reading both pipes to their end; the exit status, or -1
    // when it had to be killed, -2 when it died of a signal.
    int WaitExit(int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!outDone_ || !errDone_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            pump(int(left));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    // Reads what the pipes give within `ms`.
    void Pump(int ms) { pump(ms); }

    const std::string &out() const { return outText_; }
    const std::string &err() const { return errText_; }
    // Standard output's whole lines so far.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = outText_.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(outText_.substr(start, nl - start));
        return lines;
    }

private:
    // One wait of at most `ms` for either pipe; false when nothing more can come.
    bool pump(int ms)
    {
        pollfd fds[2] = {{outDone_ ? -1 : out_, POLLIN, 0}, {errDone_ ? -1 : err_, POLLIN, 0}};
        if (outDone_ && errDone_)
            return false;
        if (::poll(fds, 2, ms) <= 0)
            return true;
        readInto(fds[0], out_, outText_, outDone_);
        readInto(fds[1], err_, errText_, errDone_);
        return !(outDone_ && errDone_);
    }
    static void readInto(const pollfd &p, int fd, std::string &text, bool &done)
    {
        if (!p.revents)
            return;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            done = true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool outDone_ = false, errDone_ = false, exited_ = false;
    std::string outText_, errText_;
};
