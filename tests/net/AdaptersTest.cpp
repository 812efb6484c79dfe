#include "net/Adapters.h"

#include <bit>
#include <gtest/gtest.h>

namespace {

TEST(LoadAdapters, ListsLoopbackWithItsAddressAndMask)
{
    std::vector<AdapterInfo> adapters;
    ASSERT_TRUE(LoadAdapters(adapters));
    auto lo =
        std::find_if(adapters.begin(), adapters.end(), [](const AdapterInfo &a) { return a.description == "lo"; });
    ASSERT_NE(lo, adapters.end());
    EXPECT_EQ(lo->address, "127.0.0.1");
    EXPECT_EQ(lo->mask, "255.0.0.0");
    EXPECT_EQ(lo->gateway, "");
    for (const AdapterInfo &adapter : adapters)  // one entry per interface
        EXPECT_EQ(std::count_if(adapters.begin(), adapters.end(),
                                [&](const AdapterInfo &a) { return a.description == adapter.description; }),
                  1);
}

// A routing table as a little-endian kernel prints it (addresses are the raw network-order
// words printed as host integers): eth0 has two default routes (metric 100 beats 600), wlan0
// one, a downed default route on eth1 and a host route on eth2 are not gateways, and a few
// broken lines must be skipped without harm.
constexpr char kRouteFixture[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\tFE02A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t010A000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth1\t00000000\t01010101\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth2\t0101A8C0\t0202A8C0\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
    "eth3\t00000000\tZZ02A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth4\t00000000\t0102A8C0\n"
    "averyveryverylonginterfacename\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\n"
    "eth5\t00000000\t0102A8C0\t0003\t0\t0\t-1\t00000000\t0\t0\t0\n"
    "\n"
    "tun0   00000000   0100080A   0003   0   0   50   00000000";  // blanks, no final line end

TEST(ParseDefaultGateways, FixtureGivesOneGatewayPerInterface)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the fixture is written as a little-endian kernel prints it";
    const std::map<std::string, std::string> expected = {
        {"eth0", "192.168.2.254"}, {"wlan0", "10.0.10.1"}, {"tun0", "10.8.0.1"}};
    EXPECT_EQ(ParseDefaultGateways(kRouteFixture), expected);
}

TEST(ParseDefaultGateways, EmptyOrGarbageGivesNothing)
{
    EXPECT_TRUE(ParseDefaultGateways("").empty());
    EXPECT_TRUE(ParseDefaultGateways(std::string(10000, '\t')).empty());
    EXPECT_TRUE(ParseDefaultGateways(std::string("\0\0\0\n\n", 5)).empty());
}

}  // namespace
