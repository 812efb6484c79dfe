// Runs one test of this test program again in a child process: the child sees `marker` set in
// its environment and acts as the half that must run apart (for example without capabilities).
// The wait is bounded; a child that does not finish is killed.
#pragma once

#include <csignal>
#include <linux/capability.h>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Gives up the process's effective capabilities, as an unprivileged run of the program has none;
// with `permittedToo` the permitted ones as well, so that none can be taken back. False when the
// system refuses.
inline bool DropCapabilities(bool permittedToo = false)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective = data[1].effective = 0;
    if (permittedToo)
        data[0].permitted = data[1].permitted = 0;
    return syscall(SYS_capset, &header, data) == 0;
}

// The child's exit code, or -1 when it did not finish within 30 s or did not exit normally.
inline int RunTestInChild(const char *marker, const std::string &filter)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        setenv(marker, "1", 1);
        const std::string option = "--gtest_filter=" + filter;
        execl("/proc/self/exe", "test-child", option.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        usleep(50000);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
