// A block of anonymous memory that a thread of its own maps and faults in ahead of need, so that
// the thread filling a store does not stop for the page faults of every fresh block (under a
// flood, zeroing and mapping the pages cost about as much as reading the bytes). One block is
// kept ready at a time; take() hands it over and asks for the next.
#pragma once

#include <cstddef>
#include <memory>

class PrefaultedBlock {
public:
    explicit PrefaultedBlock(size_t size) : size_(size) {}
    PrefaultedBlock(const PrefaultedBlock &) = delete;
    PrefaultedBlock &operator=(const PrefaultedBlock &) = delete;
    ~PrefaultedBlock() { drop(); }

    size_t size() const { return size_; }
    // A mapped and faulted-in block of size() bytes, now the caller's (munmap it), or nullptr
    // when none is ready yet. Either way the next one is asked for. Never waits for the filler.
    char *take();
    // Gives back the ready block, if any, and forgets the one on its way (it is unmapped when it
    // comes): an emptied store keeps no memory.
    void drop();
    // Whether a block is ready now (for tests).
    bool ready() const;

    struct Slot;  // what the filler thread and the holder share

private:
    size_t size_;
    std::shared_ptr<Slot> slot_;
};

// Maps `size` bytes of anonymous memory and faults them in with one call; nullptr when the
// system has no memory for them.
char *MapFaultedIn(size_t size);
