// The lines of a list box, newest first, kept as raw records and formatted only when painted,
// copied or exported. Qt-free, so that whatever fills it (the window, or a thread that reads a
// socket) needs no widget; LineListModel shows it to views.
//
// Storage: a display can hold millions of lines, so a line is not a heap object of its own. Its
// bytes (the received bytes, or a plain line's text in UTF-8) go into an append-only arena of
// large blocks, and the line itself is a 16-byte index entry. Peer texts are kept once per run
// of lines from the same peer (a small cache finds peers that take turns), so a data line costs
// its bytes plus 16. A plain line that begins with a time text (a log line) is kept the same way,
// as two shared texts, its time text and the rest, which the log's lines repeat second after
// second and peer after peer: such a line costs 16 bytes, and nothing but a count when it is the
// same as the line before it (a flood from one peer). A text is shared from the second line that
// repeats it, from where the first line holds it, so lines that repeat nothing cost what they did
// whole. A removed line's bytes stay in the arena until the list is emptied (lines are removed
// one by one only by rare list operations).
//
// Bounds: a list may keep at most a number of lines (the system log) and at most a number of
// bytes (the data displays; every list has the process-wide default unless it sets its own).
// Past a bound the oldest lines go, and with them the arena's oldest blocks: lines come in at the
// top in time order, so the oldest lines hold the oldest blocks. A shared text is shared only by
// lines of the block it is in or the next two, so a block with no line left in it or the two
// after it holds nothing anybody reads. Optionally the bottom line then says how many lines went.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/PrefaultedBlock.h"
#include "ui/SessionTable.h"

// How a line is stored. PlainParts is only a stored form: a Plain line kept as its time text and
// the rest.
enum class LineKind : uint8_t { Plain, DataText, DataHex, PlainParts };

// A stored line as read back: views into the store, valid until the store next changes.
struct LineView {
    LineKind kind = LineKind::Plain;
    std::string_view text;     // Plain: the whole line in UTF-8; Data*: the peer text in UTF-8;
                               // PlainParts: the time text and its blank
    std::string_view payload;  // Data*: the received bytes; PlainParts: the rest of the line in UTF-8
    LineDirection direction = LineDirection::Received;  // Data*: sent or received
    int64_t micros = 0;                                 // Data*: when; 0 when the line has no time
};

// Append-only blocks of bytes. A record is contiguous inside one block; blocks grow from 4 KiB
// to 1 MiB so that a short list stays small, and a record larger than that gets a block of its
// own. Nothing is freed before clear(). Blocks are mapped from the system directly, so that an
// emptied display gives its memory back at once (the heap would keep much of it). Once blocks are
// of the largest size, the next one is faulted in ahead, off the filling thread.
class LineArena {
public:
    struct Ref {
        uint32_t block = 0;  // the block's number, counted modulo 2^24 from the first block
        uint32_t offset = 0;
    };
    static constexpr uint32_t kBlockMask = (uint32_t(1) << 24) - 1;
    static constexpr size_t kFirstBlock = 4096;
    static constexpr size_t kLargestBlock = size_t(1) << 20;

    LineArena() = default;
    LineArena(const LineArena &) = delete;
    LineArena &operator=(const LineArena &) = delete;
    ~LineArena() { clear(); }

    // Room for `size` contiguous bytes at the end of the arena, or nullptr when the system has
    // no memory for another block; commit() says how many of them were used. Another reserve()
    // before commit() drops the first one.
    char *reserve(size_t size, Ref &where);
    void commit(size_t used);
    std::string_view view(Ref where, size_t size) const
    {
        return {blocks_[(where.block - first_) & kBlockMask].bytes + where.offset, size};
    }
    void clear();
    size_t allocatedBytes() const { return allocated_; }
    // The time the lines of block `number` count theirs from (0 until a timed line sets it).
    int64_t &baseMicros(uint32_t number) { return blocks_[(number - first_) & kBlockMask].baseMicros; }
    int64_t baseMicros(uint32_t number) const { return blocks_[(number - first_) & kBlockMask].baseMicros; }
    // The newest block's number (the number the first block will get while there is none).
    uint32_t lastBlock() const { return (first_ + uint32_t(blocks_.size()) - (blocks_.empty() ? 0 : 1)) & kBlockMask; }
    // How many blocks are older than block `number`.
    uint32_t age(uint32_t number) const { return (number - first_) & kBlockMask; }
    size_t blockCount() const { return blocks_.size(); }
    void freeOldest();

private:
    struct Block {
        char *bytes = nullptr;
        size_t size = 0;  // mapped, a whole number of pages
        size_t used = 0;
        int64_t baseMicros = 0;
    };
    std::deque<Block> blocks_;
    uint32_t first_ = 0;  // the number of blocks_.front()
    size_t nextBlock_ = kFirstBlock;
    size_t allocated_ = 0;
    PrefaultedBlock spare_{kLargestBlock};
};

