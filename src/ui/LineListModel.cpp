#include "ui/LineListModel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

#include "codec/CodePageText.h"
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

void LineListModel::setDefaultMaxBytes(size_t bytes)
{
    g_defaultMaxBytes.store(bytes);
}

size_t LineListModel::defaultMaxBytes()
{
    return g_defaultMaxBytes.load();
}

size_t LineListModel::maxBytes() const
{
    return maxBytes_ == kUseDefault ? defaultMaxBytes() : maxBytes_;
}

void LineListModel::setMaxBytes(size_t bytes)
{
    maxBytes_ = bytes;
    keepBounds(true);
}

void LineListModel::setMaxLines(size_t lines)
{
    maxLines_ = lines;
    keepBounds(true);
}

void LineListModel::setDropNote(const QString &format)
{
    noteFormat_ = format;
}

LineListModel::LineListModel(QObject *parent) : QAbstractListModel(parent)
{
    peerCache_.fill(kNoPeer);
    forgetSeen();
}

int LineListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : announced_ + (noteAnnounced_ ? 1 : 0);
}

QVariant LineListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return text(viewLine(index.row()));
    return {};
}

std::string_view LineListModel::sharedText(uint32_t number) const
{
    const Peer &shared = peers_[uint32_t(number - peerBase_)];
    return shared.size ? arena_.view(shared.where, shared.size) : std::string_view();
}

LineView LineListModel::viewOf(const Entry &e) const
{
    const auto kind = static_cast<ListLine::Kind>(e.kind);
    if (kind == ListLine::PlainParts)
        return {kind, sharedText(e.offset), sharedText(e.peer)};
    const std::string_view record = e.size ? arena_.view({e.block, e.offset}, e.size) : std::string_view();
    if (kind == ListLine::Plain)
        return {kind, record, {}};
    return {kind, sharedText(e.peer), record};
}

QByteArray LineListModel::bytes(const LineView &line)
{
    if (line.kind == ListLine::Plain || line.kind == ListLine::PlainParts) {
        // The parts are encoded as one text, as the whole line was before it was split.
        const std::string enc = TextCodec::current().encode(
            line.kind == ListLine::Plain ? std::string(line.text) : std::string(line.text) + std::string(line.payload));
        return QByteArray(enc.data(), static_cast<qsizetype>(enc.size()));
    }
    const auto *p = reinterpret_cast<const uint8_t *>(line.payload.data());
    const std::string body = FormatPayload(p, line.payload.size(), line.kind == ListLine::DataHex);
    const std::string peer = TextCodec::current().encode(line.text);
    QByteArray out;
    out.reserve(qsizetype(peer.size() + body.size() + 3));
    out.append(peer.data(), qsizetype(peer.size()));
    out += ' ';
    out.append(body.data(), qsizetype(body.size()));
    out += "\r\n";
    return out;
}

QString LineListModel::text(const LineView &line)
{
    if (line.kind == ListLine::Plain)
        return QString::fromUtf8(line.text.data(), qsizetype(line.text.size()));
    if (line.kind == ListLine::PlainParts)  // split after the time text's blank: no character is cut
        return QString::fromUtf8(line.text.data(), qsizetype(line.text.size())) +
               QString::fromUtf8(line.payload.data(), qsizetype(line.payload.size()));
    const QByteArray b = bytes(line);
    return FromCodePage({b.constData(), size_t(b.size())});
}

QByteArray LineListModel::lineBytes(int index) const
{
    return bytes(line(index));
}

