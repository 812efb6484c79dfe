// Applying batches gives exactly what listing packet by packet gives, however the packets are
// split into batches.
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>

#include "capture/PacketStore.h"

namespace {

// Makes a packet that can be recognised later: the serial goes into three bytes, low byte first,
// and the protocol cycles through 6, 17, 1 and 41. Serial 2500 gives the bytes C4 09 00 and, as
// 2500 % 4 is 0, protocol 6.
PacketRow RowOf(int serial)
{
    PacketRow row;
    row.protocol = uint8_t(serial % 4 == 0 ? 6 : serial % 4 == 1 ? 17 : serial % 4 == 2 ? 1 : 41);
    row.bytes = {uint8_t(serial), uint8_t(serial >> 8), uint8_t(serial >> 16)};
    return row;
}

// Inverse of RowOf for serials below 2^24: C4 09 00 is 196 + 9 * 256 = 2500.
int SerialOf(const PacketRecord &r)
{
    return r.row.bytes[0] | r.row.bytes[1] << 8 | r.row.bytes[2] << 16;
}

// The expected state, built by the plain model in OneByOne and compared with the real store.
struct Listing {
    std::vector<int> serials;  // what the list holds, by row
    PacketCounters counters;
    int resets = 0;
};

// One packet at a time: row NextRowId, and the list empties when it reaches 1000.
Listing OneByOne(int count)
{
    Listing l;
    for (int i = 0; i < count; ++i) {
        l.serials.push_back(i);
        l.counters.Count(RowOf(i).protocol);
        // Checked after the push, so the packet that fills the list is counted but does not stay
        // in it. A count of 1000 leaves no rows and one reset; 2500 leaves serials 2000 to 2499
        // and two resets.
        if (l.serials.size() == size_t(PacketStore::kRowLimit)) {
            l.serials.clear();
            ++l.resets;
        }
    }
    return l;
}

// The sizes of successive batches; their sum is the number of packets the model has to list.
struct SplitCase {
    const char *name;
    std::vector<int> batches;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class Batches : public testing::TestWithParam<SplitCase> {};

TEST_P(Batches, SameAsOneByOne)
{
    PacketStore store;
    // The serial runs on across the batches, so after the loop it is also the number of packets
    // applied.
    int serial = 0, resets = 0;
    for (int size : GetParam().batches) {
        std::vector<PacketRow> batch;
        for (int i = 0; i < size; ++i)
            batch.push_back(RowOf(serial++));
        // Taken before Apply, because new rows start at the old row count unless the list empties
        // on the way. In 500 then 600, the second batch passes 1000, leaves 100 rows and reports
        // row 0.
        const int before = store.rowCount();
        const PacketStore::Applied applied = store.Apply(std::move(batch));
        resets += applied.reset;
        EXPECT_EQ(applied.firstNewRow, applied.reset ? 0 : before);
    }
    const Listing expected = OneByOne(serial);
    // Only whether a reset happened is compared: the model counts each emptying, two for a batch
    // of 2500, while the store reports once per Apply.
    EXPECT_EQ(resets > 0, expected.resets > 0);
    ASSERT_EQ(store.rowCount(), int(expected.serials.size()));
    EXPECT_EQ(store.NextRowId(), store.rowCount());
    for (int row = 0; row < store.rowCount(); ++row) {
        ASSERT_NE(store.FindPacket(row), nullptr);
        EXPECT_EQ(store.FindPacket(row)->rowId, row);
        EXPECT_EQ(SerialOf(*store.FindPacket(row)), expected.serials[size_t(row)]) << row;
    }
    EXPECT_EQ(store.FindPacket(store.rowCount()), nullptr);
    const PacketCounters &c = store.counters();
    // The counters outlive the resets, so the total covers all the packets and not just the rows
    // still listed. Protocol 41 adds to the total alone.
    EXPECT_EQ(c.total, serial);
    EXPECT_EQ(c.tcp, expected.counters.tcp);
    EXPECT_EQ(c.udp, expected.counters.udp);
    EXPECT_EQ(c.icmp, expected.counters.icmp);
    EXPECT_EQ(c.igmp, 0);
}

// The page waited (a box was open) while all the batches gathered: the same result, with at most
// 999 packets kept on the way.
TEST_P(Batches, GatheredWhileThePageWaits)
{
    PacketStore store;
    int serial = 0;
    // Seven rows shift the point where the list empties. With the batches 999 and 1 there are 1007
    // packets, and serials 1000 to 1006 remain.
    std::vector<PacketRow> already;  // a list that already holds rows
    for (; serial < 7; ++serial)
        already.push_back(RowOf(serial));
    store.Apply(std::move(already));
    PendingPackets pending;
    for (int size : GetParam().batches) {
        std::vector<PacketRow> batch;
        for (int i = 0; i < size; ++i)
            batch.push_back(RowOf(serial++));
        pending.Append(std::move(batch));
        // Checked after each Append, so the bound holds during the wait and not only at its end.
        EXPECT_LE(pending.rows.size(), size_t(PacketStore::kRowLimit - 1));
    }
    store.Apply(std::move(pending));
    const Listing expected = OneByOne(serial);
    ASSERT_EQ(store.rowCount(), int(expected.serials.size()));
    for (int row = 0; row < store.rowCount(); ++row)
        EXPECT_EQ(SerialOf(store.at(row)), expected.serials[size_t(row)]) << row;
    const PacketCounters &c = store.counters();
    // Packets dropped during the wait must still be counted: 2500 gathered after the first seven
    // give a total of 2507.
    EXPECT_EQ(c.total, serial);
    EXPECT_EQ(c.tcp, expected.counters.tcp);
    EXPECT_EQ(c.udp, expected.counters.udp);
    EXPECT_EQ(c.icmp, expected.counters.icmp);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Splits, Batches,
    testing::Values(SplitCase{"UnderTheLimit", {10, 20, 30}}, SplitCase{"The1000thEmptiesTheList", {999, 1}},
                    SplitCase{"OneBatchOfExactly1000", {1000}}, SplitCase{"TheNextIsRow0", {1000, 1}},
                    SplitCase{"SeveralResetsInOneBatch", {2500}}, SplitCase{"AcrossBatches", {500, 600, 1400, 1}},
                    SplitCase{"EmptyBatch", {0, 5, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PacketStoreCounters, IgmpAndOthers)
{
    PacketStore store;
    std::vector<PacketRow> batch(3);
    batch[0].protocol = 2;
    batch[1].protocol = 2;
    batch[2].protocol = 41;
    store.Apply(std::move(batch));
    EXPECT_EQ(store.counters().igmp, 2);
    EXPECT_EQ(store.counters().total, 3);
    store.FreePacketStore();
    EXPECT_EQ(store.rowCount(), 0);
    EXPECT_EQ(store.counters().total, 3);  // only 清除 resets the counters
    store.ResetCounters();
    EXPECT_EQ(store.counters().total, 0);
}

}  // namespace
