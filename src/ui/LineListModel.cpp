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

LineView LineListModel::viewOf(const Entry &e) const
{
    const auto kind = static_cast<ListLine::Kind>(e.kind);
    const std::string_view record = e.size ? arena_.view({e.block, e.offset}, e.size) : std::string_view();
    if (kind == ListLine::Plain)
        return {kind, record, {}};
    const Peer &peer = peers_[uint32_t(e.peer - peerBase_)];
    return {kind, peer.size ? arena_.view(peer.where, peer.size) : std::string_view(), record};
}

QByteArray LineListModel::bytes(const LineView &line)
{
    if (line.kind == ListLine::Plain) {
        const std::string enc = TextCodec::current().encode(line.text);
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
    const QByteArray b = bytes(line);
    return FromCodePage({b.constData(), size_t(b.size())});
}

QByteArray LineListModel::lineBytes(int index) const
{
    return bytes(line(index));
}

bool LineListModel::insertLine(int index, const ListLine &line)
{
    if (line.kind == ListLine::Plain)
        return insertPlain(index, line.text);
    return insertData(index, line.text, {line.payload.constData(), size_t(line.payload.size())},
                      line.kind == ListLine::DataHex);
}

bool LineListModel::insertPlain(int index, const QString &text)
{
    if (index < 0 || index > count())
        return false;
    const size_t room = size_t(toUtf8_.requiredSpace(text.size()));
    if (room > std::numeric_limits<uint32_t>::max())
        return false;
    LineArena::Ref where;
    char *out = arena_.reserve(room, where);
    if (out && room == 0)
        where.block = arena_.lastBlock();
    if (!out)
        return false;
    const auto size = uint32_t(toUtf8_.appendToBuffer(out, text) - out);
    arena_.commit(size);
    Entry e{where.block, ListLine::Plain, where.offset, size, 0};
    return place(index, e);
}

// The peer's entry in peers_: the one found through the cache when its text is the same, else a
// new one (a peer text is an address and a port; anything longer is cut to 64 KiB).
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
    QByteArray longer;
    std::string_view utf8;
    if (toUtf8_.requiredSpace(peer.size()) <= qsizetype(sizeof local)) {
        utf8 = {local, size_t(toUtf8_.appendToBuffer(local, peer) - local)};
    } else {
        longer = peer.toUtf8().left(std::numeric_limits<uint16_t>::max());
        utf8 = {longer.constData(), size_t(longer.size())};
    }
    const size_t slot = std::hash<std::string_view>()(utf8) % kPeerCacheSlots;
    const uint32_t cached = peerCache_[slot];
    if (cached != kNoPeer && peerShareable(cached)) {
        const Peer &p = peers_[cached - peerBase_];
        if (p.size == utf8.size() && (p.size == 0 || arena_.view(p.where, p.size) == utf8))
            return cached;
    }
    Peer p;
    p.size = uint32_t(utf8.size());
    p.where.block = arena_.lastBlock();
    if (!utf8.empty()) {
        char *out = arena_.reserve(utf8.size(), p.where);
        if (!out)
            return kNoPeer;
        std::memcpy(out, utf8.data(), utf8.size());
        arena_.commit(utf8.size());
    }
    peers_.push_back(p);
    const uint32_t number = peerBase_ + uint32_t(peers_.size() - 1);
    peerCache_[slot] = number;
    return number;
}

bool LineListModel::insertData(int index, const QString &peer, std::string_view bytes, bool hex)
{
    if (index < 0 || index > count() || bytes.size() > std::numeric_limits<uint32_t>::max()
        || peers_.size() >= size_t(std::numeric_limits<int32_t>::max()))
        return false;
    const uint32_t peerAt = peerIndex(peer);
    if (peerAt == kNoPeer)
        return false;
    LineArena::Ref where;
    where.block = arena_.lastBlock();
    if (!bytes.empty()) {
        char *out = arena_.reserve(bytes.size(), where);
        if (!out)
            return false;
        std::memcpy(out, bytes.data(), bytes.size());
        arena_.commit(bytes.size());
    }
    Entry e{where.block, hex ? ListLine::DataHex : ListLine::DataText, where.offset, uint32_t(bytes.size()), peerAt};
    return place(index, e);
}

bool LineListModel::place(int index, const Entry &entry)
{
    if (index == 0) {
        entries_.push_back(entry);
        if (pending() == 1)
            emit linesPending();
        keepBounds(false);
        return true;
    }
    flush();
    index = std::min(index, entryCount());  // never below the drop note
    ordered_ = false;
    beginInsertRows({}, index, index);
    entries_.insert(entries_.end() - index, entry);
    announced_ = entryCount();
    endInsertRows();
    keepBounds(false);
    return true;
}

// Between flushes the lines bound may be passed by 1/64, so that a flood drops lines in batches
// rather than one row removal per line.
void LineListModel::keepBounds(bool exact)
{
    if (maxLines_ > 0 && entries_.size() > maxLines_ + (exact ? 0 : maxLines_ / 64))
        dropOldest(entries_.size() - maxLines_);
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
        for (const uint32_t block = entries_.front().block; n < entries_.size() && entries_[n].block == block;)
            ++n;
        dropOldest(n);
    }
}

void LineListModel::dropOldest(size_t lines)
{
    lines = std::min(lines, entries_.size());
    if (lines == 0)
        return;
    const bool first = dropped_ == 0;
    const int announcedGone = int(std::min(lines, size_t(announced_)));
    if (announcedGone > 0)
        beginRemoveRows({}, announced_ - announcedGone, announced_ - 1);
    entries_.erase(entries_.begin(), entries_.begin() + qsizetype(lines));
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
        const uint32_t oldest = arena_.firstBlock();
        while (!peers_.empty() && peers_.front().where.block == oldest) {
            peers_.pop_front();
            ++peerBase_;
        }
        arena_.freeOldest();
    }
}

void LineListModel::clearStore()
{
    std::deque<Entry>().swap(entries_);
    std::deque<Peer>().swap(peers_);
    peerBase_ = 0;
    peerCache_.fill(kNoPeer);
    lastPeer_ = kNoPeer;
    lastPeerText_.clear();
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
    beginRemoveRows({}, index, index);
    entries_.erase(entries_.end() - 1 - index);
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

int LineListModel::flush()
{
    keepBounds(true);
    const int n = pending();
    if (n == 0)
        return 0;
    beginInsertRows({}, 0, n - 1);
    announced_ = entryCount();
    endInsertRows();
    return n;
}
