// The multicast host entries a UDP page takes, as a table: the group, and the adapter after "%".
#include <gtest/gtest.h>
#include <net/if.h>
#include <ostream>

#include "net/Datagram.h"

namespace {

// Runs host texts through ParseMulticastHost and compares the group, port and adapter index that
// come back. A row that should be refused ends after the first check, so its remaining fields are
// only filler. Accepted rows go on to check that the port passed in is kept and that an adapter
// named after "%" becomes its index.
struct GroupCase {
    const char *name;
    const char *text;
    bool valid;
    const char *group;  // hostText of the group
    bool onLoopback;    // the adapter is lo's index (else 0, the system's choice)
};

// Has to stay in the namespace of GroupCase, where GoogleTest looks for it.
void PrintTo(const GroupCase &c, std::ostream *os)
{
    *os << c.name;
}

class MulticastHostTable : public ::testing::TestWithParam<GroupCase> {};

TEST_P(MulticastHostTable, ReadsTheGroupAndItsAdapter)
{
    const GroupCase &c = GetParam();
    const std::optional<MulticastHost> host = ParseMulticastHost(c.text, 7000);
    // Stops the test on a mismatch, so the code below never reads an empty result.
    ASSERT_EQ(host.has_value(), c.valid);
    if (!host)
        return;
    EXPECT_EQ(host->group.hostText(), c.group);
    EXPECT_EQ(host->group.port(), 7000);
    EXPECT_TRUE(host->group.isMulticast());
    // The index of lo is looked up at run time instead of being written into the table.
    EXPECT_EQ(host->adapter, c.onLoopback ? ::if_nametoindex("lo") : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MulticastHostTable,
    ::testing::Values(GroupCase{"Ipv4Group", "239.1.2.3", true, "239.1.2.3", false},
                      GroupCase{"Ipv4GroupOnAdapter", "239.1.2.3%lo", true, "239.1.2.3", true},
                      GroupCase{"LowestIpv4Group", "224.0.0.1", true, "224.0.0.1", false},
                      GroupCase{"HighestIpv4Group", "239.255.255.255", true, "239.255.255.255", false},
                      GroupCase{"Ipv6Group", "ff15::1", true, "ff15::1", false},
                      GroupCase{"Ipv6GroupWithScope", "ff02::1:3%lo", true, "ff02::1:3%lo", true},
                      GroupCase{"BracketedIpv6Group", "[ff02::1:3%lo]", true, "ff02::1:3%lo", true},
                      GroupCase{"UnicastIpv4", "127.0.0.1", false, "", false},
                      GroupCase{"UnicastIpv4OnAdapter", "127.0.0.1%lo", false, "", false},
                      GroupCase{"BroadcastIsNoGroup", "255.255.255.255", false, "", false},
                      GroupCase{"UnicastIpv6", "::1", false, "", false},
                      GroupCase{"UnknownAdapter", "239.1.2.3%nosuchadapter0", false, "", false},
                      GroupCase{"EmptyAdapter", "239.1.2.3%", false, "", false},
                      GroupCase{"Name", "group.invalid", false, "", false}, GroupCase{"Empty", "", false, "", false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
