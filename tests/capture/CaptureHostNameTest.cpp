// The capture set-up reads the host name whole: a name of 64 characters, the longest Linux
// allows, must not fail step 2 (it did with a 60-byte buffer). Checked in a child of its own
// UTS namespace, so the machine's name is never touched; needs root for the namespace.
#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/CaptureSource.h"

namespace {

TEST(CaptureHostName, ALongestNameDoesNotFailTheSetUp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root for a UTS namespace of its own";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name(64, 'n');
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(name.data(), name.size()) != 0)
            _exit(77);
        const CaptureSetUp setUp = SetUpCaptureSocket("lo");
        // Only the host name step matters here; a later step may fail without capture rights.
        _exit(setUp.failedStep == CaptureSetUp::kHostName ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "skipped: no UTS namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the 64-character host name failed step 2";
}

}  // namespace
