#include "ui/LineStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

#include "codec/PayloadCodec.h"
#include "codec/TextCodec.h"

char *LineArena::reserve(size_t size, Ref &where)
{
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t blockSize = (std::max(size, nextBlock_) + page - 1) / page * page;
        if (blocks_.size() >= kBlockMask || blockSize > std::numeric_limits<uint32_t>::max())
            return nullptr;  // past what an index entry can name
        // Untouched pages of a small fresh block cost no memory; a large one is filled front to
        // back at once anyway, and faulting it in with one call is much cheaper than page by page
        // (cheaper still on another thread, ahead of need).
        char *bytes = blockSize == kLargestBlock ? spare_.take() : nullptr;
        if (!bytes && blockSize >= kLargestBlock)
            bytes = MapFaultedIn(blockSize);
        if (!bytes && blockSize < kLargestBlock) {
            void *mapped = ::mmap(nullptr, blockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            bytes = mapped == MAP_FAILED ? nullptr : static_cast<char *>(mapped);
        }
        if (!bytes)
            return nullptr;
        nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
        blocks_.push_back({bytes, blockSize, 0});
        allocated_ += blockSize;
    }
    Block &block = blocks_.back();
    where.block = lastBlock();
    where.offset = static_cast<uint32_t>(block.used);
    return block.bytes + block.used;
}

void LineArena::commit(size_t used)
{
    blocks_.back().used += used;
}

void LineArena::clear()
{
    spare_.drop();
    for (const Block &block : blocks_)
        ::munmap(block.bytes, block.size);
    std::deque<Block>().swap(blocks_);
    first_ = 0;
    nextBlock_ = kFirstBlock;
    allocated_ = 0;
}

void LineArena::freeOldest()
{
    if (blocks_.empty())
        return;
    ::munmap(blocks_.front().bytes, blocks_.front().size);
    allocated_ -= blocks_.front().size;
    blocks_.pop_front();
    first_ = (first_ + 1) & kBlockMask;
}

namespace {
std::atomic<size_t> g_defaultMaxBytes{size_t(1) << 30};
}  // namespace

void LineStore::setDefaultMaxBytes(size_t bytes)
{
    g_defaultMaxBytes.store(bytes);
}

size_t LineStore::defaultMaxBytes()
{
    return g_defaultMaxBytes.load();
}

size_t LineStore::maxBytes() const
{
    const Hold held = hold();
    return maxBytes_ == kUseDefault ? defaultMaxBytes() : maxBytes_;
}

LineStore::LineStore()
{
    peerCache_.fill(kNoPeer);
    forgetSeen();
}

std::string_view LineStore::sharedText(uint32_t number) const
{
    const Peer &shared = peers_[uint32_t(number - peerBase_)];
    return shared.size ? arena_.view(shared.where, shared.size) : std::string_view();
}

LineView LineStore::viewOf(const Entry &e) const
{
    const auto kind = static_cast<LineKind>(e.kind & kKindMask);
    if (kind == LineKind::PlainParts)
        return {kind, sharedText(e.offset), sharedText(e.peer)};
    const size_t timed = timeSize(e.kind);
    const std::string_view record =
        e.size + timed ? arena_.view({e.block, e.offset}, e.size + timed) : std::string_view();
    if (kind == LineKind::Plain)
        return {kind, record, {}};
    LineView view{kind, sharedText(e.peer), record.substr(timed),
                  e.kind & kSentFlag ? LineDirection::Sent : LineDirection::Received};
    if (e.kind & kTimedFlag) {
        uint32_t after = 0;
        std::memcpy(&after, record.data(), sizeof after);
        view.micros = arena_.baseMicros(e.block) + int64_t(after);
    } else if (e.kind & kWideTimeFlag) {
        std::memcpy(&view.micros, record.data(), sizeof view.micros);
    }
    return view;
}

std::string LineStore::bytes(const LineView &line)
{
    if (line.kind == LineKind::Plain || line.kind == LineKind::PlainParts) {
        // The parts are encoded as one text, as the whole line was before it was split.
        return TextCodec::current().encode(
            line.kind == LineKind::Plain ? std::string(line.text) : std::string(line.text) + std::string(line.payload));
    }
    const auto *p = reinterpret_cast<const uint8_t *>(line.payload.data());
    const std::string body = FormatPayload(p, line.payload.size(), line.kind == LineKind::DataHex);
    std::string out = TextCodec::current().encode(line.text);
    out.reserve(out.size() + body.size() + 3);
    out += ' ';
    out += body;
    out += "\r\n";
    return out;
}