class LineStore {
public:
    // Told of every change of the stored lines' positions, before and after it, so that a view
    // over them can follow (LineListModel turns these into row signals).
    class Listener {
    public:
        virtual void placing(int index) = 0;  // a line goes in at index (not the top)
        virtual void placed(int index) = 0;
        virtual void dropping(size_t lines) = 0;  // the oldest lines go
        virtual void dropped(size_t lines) = 0;

    protected:
        ~Listener() = default;
    };

    LineStore();
    LineStore(const LineStore &) = delete;
    LineStore &operator=(const LineStore &) = delete;
    void setListener(Listener *listener) { listener_ = listener; }

    // One thread that reads a socket may append (appendData, appendPlain) while the window thread
    // reads, inserts and drops: every call takes the store's lock, and a caller that appends or
    // reads many lines may hold it across them (hold). A LineView stays valid after the lock is
    // let go, until the window thread drops or removes lines: appends never move what is stored,
    // and only the window thread drops (an append keeps no bound; the window's next flush does).
    // The listener is called with the lock held, on the thread that changed the store.
    using Hold = std::unique_lock<std::recursive_mutex>;
    Hold hold() const { return Hold(lock_); }
    // The same, or not held at all when another thread holds it now.
    Hold tryHold() const { return Hold(lock_, std::try_to_lock); }

    // Index 0 is the top (newest) line; positions count from the oldest (the bottom).
    int entryCount() const
    {
        const Hold held = hold();
        return static_cast<int>(lines_);
    }
    LineView lineFromOldest(size_t position) const
    {
        const Hold held = hold();
        return viewOf(entryAt(position));
    }
    LineView line(int index) const
    {
        const Hold held = hold();
        return lineFromOldest(lines_ - 1 - size_t(index));
    }

    // Each is false (and stores nothing) when index is out of range or memory ran out. Texts are
    // UTF-8; a line that begins with a time text is kept as its two shared texts.
    bool insertPlain(int index, std::string_view utf8);
    // A data line may carry its direction and time (0: none); a line with a time holds 8 bytes
    // more, within the bytes bound.
    bool insertData(int index, std::string_view peer, std::string_view bytes, bool hex,
                    LineDirection direction = LineDirection::Received, int64_t micros = 0);
    // A new top line from a thread that is not the window's: as insertData and insertPlain at 0,
    // but no line is dropped here, whatever the bounds (see hold).
    bool appendData(std::string_view peer, std::string_view bytes, bool hex,
                    LineDirection direction = LineDirection::Received, int64_t micros = 0);
    bool appendPlain(std::string_view utf8);
    // Whether a sent line is held (since the store was last emptied).
    bool sentHeld() const
    {
        const Hold held = hold();
        return sentHeld_;
    }
    bool removeLine(int index);
    void clear();

    // See LineListModel: the numbers of the oldest stored line and of the next one.
    uint64_t firstLineNumber() const
    {
        const Hold held = hold();
        return lineBase_;
    }
    uint64_t endLineNumber() const
    {
        const Hold held = hold();
        return lineBase_ + lines_;
    }

    // Bounds; 0 for none (kUseDefault: the process-wide default bytes bound).
    static constexpr size_t kUseDefault = std::numeric_limits<size_t>::max();
    void setMaxLines(size_t lines)
    {
        const Hold held = hold();
        maxLines_ = lines;
    }
    void setMaxBytes(size_t bytes)
    {
        const Hold held = hold();
        maxBytes_ = bytes;
    }
    static void setDefaultMaxBytes(size_t bytes);
    static size_t defaultMaxBytes();
    size_t maxBytes() const;
    // What a list showing the store keeps per line of its own (a section of its header, 8 bytes
    // in Qt's): the bytes bound counts it, so that a display takes what its bound says in all.
    static constexpr size_t kViewBytesPerLine = 8;
    // Drops the oldest lines past the bounds: the lines bound exactly, or within 1/64 of it when
    // not exact; the bytes bound (with kViewBytesPerLine for each line) within the three newest
    // blocks.
    void keepBounds(bool exact);
    uint64_t droppedLines() const
    {
        const Hold held = hold();
        return dropped_;
    }
    void forgetDropped()
    {
        const Hold held = hold();
        dropped_ = 0;
    }

    size_t heldBytes() const
    {
        const Hold held = hold();
        return arena_.allocatedBytes() + (entries_.size() + peers_.size()) * 16 + runs_.size() * sizeof(Run);
    }
    size_t sharedTexts() const
    {
        const Hold held = hold();
        return peers_.size();
    }
    size_t arenaBytes() const
    {
        const Hold held = hold();
        return arena_.allocatedBytes();
    }

