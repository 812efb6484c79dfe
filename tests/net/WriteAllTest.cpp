// Every byte reaches the file, and a failed write says why with its errno.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "net/WriteAll.h"

namespace {

TEST(WriteAll, EveryByteReachesAPipeThatIsReadMeanwhile)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // More than a pipe holds, so the writes are short and go on with the rest.
    const std::string bytes(1 << 20, 'x');
    pid_t child = fork();
    if (child == 0) {
        close(fds[1]);
        char buffer[4096];
        size_t got = 0;
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            got += size_t(n);
        _exit(got == (1u << 20) ? 0 : 1);
    }
    close(fds[0]);
    EXPECT_EQ(WriteAll(fds[1], bytes), 0);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WriteAll, AFullDeviceAndAClosedDescriptorSayWhy)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(WriteAll(full, "abc"), ENOSPC);
    close(full);
    EXPECT_EQ(WriteAll(-1, "abc"), EBADF);
    EXPECT_EQ(WriteAll(-1, ""), 0);  // nothing to write is no failure
}

}  // namespace
