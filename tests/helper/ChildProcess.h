// A child process with pipes on its standard input, output and error, for the helper's tests.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // our ends

    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Runs args[0] with an empty environment; false when it could not be started.
    bool Start(const std::vector<std::string> &args)
    {
        int i[2], o[2], e[2];
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(e[1], 2);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            char *env[] = {nullptr};
            execve(argv[0], argv.data(), env);
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        close(e[1]);
        in = i[1];
        out = o[0];
        err = e[0];
        return pid > 0;
    }

    // Exit code within `limit`, -2 for a signal, -1 when still running (then it is killed).
    int Wait(std::chrono::milliseconds limit, int *signal = nullptr)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
        if (signal)
            *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    // Everything readable on fd until it closes, at most `maxBytes` and `limit`.
    static std::string ReadAll(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5),
                               size_t maxBytes = size_t(1) << 20)
    {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (text.size() < maxBytes && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
        return text;
    }

    // At least `count` bytes from fd within `limit`.
    static std::string ReadAtLeast(int fd, size_t count, std::chrono::milliseconds limit)
    {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (text.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
        return text;
    }

    void CloseAll()
    {
        for (int *fd : {&in, &out, &err})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
    ~Child()
    {
        CloseAll();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Whether any process with this id exists now (a zombie counts as gone).
inline bool ProcessAlive(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    int id = 0;
    char name[256] = "", state = 0;
    const int got = std::fscanf(f, "%d %255s %c", &id, name, &state);
    std::fclose(f);
    return got == 3 && state != 'Z' && state != 'X';
}

}  // namespace testing_support