namespace {
// "yyyy-MM-dd hh:mm:ss " at the start of a line, the time text log lines begin with.
constexpr std::string_view kTimeShape = "0000-00-00 00:00:00 ";

bool beginsWithTime(std::string_view utf8)
{
    if (utf8.size() < kTimeShape.size())
        return false;
    for (size_t i = 0; i < kTimeShape.size(); ++i) {
        const char c = utf8[i];
        if (kTimeShape[i] == '0' ? (c < '0' || c > '9') : c != kTimeShape[i])
            return false;
    }
    return true;
}
}  // namespace

bool LineStore::appendData(std::string_view peer, std::string_view bytes, bool hex, LineDirection direction,
                           int64_t micros)
{
    const Hold held = hold();
    deferBounds_ = true;
    const bool stored = insertData(0, peer, bytes, hex, direction, micros);
    deferBounds_ = false;
    return stored;
}

bool LineStore::appendPlain(std::string_view utf8)
{
    const Hold held = hold();
    deferBounds_ = true;
    const bool stored = insertPlain(0, utf8);
    deferBounds_ = false;
    return stored;
}

bool LineStore::insertPlain(int index, std::string_view utf8)
{
    const Hold held = hold();
    if (index < 0 || index > entryCount() || utf8.size() > std::numeric_limits<uint32_t>::max())
        return false;
    if (utf8.size() <= 512 && beginsWithTime(utf8))  // a log line is kept as its time text and the rest
        return insertLogLine(index, utf8);
    LineArena::Ref where;
    if (!storeRecord(utf8, where))
        return false;
    return place(index, makeEntry(where.block, LineKind::Plain, where.offset, uint32_t(utf8.size()), 0));
}

// Kept as its two texts when both are shared already; otherwise whole, and the texts not shared
// yet are remembered where they are in it, to be shared from there by the next line that repeats
// them. A text that never repeats (a flood from ever new peers) so costs what it did whole.
bool LineStore::insertLogLine(int index, std::string_view utf8)
{
    const std::string_view time = utf8.substr(0, kTimeShape.size()), rest = utf8.substr(kTimeShape.size());
    const uint32_t timeAt = findShared(time, timeSeen_, timeCache_);
    const size_t slot = std::hash<std::string_view>()(rest) % kPeerCacheSlots;
    const uint32_t restAt = findShared(rest, seen_[slot], peerCache_[slot]);
    if (timeAt != kNoPeer &&
        restAt != kNoPeer)  // the line's block is the newest: its texts are in it or the two before
        return place(index, makeEntry(arena_.lastBlock(), LineKind::PlainParts, timeAt, 0, restAt));
    LineArena::Ref where;
    if (!storeRecord(utf8, where))
        return false;
    if (timeAt == kNoPeer)
        timeSeen_ = {where, uint32_t(time.size())};
    if (restAt == kNoPeer)
        seen_[slot] = {{where.block, where.offset + uint32_t(time.size())}, uint32_t(rest.size())};
    return place(index, makeEntry(where.block, LineKind::Plain, where.offset, uint32_t(utf8.size()), 0));
}

// Copies bytes to the end of the arena; an empty record is placed in the newest block.
bool LineStore::storeRecord(std::string_view bytes, LineArena::Ref &where)
{
    where.block = arena_.lastBlock();
    where.offset = 0;
    if (bytes.empty())
        return true;
    char *out = arena_.reserve(bytes.size(), where);
    if (!out)
        return false;
    std::memcpy(out, bytes.data(), bytes.size());
    arena_.commit(bytes.size());
    return true;
}

// The time goes first (unaligned: it is read back with memcpy): 4 bytes after the block's base
// where they reach, else the 8 bytes of the time.
bool LineStore::storeTimedRecord(std::string_view bytes, LineArena::Ref &where, int64_t micros, uint32_t &kind)
{
    char *out = arena_.reserve(sizeof(uint32_t) + bytes.size(), where);
    if (!out)
        return false;
    int64_t &base = arena_.baseMicros(where.block);
    if (base == 0)
        base = micros;
    const int64_t after = micros - base;
    size_t timed = sizeof(uint32_t);
    if (after >= 0 && after <= int64_t(std::numeric_limits<uint32_t>::max())) {
        const auto offset = uint32_t(after);
        std::memcpy(out, &offset, sizeof offset);
        kind |= kTimedFlag;
    } else {
        timed = sizeof micros;
        if (!(out = arena_.reserve(timed + bytes.size(), where)))
            return false;
        std::memcpy(out, &micros, timed);
        kind |= kWideTimeFlag;
    }
    if (!bytes.empty())
        std::memcpy(out + timed, bytes.data(), bytes.size());
    arena_.commit(timed + bytes.size());
    return true;
}

