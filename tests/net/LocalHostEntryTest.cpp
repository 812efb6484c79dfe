#include "net/LocalHostEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ostream>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using List = std::vector<std::string>;

struct MergeCase {
    const char *name;
    List resolved;
    List adapters;
    List merged;
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(const MergeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MergeLocalAddressesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeLocalAddressesTest, ResolverOrderFirstThenNewAdapterAddresses)
{
    EXPECT_EQ(MergeLocalAddresses(GetParam().resolved, GetParam().adapters), GetParam().merged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeLocalAddressesTest,
    ::testing::Values(MergeCase{"NothingAtAll", {}, {}, {}},
                      MergeCase{"OnlyResolver", {"10.0.0.2", "10.0.0.1"}, {}, {"10.0.0.2", "10.0.0.1"}},
                      MergeCase{"OnlyAdapters", {}, {"127.0.0.1", "10.0.0.5"}, {"127.0.0.1", "10.0.0.5"}},
                      MergeCase{"DebianHostName",
                                {"127.0.1.1"},
                                {"127.0.0.1", "192.168.1.2", "10.8.0.1"},
                                {"127.0.1.1", "127.0.0.1", "192.168.1.2", "10.8.0.1"}},
                      MergeCase{"AdapterAlreadyResolvedKeepsResolverPlace",
                                {"192.168.1.2", "10.8.0.1"},
                                {"127.0.0.1", "10.8.0.1", "192.168.1.2"},
                                {"192.168.1.2", "10.8.0.1", "127.0.0.1"}},
                      MergeCase{"DuplicatesOnBothSidesListedOnce",
                                {"10.0.0.1", "10.0.0.1"},
                                {"10.0.0.2", "10.0.0.1", "10.0.0.2"},
                                {"10.0.0.1", "10.0.0.2"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LookUpLocalHost, ListsEveryAdapterAddressOnThisMachine)
{
    LocalHost host = LookUpLocalHost();
    ASSERT_TRUE(host.nameRead);
    // lo always carries 127.0.0.1, whatever the host name resolves to.
    EXPECT_NE(std::find(host.addresses.begin(), host.addresses.end(), "127.0.0.1"), host.addresses.end());
}

// The whole host name is read, up to the 64 characters Linux allows, and the adapters' addresses
// are offered whether or not the made-up name resolves. Each row runs in a child process with a
// UTS namespace of its own, where it may set the name (needs CAP_SYS_ADMIN: root, as CI is).
struct HostNameCase {
    const char *name;
    size_t length;
};

void PrintTo(const HostNameCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostNameLength : public ::testing::TestWithParam<HostNameCase> {};

constexpr int kNameReadWithAdapters = 10, kNameNotRead = 11, kNoAdapterAddress = 12, kNoNamespace = 77;

TEST_P(HostNameLength, ReadsTheWholeNameAndOffersTheAdapters)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name(GetParam().length, 'n');
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(name.data(), name.size()) != 0)
            ::_exit(kNoNamespace);
        const LocalHost host = LookUpLocalHost();
        if (!host.nameRead)
            ::_exit(kNameNotRead);
        const bool loopback =
            std::find(host.addresses.begin(), host.addresses.end(), "127.0.0.1") != host.addresses.end();
        ::_exit(loopback ? kNameReadWithAdapters : kNoAdapterAddress);
    }
    // The resolver may ask a name server about the made-up name; wait a bounded time for it.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the look-up did not end within 30 s";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no UTS namespace of our own here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), kNameReadWithAdapters);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HostNameLength,
                         ::testing::Values(HostNameCase{"OneCharacter", 1}, HostNameCase{"SixtyThree", 63},
                                           HostNameCase{"SixtyFourTheLinuxMaximum", 64}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