    // The code-page bytes of a whole line, as copied or exported: a data line as its peer text,
    // a blank, the bytes as text or hex and CR LF.
    static std::string bytes(const LineView &line);

private:
    // 16 bytes per line.
    // A data line's kind carries its direction and how its record starts: with its time as 4 bytes
    // of microseconds after its block's base time (timed), or, where that does not reach (a block
    // that spans more than 71 minutes, a clock set back), as the 8 bytes of the time itself (wide).
    static constexpr uint32_t kKindMask = 0x0F, kSentFlag = 0x10, kTimedFlag = 0x20, kWideTimeFlag = 0x40;
    static size_t timeSize(uint32_t kind) { return kind & kTimedFlag ? 4 : kind & kWideTimeFlag ? 8 : 0; }
    struct Entry {
        uint32_t block : 24;
        uint32_t kind : 8;
        uint32_t offset = 0;  // PlainParts: the time text's index into peers_
        uint32_t size = 0;    // bytes of the record: the plain text or the received bytes;
                              // PlainParts: how many lines after the first repeat it (a run)
        uint32_t peer = 0;    // Data*: index into peers_; PlainParts: the rest's
    };
    static_assert(sizeof(Entry) == 16);
    // A text in the arena shared by the lines that repeat it: a peer, a time text, a log line's rest.
    struct Peer {
        LineArena::Ref where;  // the block also when the text is empty
        uint32_t size = 0;
    };
    static constexpr size_t kPeerCacheSlots = 64;
    static constexpr uint32_t kNoPeer = std::numeric_limits<uint32_t>::max();  // out of memory
    static constexpr uint32_t kNotSeen = std::numeric_limits<uint32_t>::max();
    static Entry makeEntry(uint32_t block, LineKind kind, uint32_t offset, uint32_t size, uint32_t peer)
    {
        return Entry{block, uint32_t(kind), offset, size, peer};
    }

    uint32_t peerIndex(std::string_view peer);
    bool peerShareable(uint32_t number) const;
    uint32_t sharedIndex(std::string_view utf8);
    uint32_t findShared(std::string_view utf8, Peer &seen, uint32_t &cached);
    bool shareable(const Peer &text, std::string_view utf8) const;
    std::string_view sharedText(uint32_t number) const;
    bool storeRecord(std::string_view bytes, LineArena::Ref &where);
    // The bytes after the line's time; `kind` gains the time's flag.
    bool storeTimedRecord(std::string_view bytes, LineArena::Ref &where, int64_t micros, uint32_t &kind);
    bool insertLogLine(int index, std::string_view utf8);
    void forgetSeen();
    LineView viewOf(const Entry &e) const;
    const Entry &entryAt(size_t position) const;  // the entry of the line at position from the oldest
    static uint64_t linesOf(const Entry &e)
    {
        return LineKind(e.kind) == LineKind::PlainParts ? uint64_t(e.size) + 1 : 1;
    }
    bool extendRun(const Entry &entry);
    void expandRuns();
    void dropFront(size_t lines);
    bool place(int index, const Entry &entry);
    void dropOldest(size_t lines);
    void freeUnusedBlocks();
    void clearStore();

    mutable std::recursive_mutex lock_;
    bool deferBounds_ = false;  // an append is under way: no line is dropped
    Listener *listener_ = nullptr;
    std::deque<Entry> entries_;  // oldest first: the top line is at the back; no regrowth spikes
    // A log line that repeats the top line exactly (the same second, the same event) only counts
    // on in its entry; the entries that stand for more than one line, oldest first, by absolute
    // numbers (entryBase_ and lineBase_ are those of the oldest entry and line).
    struct Run {
        uint64_t entry;
        uint64_t firstLine;
    };
    std::deque<Run> runs_;
    uint64_t entryBase_ = 0;
    uint64_t lineBase_ = 0;
    size_t lines_ = 0;
    std::deque<Peer> peers_;
    uint32_t peerBase_ = 0;  // the number of peers_.front(); Entry::peer counts from it (mod 2^32)
    std::array<uint32_t, kPeerCacheSlots> peerCache_;  // peer numbers by a hash of the text
    uint32_t lastPeer_ = kNoPeer;                      // the peer of the last data line, and its text
    std::string lastPeerText_;
    // A log line's texts seen once, inside the whole line that holds them (size kNotSeen: none).
    std::array<Peer, kPeerCacheSlots> seen_;  // the rest, by the same hash
    Peer timeSeen_;
    uint32_t timeCache_ = kNoPeer;  // the newest time text's number
    LineArena arena_;
    bool ordered_ = true;    // every line came in at the top: the oldest lines hold the oldest blocks
    bool sentHeld_ = false;  // a sent line is held
    size_t maxLines_ = 0;
    size_t maxBytes_ = kUseDefault;
    uint64_t dropped_ = 0;
};
