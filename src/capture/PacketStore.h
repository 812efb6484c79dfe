// The listed packets and their counters, as the page keeps them. A batch from the capture
// thread is applied so that the outcome is exactly that of listing its packets one by one:
// the same rows and row ids, the same counters, the same resets at the 1000-row limit.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/PacketRow.h"

struct PacketCounters {
    int32_t total = 0, tcp = 0, udp = 0, icmp = 0, igmp = 0;
    void Count(uint8_t protocol);
};

// Listed packets on their way from the capture thread to the page. Only the last kRowLimit - 1
// of them can still be in the list after they are applied (any 1000 packets in a row contain a
// reset), so older ones are kept as counts alone: memory stays bounded even while the page
// waits, say behind an open message box, during a flood.
struct PendingPackets {
    uint64_t skipped = 0;          // packets before `rows`, counted but not kept
    PacketCounters skippedCounts;  // their counters (total included)
    std::vector<PacketRow> rows;   // the newest packets, in capture order

    void Append(std::vector<PacketRow> &&batch);
    bool empty() const { return skipped == 0 && rows.empty(); }
};

// How the capture thread's batches gather on their way to the page (the hand-off's policy).
inline void AddToBatch(PendingPackets &pending, std::vector<PacketRow> &&batch)
{
    pending.Append(std::move(batch));
}

struct PacketRecord {
    int rowId = 0;
    PacketRow row;
};

class PacketStore {
public:
    // The row count at which the list and the store empty themselves.
    static constexpr int kRowLimit = 1000;

    struct Applied {
        bool reset = false;   // the list was emptied during the batch (rows before are gone)
        int firstNewRow = 0;  // the rows firstNewRow .. rowCount()-1 are new
    };
    // Counts every packet of the batch and keeps those that outlive its last reset.
    Applied Apply(std::vector<PacketRow> &&batch);
    Applied Apply(PendingPackets &&pending);

    // The record listed at `rowId`, or null. O(1): row ids are the store's indexes.
    const PacketRecord *FindPacket(int rowId) const;
    void FreePacketStore() { records_.clear(); }
    int NextRowId() const { return int(records_.size()); }
    int rowCount() const { return int(records_.size()); }
    const PacketRecord &at(int row) const { return records_[size_t(row)]; }

    const PacketCounters &counters() const { return counters_; }
    void ResetCounters() { counters_ = {}; }

private:
    std::vector<PacketRecord> records_;  // invariant: records_[i].rowId == i, size < kRowLimit
    PacketCounters counters_;
};
