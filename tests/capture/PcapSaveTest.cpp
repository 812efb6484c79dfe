// The capture file helpers of the packet page: the time fields of the file name setting, and a
// store saved at once, also to a device that is full.
#include <ostream>
#include <gtest/gtest.h>

#include <filesystem>
#include <pcap/pcap.h>

#include "capture/PacketStore.h"
#include "capture/PcapSave.h"

namespace {

// One row of the table: a file name setting and the text it must become for the fixed time used
// below.
struct Pattern {
    const char *name;
    const char *pattern;
    const char *expanded;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const Pattern &row, std::ostream *os)
{
    *os << row.name;
}

class TimePattern : public testing::TestWithParam<Pattern> {};

TEST_P(TimePattern, ExpandsOnlyTheTimeFields)
{
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so these fields mean 2 January 2024,
    // 03:04:05.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    EXPECT_EQ(ExpandTimePattern(GetParam().pattern, local), GetParam().expanded);
}

// Only the six date and time fields expand, padded with zeros, and %% becomes a single percent
// sign. Fields that strftime would also replace, such as %a and %j, stay as typed, and so does a
// lone percent sign at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimePattern,
    testing::Values(Pattern{"Setting", "/tmp/cap-%Y%m%d-%H%M%S.pcap", "/tmp/cap-20240102-030405.pcap"},
                    Pattern{"Plain", "capture.pcap", "capture.pcap"}, Pattern{"Percent", "100%%-%Y", "100%-2024"},
                    Pattern{"OtherFieldsStay", "%a%j%s%n.pcap", "%a%j%s%n.pcap"},
                    Pattern{"TrailingPercent", "cap%", "cap%"}, Pattern{"Empty", "", ""}),
    [](const testing::TestParamInfo<Pattern> &info) { return std::string(info.param.name); });

// Gives each row its own length and time: packet 5 has 33 bytes, 5 seconds and 5000 microseconds
// past the base. Keep the count below 1000, since the store empties at the 1000th packet and the
// microseconds would reach a full second at i = 1000.
PacketStore StoreOf(int packets)
{
    std::vector<PacketRow> rows;
    for (int i = 0; i < packets; ++i) {
        PacketRow row;
        row.protocol = 17;
        row.stamp = {1700000000 + i, 1000 * i};
        row.bytes.assign(size_t(28 + i), uint8_t(i));
        // The bytes start like an IPv4 header: version 4, five 32-bit words long.
        row.bytes[0] = 0x45;
        rows.push_back(std::move(row));
    }
    PacketStore store;
    store.Apply(std::move(rows));
    return store;
}

TEST(SavePackets, TheStoreReadsBackInRowOrderWithItsTimes)
{
    const std::string path = testing::TempDir() + "norvale-save-test.pcap";
    // 999 is the largest number of rows a store can hold.
    const PacketStore store = StoreOf(999);
    std::string error;
    ASSERT_TRUE(SavePacketsToPcap(store, path, &error)) << error;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_open_offline(path.c_str(), errbuf);
    ASSERT_NE(p, nullptr) << errbuf;
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    int row = 0;
    // pcap_next_ex returns 1 for each packet and another value at the end of the file, so row ends
    // as the number of packets read.
    for (; row < 2000 && pcap_next_ex(p, &header, &bytes) == 1; ++row) {
        const PacketRow &want = store.at(row).row;
        ASSERT_EQ(header->caplen, want.bytes.size());
        EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), bytes)) << row;
        EXPECT_EQ(header->ts.tv_sec, want.stamp.tv_sec);
        EXPECT_EQ(header->ts.tv_usec, want.stamp.tv_usec);
    }
    pcap_close(p);
    EXPECT_EQ(row, 999);
    std::filesystem::remove(path);
}

TEST(SavePackets, AFullDeviceIsAFailureWithItsReason)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::string error;
    // /dev/full can be opened but refuses the data with a "no space" error, so this failure comes
    // from writing. The missing directory below fails at opening instead.
    EXPECT_FALSE(SavePacketsToPcap(StoreOf(200), "/dev/full", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SavePacketsToPcap(StoreOf(1), "/nonexistent-dir/x.pcap", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
