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

PacketStore::Applied PacketStore::Apply(std::vector<PacketRow> &&batch)
{
    for (const PacketRow &row : batch)
        counters_.Count(row.protocol);

    // Listing one by one, the packet that reaches row kRowLimit - 1 empties the list; so after
    // the batch the list holds what follows the last such packet.
    const size_t before = records_.size();
    const size_t total = before + batch.size();
    Applied applied;
    size_t first = 0;  // index in batch of the first packet that stays
    if (total >= size_t(kRowLimit)) {
        applied.reset = true;
        records_.clear();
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
    return &records_[size_t(rowId)];
}
