// The ring the capture helper hands its records over in: records that wrap round its end read
// back whole and in order, and a position the other side could not have written is refused by
// each side before it is used.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "capture/CaptureRing.h"

namespace {

constexpr size_t kBytes = kCaptureRingMinBytes;

// Both sides in one process: the program's ring and the helper's mapping of the same memfd.
struct Pair {
    CaptureRing reader, writer;
    int fd = reader.Create(kBytes);
    std::string opened = fd >= 0 ? writer.Open(fd) : "not created";
    ~Pair() { ::close(fd); }
};

TEST(CaptureRing, RecordsAcrossTheEndLieInOnePiece)
{
    Pair p;
    ASSERT_GE(p.fd, 0) << std::strerror(errno);
    ASSERT_EQ(p.opened, "");
    // Odd sizes, so that the records end at every kind of offset and many wrap round the end;
    // the reader lags behind by a few records, as a busy list does.
    uint64_t writtenRecords = 0, readRecords = 0;
    auto sizeOf = [](uint64_t i) { return size_t(1 + (i * 7919) % 70001); };
    auto fill = [](uint64_t i, size_t at) { return uint8_t(i * 31 + at); };
    size_t total = 0;
    while (total < 5 * kBytes) {
        for (int burst = 0; burst < 5; ++burst) {
            const size_t n = sizeOf(writtenRecords);
            size_t room = 0;
            ASSERT_TRUE(p.writer.Room(room));
            if (room < n)
                break;
            uint8_t *at = p.writer.Space();
            for (size_t b = 0; b < n; ++b)
                at[b] = fill(writtenRecords, b);
            p.writer.Publish(n);
            ++writtenRecords;
            total += n;
        }
        for (int take = 0; take < 3 && readRecords < writtenRecords; ++take) {
            const size_t n = sizeOf(readRecords);
            size_t have = 0;
            ASSERT_TRUE(p.reader.Available(have));
            ASSERT_GE(have, n);
            const uint8_t *at = p.reader.Data();
            for (size_t b = 0; b < n; ++b)
                ASSERT_EQ(at[b], fill(readRecords, b)) << "record " << readRecords << " byte " << b;
            p.reader.Release(n);
            ++readRecords;
        }
    }
    EXPECT_GT(writtenRecords, 100u);
}

struct PositionCase {
    const char *name;
    uint64_t written, taken;  // as scribbled into the shared page, after 1000 bytes went through
    bool readerRefuses, writerRefuses;
};

void PrintTo(const PositionCase &c, std::ostream *os)
{
    *os << c.name;
}

class RingPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(RingPositions, ImpossibleOnesAreRefused)
{
    const PositionCase &c = GetParam();
    Pair p;
    ASSERT_EQ(p.opened, "");
    p.writer.Publish(1000);
    p.reader.Release(1000);
    // A third mapping of the head scribbles the positions, as a faulty peer would.
    void *page = ::mmap(nullptr, kCaptureRingHeadBytes, PROT_READ | PROT_WRITE, MAP_SHARED, p.fd, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto *head = static_cast<CaptureRingHead *>(page);
    head->written.store(c.written);
    head->taken.store(c.taken);
    size_t n = 0;
    EXPECT_EQ(!p.reader.Available(n), c.readerRefuses);
    EXPECT_EQ(!p.writer.Room(n), c.writerRefuses);
    ::munmap(page, kCaptureRingHeadBytes);
}

INSTANTIATE_TEST_SUITE_P(Table, RingPositions,
                         testing::Values(PositionCase{"AsTheyAre", 1000, 1000, false, false},
                                         PositionCase{"WriterAWholeRingAhead", 1000 + kBytes, 1000, false, false},
                                         PositionCase{"WriterMoreThanARingAhead", 1001 + kBytes, 1000, true, false},
                                         PositionCase{"WriterBehindTheReader", 999, 1000, true, false},
                                         PositionCase{"ReaderAheadOfTheWriter", 1000, 1001, false, true},
                                         PositionCase{"ReaderBehindWithinARing", 1000, 0, false, false},
                                         PositionCase{"ReaderBeforeTheStart", 1000, uint64_t(1000) - kBytes - 1, false,
                                                      true},
                                         PositionCase{"WriterBeforeTheStart", ~uint64_t(0), 1000, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