// The peer's entry in peers_ (a peer text is an address and a port; anything longer is cut to
// 64 KiB).
uint32_t LineStore::peerIndex(std::string_view peer)
{
    // Lines come in runs from one peer: the last line's peer is known without hashing the text.
    if (lastPeer_ != kNoPeer && peer == lastPeerText_ && peerShareable(lastPeer_))
        return lastPeer_;
    const uint32_t at = sharedIndex(peer.substr(0, std::numeric_limits<uint16_t>::max()));
    lastPeer_ = at;
    lastPeerText_.assign(at == kNoPeer ? std::string_view() : peer);
    return at;
}

// Shared only with lines of its own block or the next two (see the bounds above).
bool LineStore::peerShareable(uint32_t number) const
{
    const uint32_t at = number - peerBase_;
    return at < peers_.size() && ((arena_.lastBlock() - peers_[at].where.block) & LineArena::kBlockMask) <= 1;
}

// Whether a text may still be shared: it is in the newest block or the one before (see the bounds
// above).
bool LineStore::shareable(const Peer &text, std::string_view utf8) const
{
    return text.size == utf8.size() && ((arena_.lastBlock() - text.where.block) & LineArena::kBlockMask) <= 1 &&
           (text.size == 0 || arena_.view(text.where, text.size) == utf8);
}

// The shared text's number through its cache slot, or a text seen once (in a whole line) made
// shared where it is; kNoPeer when neither holds it.
uint32_t LineStore::findShared(std::string_view utf8, Peer &seen, uint32_t &cached)
{
    const uint32_t at = cached - peerBase_;
    if (cached != kNoPeer && at < peers_.size() && shareable(peers_[at], utf8))
        return cached;
    if (seen.size == kNotSeen || !shareable(seen, utf8) || peers_.size() >= size_t(std::numeric_limits<int32_t>::max()))
        return kNoPeer;
    peers_.push_back(seen);
    seen.size = kNotSeen;
    cached = peerBase_ + uint32_t(peers_.size() - 1);
    return cached;
}

// The text's number among the shared texts: the one found through the cache, else a new one.
uint32_t LineStore::sharedIndex(std::string_view utf8)
{
    const size_t slot = std::hash<std::string_view>()(utf8) % kPeerCacheSlots;
    const uint32_t found = findShared(utf8, seen_[slot], peerCache_[slot]);
    if (found != kNoPeer)
        return found;
    if (peers_.size() >= size_t(std::numeric_limits<int32_t>::max()))
        return kNoPeer;
    Peer p;
    p.size = uint32_t(utf8.size());
    if (!storeRecord(utf8, p.where))
        return kNoPeer;
    peers_.push_back(p);
    peerCache_[slot] = peerBase_ + uint32_t(peers_.size() - 1);
    return peerCache_[slot];
}

bool LineStore::insertData(int index, std::string_view peer, std::string_view bytes, bool hex, LineDirection direction,
                           int64_t micros)
{
    const Hold held = hold();
    if (index < 0 || index > entryCount() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return false;
    const uint32_t peerAt = peerIndex(peer);
    if (peerAt == kNoPeer)
        return false;
    LineArena::Ref where;
    uint32_t kind = uint32_t(hex ? LineKind::DataHex : LineKind::DataText);
    if (!(micros ? storeTimedRecord(bytes, where, micros, kind) : storeRecord(bytes, where)))
        return false;
    Entry e = makeEntry(where.block, LineKind(kind & kKindMask), where.offset, uint32_t(bytes.size()), peerAt);
    e.kind = kind | (direction == LineDirection::Sent ? kSentFlag : 0);
    sentHeld_ = sentHeld_ || direction == LineDirection::Sent;
    return place(index, e);
}

bool LineStore::place(int index, const Entry &entry)
{
    if (index == 0) {
        if (!extendRun(entry)) {
            entries_.push_back(entry);
            ++lines_;
        }
        if (!deferBounds_)
            keepBounds(false);
        return true;
    }
    expandRuns();
    ordered_ = false;
    if (listener_)
        listener_->placing(index);
    entries_.insert(entries_.end() - index, entry);
    ++lines_;
    if (listener_)
        listener_->placed(index);
    keepBounds(false);
    return true;
}

const LineStore::Entry &LineStore::entryAt(size_t position) const
{
    // Before the first run, lines and entries go one for one.
    const uint64_t line = lineBase_ + position;
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), line,
                                        [](uint64_t l, const Run &run) { return l < run.firstLine; });
    if (after == runs_.begin())
        return entries_[position];
    const Run &run = *(after - 1);
    const size_t at = size_t(run.entry - entryBase_);
    const uint64_t inRun = linesOf(entries_[at]);
    if (line < run.firstLine + inRun)
        return entries_[at];
    return entries_[at + 1 + size_t(line - run.firstLine - inRun)];
}

