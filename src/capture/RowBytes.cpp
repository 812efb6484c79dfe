/*
 * Recycles large packet buffers through one process-wide pool with an idle list per size class.
 * Take and Give each work out the class from the byte count, so both must be given the same count.
 * A mutex guards the lists and counters, as buffers are taken and freed on different threads.
 */
#include "capture/RowBytes.h"

#include <array>
#include <bit>
#include <mutex>

namespace {

// Classes 16, 24, 32, 48, ... 256 KiB: a copy wastes less than a third of its buffer.
constexpr size_t kClassCount = 9;

// Needs at least kPooledFrom bytes, which ClassBytes checks first. 20000 rounds up to 32768, index
// 2, but fits in 24576, so it gets index 1.
size_t ClassIndex(size_t bytes)
{
    const size_t power = std::bit_ceil(bytes);
    const size_t index = size_t(std::countr_zero(power) - std::countr_zero(RowBytesPool::kPooledFrom)) * 2;
    // Between 2^(k-1) and 1.5 x 2^(k-1) the smaller class of the pair holds it.
    return bytes <= power / 4 * 3 ? index - 1 : index;
}

size_t SizeOfClass(size_t index)
{
    // The inverse of ClassIndex: index 1 gives 32 KiB, cut to 24 KiB because it is odd.
    const size_t power = RowBytesPool::kPooledFrom << ((index + 1) / 2);
    return index % 2 == 1 ? power / 4 * 3 : power;
}

struct Pool {
    std::mutex lock;
    std::array<std::vector<void *>, kClassCount> idle;
    size_t idleBytes = 0;
    uint64_t reused = 0;
};

Pool &ThePool()
{
    // Never destroyed: rows may be freed by static destructors after this file's have run.
    static Pool *pool = new Pool;
    return *pool;
}

}  // namespace

size_t RowBytesPool::ClassBytes(size_t bytes)
{
    if (bytes < kPooledFrom || bytes > kLargestClass)
        return 0;
    return SizeOfClass(ClassIndex(bytes));
}

void *RowBytesPool::Take(size_t bytes)
{
    const size_t size = ClassBytes(bytes);
    if (size == 0)
        return ::operator new(bytes);
    Pool &pool = ThePool();
    {
        std::lock_guard guard(pool.lock);
        std::vector<void *> &idle = pool.idle[ClassIndex(bytes)];
        if (!idle.empty()) {
            void *buffer = idle.back();
            idle.pop_back();
            pool.idleBytes -= size;
            ++pool.reused;
            return buffer;
        }
    }
    // Allocates the full class size, not `bytes`, so the buffer can later serve any request of its
    // class.
    return ::operator new(size);
}

void RowBytesPool::Give(void *buffer, size_t bytes) noexcept
{
    if (!buffer)
        return;
    const size_t size = ClassBytes(bytes);
    if (size != 0) {
        Pool &pool = ThePool();
        std::lock_guard guard(pool.lock);
        if (pool.idleBytes + size <= kIdleBound) {
            std::vector<void *> &idle = pool.idle[ClassIndex(bytes)];
            // push_back may need memory, and an exception must not leave a noexcept function; the
            // buffer then goes to the heap, with idleBytes still unchanged.
            try {
                idle.push_back(buffer);
                pool.idleBytes += size;
                return;
            } catch (const std::bad_alloc &) {
            }
        }
    }
    ::operator delete(buffer);
}

RowBytesPool::Counts RowBytesPool::Now()
{
    Pool &pool = ThePool();
    std::lock_guard guard(pool.lock);
    return {pool.idleBytes, pool.reused};
}
