/*
 * Applies listed packets to a list that empties itself at its limit, without storing those that
 * would not survive. On the way to the page, Append reduces older packets to counts; Apply adds
 * those counts, counts the remaining rows and works out from the totals alone which rows stay.
 * Both rest on the skipped packets being older than the kept rows.
 */
#include "capture/PacketStore.h"

void PacketCounters::Count(uint8_t protocol)
{
    ++total;
    switch (CounterOf(protocol)) {
    case CounterKind::Tcp: ++tcp; break;
    case CounterKind::Udp: ++udp; break;
    case CounterKind::Icmp: ++icmp; break;
    case CounterKind::Igmp: ++igmp; break;
    case CounterKind::None: break;
    }
}

void PendingPackets::Append(std::vector<PacketRow> &&batch)
{
    constexpr size_t kKeep = PacketStore::kRowLimit - 1;
    if (batch.size() >= kKeep) {
        for (const PacketRow &row : rows)
            skippedCounts.Count(row.protocol);
        skipped += rows.size();
        rows.clear();
    }
    const size_t drop = batch.size() > kKeep ? batch.size() - kKeep : 0;
    for (size_t i = 0; i < drop; ++i)
        skippedCounts.Count(batch[i].protocol);
    skipped += drop;
    rows.insert(rows.end(), std::make_move_iterator(batch.begin() + ptrdiff_t(drop)),
                std::make_move_iterator(batch.end()));
    if (rows.size() > kKeep) {
        // With 500 rows waiting and 700 arriving, old is 201: the oldest 201 become counts and 999
        // rows stay.
        const size_t old = rows.size() - kKeep;
        for (size_t i = 0; i < old; ++i)
            skippedCounts.Count(rows[i].protocol);
        skipped += old;
        rows.erase(rows.begin(), rows.begin() + ptrdiff_t(old));
    }
}

PacketStore::Applied PacketStore::Apply(std::vector<PacketRow> &&batch)
{
    PendingPackets pending;
    pending.rows = std::move(batch);
    return Apply(std::move(pending));
}

PacketStore::Applied PacketStore::Apply(PendingPackets &&pending)
{
    std::vector<PacketRow> &batch = pending.rows;
    counters_.total += int32_t(pending.skippedCounts.total);
    counters_.tcp += pending.skippedCounts.tcp;
    counters_.udp += pending.skippedCounts.udp;
    counters_.icmp += pending.skippedCounts.icmp;
    counters_.igmp += pending.skippedCounts.igmp;
    for (const PacketRow &row : batch)
        counters_.Count(row.protocol);

    // Listing one by one, the packet that reaches row kRowLimit - 1 empties the list; so after
    // the batch the list holds what follows the last such packet. Skipped packets always lie
    // before that point (there are at least kRowLimit - 1 kept packets after them).
    const size_t before = records_.size();
    const size_t total = before + size_t(pending.skipped) + batch.size();
    Applied applied;
    size_t first = 0;  // index in batch of the first packet that stays
    if (total >= size_t(kRowLimit)) {
        applied.reset = true;
        records_.clear();
        // With 990 rows and 25 new packets, total is 1015: the tenth new packet fills the list and
        // goes with it, so the last 15 stay and first is 10. The remainder never exceeds
        // batch.size(), because the store holds fewer than 1000 rows and Append skips packets only
        // while it keeps 999 after them.
        first = batch.size() - total % size_t(kRowLimit);
    }
    applied.firstNewRow = int(records_.size());
    records_.reserve(records_.size() + (batch.size() - first));
    for (size_t i = first; i < batch.size(); ++i)
        records_.push_back({int(records_.size()), std::move(batch[i])});
    return applied;
}

const PacketRecord *PacketStore::FindPacket(int rowId) const
{
    if (rowId < 0 || rowId >= int(records_.size()))
        return nullptr;
    // Points into the vector, so a later Apply or FreePacketStore can invalidate it.
    return &records_[size_t(rowId)];
}