// A log line the same as the top line (its texts are shared, so the same numbers) counts on in the
// top line's entry.
bool LineStore::extendRun(const Entry &entry)
{
    if (LineKind(entry.kind) != LineKind::PlainParts || entries_.empty())
        return false;
    Entry &top = entries_.back();
    if (LineKind(top.kind) != LineKind::PlainParts || top.offset != entry.offset || top.peer != entry.peer ||
        top.size == std::numeric_limits<uint32_t>::max())
        return false;
    if (top.size++ == 0)
        runs_.push_back({entryBase_ + entries_.size() - 1, lineBase_ + lines_ - 1});
    ++lines_;
    return true;
}

// One entry per line again, before a line is placed or removed by index (rare list operations).
void LineStore::expandRuns()
{
    if (runs_.empty())
        return;
    std::deque<Entry> each;
    for (Entry e : entries_) {
        const uint64_t n = linesOf(e);
        if (LineKind(e.kind) == LineKind::PlainParts)
            e.size = 0;
        for (uint64_t i = 0; i < n; ++i)
            each.push_back(e);
    }
    entries_.swap(each);
    runs_.clear();
    entryBase_ = lineBase_;
}

void LineStore::dropFront(size_t lines)
{
    lines_ -= lines;
    lineBase_ += lines;
    while (lines > 0) {
        Entry &oldest = entries_.front();
        const uint64_t held = linesOf(oldest);
        const bool run = !runs_.empty() && runs_.front().entry == entryBase_;
        if (held > lines) {  // the oldest lines of a run go
            oldest.size -= uint32_t(lines);
            runs_.front().firstLine += lines;
            if (oldest.size == 0)
                runs_.pop_front();
            return;
        }
        lines -= size_t(held);
        entries_.pop_front();
        ++entryBase_;
        if (run)
            runs_.pop_front();
    }
}

// Between flushes the lines bound may be passed by 1/64, so that a flood drops lines in batches
// rather than one row removal per line.
void LineStore::keepBounds(bool exact)
{
    const Hold held = hold();
    if (maxLines_ > 0 && lines_ > maxLines_ + (exact ? 0 : maxLines_ / 64))
        dropOldest(lines_ - maxLines_);
    const size_t bound = maxBytes();
    const auto taken = [this] { return heldBytes() + lines_ * kViewBytesPerLine; };
    if (bound == 0 || taken() <= bound)
        return;
    // Whole blocks at a time: the lines of the oldest block and, while nothing can be freed yet,
    // those of the blocks after it; never those of the newest block.
    while (taken() > bound && !entries_.empty() && ordered_) {
        const uint32_t age = arena_.age(entries_.front().block);
        if (age + 1 >= arena_.blockCount())
            break;
        size_t n = 0;
        for (size_t k = 0; k < entries_.size() && entries_[k].block == entries_.front().block; ++k)
            n += size_t(linesOf(entries_[k]));
        dropOldest(n);
    }
}

void LineStore::dropOldest(size_t lines)
{
    lines = std::min(lines, lines_);
    if (lines == 0)
        return;
    if (listener_)
        listener_->dropping(lines);
    dropFront(lines);
    dropped_ += lines;
    freeUnusedBlocks();
    if (listener_)
        listener_->dropped(lines);
}

// A block goes when no line is left in it or in the two blocks after it (a peer text is shared
// only that far); the peer texts in it go with it.
void LineStore::freeUnusedBlocks()
{
    if (entries_.empty()) {
        clearStore();
        return;
    }
    if (!ordered_)
        return;  // lines placed by index may hold older blocks anywhere: kept until emptied
    while (arena_.blockCount() > 1 && arena_.age(entries_.front().block) >= 3) {
        arena_.freeOldest();
        // A text shared from a whole line may stand after texts of the next block: each goes once
        // it and those before it are in freed blocks.
        while (!peers_.empty() && arena_.age(peers_.front().where.block) >= arena_.blockCount()) {
            peers_.pop_front();
            ++peerBase_;
        }
    }
}

void LineStore::forgetSeen()
{
    Peer none;
    none.size = kNotSeen;
    seen_.fill(none);
    timeSeen_ = none;
    timeCache_ = kNoPeer;
}

void LineStore::clearStore()
{
    std::deque<Entry>().swap(entries_);
    std::deque<Run>().swap(runs_);
    entryBase_ = lineBase_ = 0;
    lines_ = 0;
    std::deque<Peer>().swap(peers_);
    peerBase_ = 0;
    peerCache_.fill(kNoPeer);
    lastPeer_ = kNoPeer;
    lastPeerText_.clear();
    forgetSeen();
    arena_.clear();
    ordered_ = true;
    sentHeld_ = false;
}

bool LineStore::removeLine(int index)
{
    const Hold held = hold();
    if (index < 0 || index >= entryCount())
        return false;
    expandRuns();
    entries_.erase(entries_.end() - 1 - index);
    --lines_;
    return true;
}

void LineStore::clear()
{
    const Hold held = hold();
    clearStore();
    dropped_ = 0;
}
