// The memory the capture helper hands its records over in: a sealed memfd the program creates and
// gives the helper as standard output, mapped by both. The helper writes each pcap record in place
// and publishes it by moving its write position; the program parses the records where they lie
// and moves its read position once it is done with them. A pipe between the two carried about
// 1.6 GB/s here, less than lo brings a burst of large datagrams at, and what it could not take
// was dropped in the kernel's ring; the copy into shared memory runs at memory speed. Wake-ups and
// the end go over a socket pair (the helper's standard input): a byte now and then when records
// were published, and the end of the socket when the helper has ended.
//
// The stream in the ring is the pcap stream the helper writes to a pipe otherwise, file header
// first, so a reader takes it apart with the same checks whatever the split. Neither side trusts
// the other's position beyond a bounds check: each keeps its own position to itself and only
// stores it in the shared page, so a scribbled page can make the stream fail, never make either
// side read or write outside the mapping. The size is sealed, so neither can shrink the memory
// under the other.
//
// Header only, on POSIX and the C++ library alone, so that the helper includes it as it stands.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

inline constexpr uint32_t kCaptureRingMagic = 0x4e565247;  // "NVRG"
inline constexpr uint32_t kCaptureRingVersion = 1;
// The page before the data: the sizes and the two positions.
inline constexpr size_t kCaptureRingHeadBytes = 4096;
// The data the program asks for: with the kernel's 64 MiB ring before it, room for a burst of
// the largest datagrams while the list takes them in.
inline constexpr size_t kCaptureRingBytes = 64u << 20;
// What the helper accepts: a power of two in this range.
inline constexpr size_t kCaptureRingMinBytes = 1u << 20;
inline constexpr size_t kCaptureRingMaxBytes = 1u << 30;

struct CaptureRingHead {
    uint32_t magic;
    uint32_t version;
    uint64_t dataBytes;
    alignas(64) std::atomic<uint64_t> written;  // bytes the helper has published, in all
    alignas(64) std::atomic<uint64_t> taken;    // bytes the program is done with, in all
};
static_assert(sizeof(CaptureRingHead) <= kCaptureRingHeadBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the positions are shared between processes");

// A ring mapped into this process. The data is mapped twice in a row, so that the bytes from any
// position onwards, up to the ring's size, lie in one piece: a record that wraps round the end is
// written and parsed as if it did not.
class CaptureRing {
public:
    CaptureRing() = default;
    CaptureRing(const CaptureRing &) = delete;
    CaptureRing &operator=(const CaptureRing &) = delete;
    ~CaptureRing() { Unmap(); }

    // The program's side: a new sealed memfd of `dataBytes` (a power of two), mapped and
    // initialised. -1 with errno on a failure.
    int Create(size_t dataBytes)
    {
        const int fd = ::memfd_create("norvale-capture-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return -1;
        if (::ftruncate(fd, off_t(kCaptureRingHeadBytes + dataBytes)) != 0 ||
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 || !Map(fd, dataBytes)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        head_->magic = kCaptureRingMagic;
        head_->version = kCaptureRingVersion;
        head_->dataBytes = dataBytes;
        return fd;
    }

    // The helper's side: maps the ring on `fd` after checking that it is one (a memfd whose
    // size is sealed, of a size the helper takes, with the program's head). "" or why not.
    std::string Open(int fd)
    {
        const int seals = ::fcntl(fd, F_GET_SEALS);
        if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW))
            return "standard output is not a sealed shared ring";
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size < off_t(kCaptureRingHeadBytes))
            return "the shared ring has no head";
        const size_t dataBytes = size_t(st.st_size) - kCaptureRingHeadBytes;
        if (dataBytes < kCaptureRingMinBytes || dataBytes > kCaptureRingMaxBytes || (dataBytes & (dataBytes - 1)))
            return "the shared ring's size is not a power of two from 1 MiB to 1 GiB";
        if (!Map(fd, dataBytes))
            return "the shared ring cannot be mapped";
        if (head_->magic != kCaptureRingMagic || head_->version != kCaptureRingVersion || head_->dataBytes != dataBytes)
            return "the shared ring's head is not one this helper knows";
        return {};
    }

    size_t size() const { return bytes_; }
    bool mapped() const { return head_ != nullptr; }

    // The writer: how many bytes it may write at Space() now. False when the reader's position
    // is impossible (ahead of what was written, or a whole ring behind).
    bool Room(size_t &room) const
    {
        const uint64_t taken = head_->taken.load(std::memory_order_acquire);
        if (taken > written_ || written_ - taken > bytes_)
            return false;
        room = bytes_ - size_t(written_ - taken);
        return true;
    }
    uint8_t *Space() { return at(written_); }
    void Publish(size_t n)
    {
        written_ += n;
        head_->written.store(written_, std::memory_order_release);
    }

    // The reader: how many published bytes lie at Data() now. False when the writer's position
    // is impossible (behind what was read, or more than a ring ahead).
    bool Available(size_t &available) const
    {
        const uint64_t written = head_->written.load(std::memory_order_acquire);
        if (written < taken_ || written - taken_ > bytes_)
            return false;
        available = size_t(written - taken_);
        return true;
    }
    const uint8_t *Data() const { return at(taken_); }
    void Release(size_t n)
    {
        taken_ += n;
        head_->taken.store(taken_, std::memory_order_release);
    }

private:
    uint8_t *at(uint64_t position) const { return data_ + (position & (bytes_ - 1)); }

    bool Map(int fd, size_t dataBytes)
    {
        void *head = ::mmap(nullptr, kCaptureRingHeadBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (head == MAP_FAILED)
            return false;
        // The address room for both copies first, then the data twice into it.
        void *room = ::mmap(nullptr, 2 * dataBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (room == MAP_FAILED) {
            ::munmap(head, kCaptureRingHeadBytes);
            return false;
        }
        auto *base = static_cast<uint8_t *>(room);
        for (uint8_t *copy : {base, base + dataBytes}) {
            // Its pages are there from the start: a burst that faulted each page in as it went
            // lost a sixth of itself to that in the kernel's ring.
            if (::mmap(copy, dataBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd,
                       off_t(kCaptureRingHeadBytes)) == MAP_FAILED) {
                const int error = errno;
                ::munmap(room, 2 * dataBytes);
                ::munmap(head, kCaptureRingHeadBytes);
                errno = error;
                return false;
            }
        }
        head_ = static_cast<CaptureRingHead *>(head);
        data_ = base;
        bytes_ = dataBytes;
        return true;
    }

    void Unmap()
    {
        if (!head_)
            return;
        ::munmap(data_, 2 * bytes_);
        ::munmap(head_, kCaptureRingHeadBytes);
        head_ = nullptr;
    }

    CaptureRingHead *head_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
    uint64_t written_ = 0;  // the writer's own position
    uint64_t taken_ = 0;    // the reader's own position
};
