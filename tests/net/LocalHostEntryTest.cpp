#include "net/LocalHostEntry.h"

#include <gtest/gtest.h>

namespace {

using List = std::vector<std::string>;

struct MergeCase {
    const char *name;
    List resolved;
    List adapters;
    List merged;
};

class MergeLocalAddressesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeLocalAddressesTest, ResolverOrderFirstThenNewAdapterAddresses)
{
    EXPECT_EQ(MergeLocalAddresses(GetParam().resolved, GetParam().adapters), GetParam().merged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeLocalAddressesTest,
    ::testing::Values(
        MergeCase{"NothingAtAll", {}, {}, {}},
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

}  // namespace
