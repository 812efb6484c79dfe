// Blocks faulted in ahead by the filler thread: handed over resident, zeroed and writable, the
// next one asked for at once; a holder that lets go keeps no memory, not even of a block that was
// still on its way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/Sanitizers.h"
#include "ui/PrefaultedBlock.h"

// ThreadSanitizer keeps shadow memory beside every page the program touches and allocates from
// an allocator of its own, so a process's resident figure no longer tells what a holder keeps.
constexpr bool kResidentFiguresHold = !kUnderThreadSanitizer;

namespace {

constexpr size_t kBlock = size_t(16) << 20;

bool waitReady(const PrefaultedBlock &spare)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!spare.ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return spare.ready();
}

long anonymousResidentKiB()
{
    long kib = -1;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

bool allResident(char *bytes, size_t size)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((size + page - 1) / page);
    if (::mincore(bytes, size, pages.data()) != 0)
        return false;
    for (unsigned char p : pages)
        if (!(p & 1))
            return false;
    return true;
}

TEST(PrefaultedBlock, HandsOverBlocksAlreadyFaultedIn)
{
    PrefaultedBlock spare(kBlock);
    EXPECT_FALSE(spare.ready());
    if (char *early = spare.take())  // asks for the first one
        ::munmap(early, kBlock);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(waitReady(spare)) << round;
        char *bytes = spare.take();
        ASSERT_NE(bytes, nullptr) << round;
        EXPECT_TRUE(allResident(bytes, kBlock)) << round;
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[kBlock - 1], 0);
        std::memset(bytes, 'x', kBlock);
        EXPECT_EQ(bytes[kBlock / 2], 'x');
        ::munmap(bytes, kBlock);
    }
}

TEST(PrefaultedBlock, ALetGoHolderKeepsNoMemory)
{
    if (!kResidentFiguresHold)
        GTEST_SKIP() << "resident memory is not the program's own under ThreadSanitizer (its shadow memory)";
    const long before = anonymousResidentKiB();
    ASSERT_GE(before, 0);
    {
        PrefaultedBlock spare(kBlock);
        spare.take();
        ASSERT_TRUE(waitReady(spare));
        EXPECT_GE(anonymousResidentKiB() - before, long(kBlock >> 10) * 9 / 10);
        spare.drop();  // the ready one
        EXPECT_FALSE(spare.ready());
        EXPECT_LT(anonymousResidentKiB() - before, long(kBlock >> 10) / 10);

        spare.take();
        spare.drop();  // the one still on its way
    }
    // The filler serves requests in turn: once a later one is ready, the forgotten one has come
    // and gone.
    PrefaultedBlock later(kBlock);
    later.take();
    ASSERT_TRUE(waitReady(later));
    const long held = anonymousResidentKiB() - before;
    EXPECT_GE(held, long(kBlock >> 10) * 9 / 10);
    EXPECT_LT(held, long(kBlock >> 10) * 3 / 2);
}

}  // namespace
