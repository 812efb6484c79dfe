// The bytes of listed packets. A flood of large packets makes and frees their copies at the rate
// of the wire: one thread makes them, another frees them as they leave the list. Fresh heap
// memory for each copy is faulted in page by page (and the allocator hands whole freed heaps back
// to the kernel however it is tuned), so under a burst of 64 KiB datagrams the capture thread
// spent a sixth of its time in page faults and fell behind its ring. Large copies therefore take
// their buffers from a pool that keeps freed ones, already faulted in, for the next packets.
// Small copies come from the heap as before: its own free lists serve them well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

class RowBytesPool {
public:
    // Copies from this size on are pooled.
    static constexpr size_t kPooledFrom = 16 << 10;
    // Buffers are kept in classes of 2^k and 1.5 x 2^k bytes up to this size (the largest IP
    // packet fits); larger ones come from the heap.
    static constexpr size_t kLargestClass = 256 << 10;
    // At most this many bytes of idle buffers are kept; past it freed buffers go back to the heap.
    static constexpr size_t kIdleBound = 64 << 20;

    // A buffer of at least `bytes` (rounded up to its class), the heap's when none is idle.
    static void *Take(size_t bytes);
    // Gives back a buffer that Take handed out for the same `bytes`.
    static void Give(void *buffer, size_t bytes) noexcept;

    // What the pool holds now and has handed out over its life (for tests and benches).
    struct Counts {
        size_t idleBytes = 0;
        uint64_t reused = 0;  // Takes served by an idle buffer
    };
    static Counts Now();
    // The buffer size Take gives for `bytes`: 0 when the copy is not pooled.
    static size_t ClassBytes(size_t bytes);
};

// An allocator for the bytes of one listed packet: drop-in for std::allocator<uint8_t>.
struct RowBytesAllocator {
    using value_type = uint8_t;
    template <class U>
    struct rebind {
        static_assert(sizeof(U) == 1, "row bytes only");
        using other = RowBytesAllocator;
    };
    RowBytesAllocator() = default;
    uint8_t *allocate(size_t n) { return static_cast<uint8_t *>(RowBytesPool::Take(n)); }
    void deallocate(uint8_t *p, size_t n) noexcept { RowBytesPool::Give(p, n); }
    friend bool operator==(const RowBytesAllocator &, const RowBytesAllocator &) { return true; }
};

using RowBytes = std::vector<uint8_t, RowBytesAllocator>;