bool LineListModel::insertLine(int index, const ListLine &line)
{
    if (line.kind == ListLine::Plain || line.kind == ListLine::PlainParts)
        return insertPlain(index, line.text);
    return insertData(index, line.text, {line.payload.constData(), size_t(line.payload.size())},
                      line.kind == ListLine::DataHex);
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

bool LineListModel::insertPlain(int index, const QString &text)
{
    if (index < 0 || index > count())
        return false;
    const size_t room = size_t(toUtf8_.requiredSpace(text.size()));
    if (room > std::numeric_limits<uint32_t>::max())
        return false;
    LineArena::Ref where;
    // A short line is encoded aside first: a log line is kept as its time text and the rest.
    char local[512];
    if (room <= sizeof local) {
        const std::string_view utf8(local, size_t(toUtf8_.appendToBuffer(local, text) - local));
        if (beginsWithTime(utf8))
            return insertLogLine(index, utf8);
        if (!storeRecord(utf8, where))
            return false;
        return place(index, Entry{where.block, ListLine::Plain, where.offset, uint32_t(utf8.size()), 0});
    }
    char *out = arena_.reserve(room, where);
    if (!out)
        return false;
    const auto size = uint32_t(toUtf8_.appendToBuffer(out, text) - out);
    arena_.commit(size);
    Entry e{where.block, ListLine::Plain, where.offset, size, 0};
    return place(index, e);
}

// Kept as its two texts when both are shared already; otherwise whole, and the texts not shared
// yet are remembered where they are in it, to be shared from there by the next line that repeats
// them. A text that never repeats (a flood from ever new peers) so costs what it did whole.
bool LineListModel::insertLogLine(int index, std::string_view utf8)
{
    const std::string_view time = utf8.substr(0, kTimeShape.size()), rest = utf8.substr(kTimeShape.size());
    const uint32_t timeAt = findShared(time, timeSeen_, timeCache_);
    const size_t slot = std::hash<std::string_view>()(rest) % kPeerCacheSlots;
    const uint32_t restAt = findShared(rest, seen_[slot], peerCache_[slot]);
    if (timeAt != kNoPeer &&
        restAt != kNoPeer)  // the line's block is the newest: its texts are in it or the two before
        return place(index, Entry{arena_.lastBlock(), ListLine::PlainParts, timeAt, 0, restAt});
    LineArena::Ref where;
    if (!storeRecord(utf8, where))
        return false;
    if (timeAt == kNoPeer)
        timeSeen_ = {where, uint32_t(time.size())};
    if (restAt == kNoPeer)
        seen_[slot] = {{where.block, where.offset + uint32_t(time.size())}, uint32_t(rest.size())};
    return place(index, Entry{where.block, ListLine::Plain, where.offset, uint32_t(utf8.size()), 0});
}

// Copies bytes to the end of the arena; an empty record is placed in the newest block.
bool LineListModel::storeRecord(std::string_view bytes, LineArena::Ref &where)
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

// The peer's entry in peers_ (a peer text is an address and a port; anything longer is cut to
// 64 KiB).
uint32_t LineListModel::peerIndex(const QString &peer)
{
    // Lines come in runs from one peer: the last line's peer is known without encoding the text.
    if (lastPeer_ != kNoPeer && peer == lastPeerText_ && peerShareable(lastPeer_))
        return lastPeer_;
    const uint32_t at = findPeer(peer);
    lastPeer_ = at;
    lastPeerText_ = at == kNoPeer ? QString() : peer;
    return at;
}

// Shared only with lines of its own block or the next two (see the bounds above).
bool LineListModel::peerShareable(uint32_t number) const
{
    const uint32_t at = number - peerBase_;
    return at < peers_.size() && ((arena_.lastBlock() - peers_[at].where.block) & LineArena::kBlockMask) <= 1;
}

uint32_t LineListModel::findPeer(const QString &peer)
{
    char local[256];
    if (toUtf8_.requiredSpace(peer.size()) <= qsizetype(sizeof local))
        return sharedIndex({local, size_t(toUtf8_.appendToBuffer(local, peer) - local)});
    const QByteArray longer = peer.toUtf8().left(std::numeric_limits<uint16_t>::max());
    return sharedIndex({longer.constData(), size_t(longer.size())});
}

// Whether a text may still be shared: it is in the newest block or the one before (see the bounds
// above).
bool LineListModel::shareable(const Peer &text, std::string_view utf8) const
{
    return text.size == utf8.size() && ((arena_.lastBlock() - text.where.block) & LineArena::kBlockMask) <= 1 &&
           (text.size == 0 || arena_.view(text.where, text.size) == utf8);
}

// The shared text's number through its cache slot, or a text seen once (in a whole line) made
// shared where it is; kNoPeer when neither holds it.
uint32_t LineListModel::findShared(std::string_view utf8, Peer &seen, uint32_t &cached)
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
uint32_t LineListModel::sharedIndex(std::string_view utf8)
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

bool LineListModel::insertData(int index, const QString &peer, std::string_view bytes, bool hex)
{
    if (index < 0 || index > count() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return false;
    const uint32_t peerAt = peerIndex(peer);
    if (peerAt == kNoPeer)
        return false;
    LineArena::Ref where;
    if (!storeRecord(bytes, where))
        return false;
    Entry e{where.block, hex ? ListLine::DataHex : ListLine::DataText, where.offset, uint32_t(bytes.size()), peerAt};
    return place(index, e);
}

bool LineListModel::place(int index, const Entry &entry)
{
    if (index == 0) {
        if (!extendRun(entry)) {
            entries_.push_back(entry);
            ++lines_;
        }
        if (pending() == 1)
            emit linesPending();
        keepBounds(false);
        return true;
    }
    flush();
    expandRuns();
    index = std::min(index, entryCount());  // never below the drop note
    ordered_ = false;
    beginInsertRows({}, index, index);
    entries_.insert(entries_.end() - index, entry);
    ++lines_;
    announced_ = entryCount();
    endInsertRows();
    keepBounds(false);
    return true;
}

const LineListModel::Entry &LineListModel::entryAt(size_t position) const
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
bool LineListModel::extendRun(const Entry &entry)
{
    if (entry.kind != ListLine::PlainParts || entries_.empty())
        return false;
    Entry &top = entries_.back();
    if (top.kind != ListLine::PlainParts || top.offset != entry.offset || top.peer != entry.peer ||
        top.size == std::numeric_limits<uint32_t>::max())
        return false;
    if (top.size++ == 0)
        runs_.push_back({entryBase_ + entries_.size() - 1, lineBase_ + lines_ - 1});
    ++lines_;
    return true;
}

// One entry per line again, before a line is placed or removed by index (rare list operations).
void LineListModel::expandRuns()
{
    if (runs_.empty())
        return;
    std::deque<Entry> each;
    for (Entry e : entries_) {
        const uint64_t n = linesOf(e);
        if (e.kind == ListLine::PlainParts)
            e.size = 0;
        for (uint64_t i = 0; i < n; ++i)
            each.push_back(e);
    }
    entries_.swap(each);
    runs_.clear();
    entryBase_ = lineBase_;
}

void LineListModel::dropFront(size_t lines)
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
void LineListModel::keepBounds(bool exact)
{
    if (maxLines_ > 0 && lines_ > maxLines_ + (exact ? 0 : maxLines_ / 64))
        dropOldest(lines_ - maxLines_);
    const size_t bound = maxBytes();
    if (bound == 0 || heldBytes() <= bound)
        return;
    // Whole blocks at a time: the lines of the oldest block and, while nothing can be freed yet,
    // those of the blocks after it; never those of the newest block.
    while (heldBytes() > bound && !entries_.empty() && ordered_) {
        const uint32_t age = arena_.age(entries_.front().block);
        if (age + 1 >= arena_.blockCount())
            break;
        size_t n = 0;
        for (size_t k = 0; k < entries_.size() && entries_[k].block == entries_.front().block; ++k)
            n += size_t(linesOf(entries_[k]));
        dropOldest(n);
    }
}

void LineListModel::dropOldest(size_t lines)
{
    lines = std::min(lines, lines_);
    if (lines == 0)
        return;
    const bool first = dropped_ == 0;
    const int announcedGone = int(std::min(lines, size_t(announced_)));
    if (announcedGone > 0)
        beginRemoveRows({}, announced_ - announcedGone, announced_ - 1);
    dropFront(lines);
    announced_ -= announcedGone;
    if (announcedGone > 0)
        endRemoveRows();
    dropped_ += lines;
    freeUnusedBlocks();
    if (!noteFormat_.isEmpty()) {
        note_ = noteFormat_.arg(dropped_).toStdString();
        if (!noteAnnounced_) {
            beginInsertRows({}, announced_, announced_);
            noteAnnounced_ = true;
            endInsertRows();
        } else {
            emit dataChanged(index(announced_), index(announced_));
        }
    }
    if (first)
        emit droppingStarted();
}

// A block goes when no line is left in it or in the two blocks after it (a peer text is shared
// only that far); the peer texts in it go with it.
void LineListModel::freeUnusedBlocks()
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

void LineListModel::forgetSeen()
{
    Peer none;
    none.size = kNotSeen;
    seen_.fill(none);
    timeSeen_ = none;
    timeCache_ = kNoPeer;
}

void LineListModel::clearStore()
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
}

bool LineListModel::removeLine(int index)
{
    if (index < 0 || index >= count())
        return false;
    if (index >= entryCount())
        return false;  // the drop note stays
    flush();
    expandRuns();
    beginRemoveRows({}, index, index);
    entries_.erase(entries_.end() - 1 - index);
    --lines_;
    announced_ = entryCount();
    endRemoveRows();
    return true;
}

void LineListModel::reset()
{
    beginResetModel();
    clearStore();
    announced_ = 0;
    noteAnnounced_ = false;
    dropped_ = 0;
    note_.clear();
    endResetModel();
}

int LineListModel::flush(int keepNewest)
{
    keepBounds(true);
    const int n = pending() - std::max(keepNewest, 0);
    if (n <= 0)
        return 0;
    beginInsertRows({}, 0, n - 1);
    announced_ += n;
    endInsertRows();
    return n;
}
