// A pcap stream taken apart as it arrives: any split gives the same records (inside the file
// header, a record header or a packet), both byte orders and both time resolutions, and streams
// that cannot be pcap or carry an impossible record fail with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "capture/PcapStreamParser.h"
#include "res/CaptureHelperStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &out, uint32_t v, bool big)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

struct Recorded {
    uint32_t seconds, fraction;
    Bytes bytes;
};

Bytes Stream(const std::vector<Recorded> &records, bool big, bool nano)
{
    Bytes out;
    Put32(out, nano ? 0xa1b23c4d : 0xa1b2c3d4, big);
    out.insert(out.end(),
               big ? std::initializer_list<uint8_t>{0, 2, 0, 4} : std::initializer_list<uint8_t>{2, 0, 4, 0});
    Put32(out, 0, big);
    Put32(out, 0, big);
    Put32(out, 65535, big);
    Put32(out, 1, big);
    for (const Recorded &r : records) {
        Put32(out, r.seconds, big);
        Put32(out, r.fraction, big);
        Put32(out, uint32_t(r.bytes.size()), big);
        Put32(out, uint32_t(r.bytes.size()) + 4, big);
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

std::vector<Recorded> Sample()
{
    std::vector<Recorded> records;
    for (uint32_t i = 0; i < 40; ++i) {
        Bytes bytes(size_t((i * 977) % 1600), 0);
        for (size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = uint8_t(b * 31 + i);
        records.push_back({1700000000 + i, i * 12345 % 1000000, bytes});
    }
    return records;
}

// What a reader holds of a stream: the bytes that have arrived, taken from the front as whole
// records, as the capture helper's reader does with its shared ring.
struct Arrived {
    PcapStreamParser parser;
    Bytes bytes;
    size_t begin = 0;

    void Add(const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    bool Next(PcapRecord &record)
    {
        if (!parser.headerSeen())
            begin += parser.TakeHeader(bytes.data() + begin, bytes.size() - begin);
        size_t used = 0;
        if (!parser.Next(bytes.data() + begin, bytes.size() - begin, record, used))
            return false;
        begin += used;
        return true;
    }
    bool partial() const { return begin < bytes.size(); }
};

struct SplitCase {
    const char *name;
    size_t piece;  // bytes handed over at a time; 0: all at once
    bool big, nano;
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class StreamSplits : public testing::TestWithParam<SplitCase> {};

TEST_P(StreamSplits, GiveTheSameRecords)
{
    const SplitCase &c = GetParam();
    const std::vector<Recorded> sent = Sample();
    const Bytes stream = Stream(sent, c.big, c.nano);
    Arrived in;
    std::vector<Recorded> got;
    const size_t piece = c.piece ? c.piece : stream.size();
    for (size_t at = 0; at < stream.size(); at += piece) {
        in.Add(stream.data() + at, std::min(piece, stream.size() - at));
        for (PcapRecord r; in.Next(r);)
            got.push_back(
                {uint32_t(r.stamp.tv_sec), uint32_t(r.stamp.tv_usec), Bytes(r.bytes, r.bytes + r.capturedLength)});
        ASSERT_FALSE(in.parser.failed()) << in.parser.error();
    }
    EXPECT_EQ(in.parser.linkType(), 1);
    EXPECT_FALSE(in.partial());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].seconds, sent[i].seconds);
        EXPECT_EQ(got[i].fraction, c.nano ? sent[i].fraction / 1000 : sent[i].fraction);
        EXPECT_EQ(got[i].bytes, sent[i].bytes) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamSplits,
                         testing::Values(SplitCase{"ByteByByte", 1, false, false}, SplitCase{"Threes", 3, false, false},
                                         SplitCase{"Sevens", 7, true, false}, SplitCase{"Seventeens", 17, false, true},
                                         SplitCase{"OddPages", 4093, true, true}, SplitCase{"Whole", 0, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StreamParser, IsCutOnlyWhenBytesOfARecordWait)
{
    const Bytes stream = Stream(Sample(), false, false);
    Arrived in;
    // The first record is empty; of the second, its header and three bytes are there.
    in.Add(stream.data(), 24 + 16 + 16 + 3);
    PcapRecord r;
    EXPECT_TRUE(in.Next(r));
    EXPECT_FALSE(in.parser.RecordReady(in.bytes.data() + in.begin, in.bytes.size() - in.begin));
    EXPECT_FALSE(in.Next(r));
    EXPECT_FALSE(in.parser.failed());
    EXPECT_TRUE(in.partial());
}

struct BadCase {
    const char *name;
    size_t at;  // the byte changed
    uint8_t value;
    const char *error;
};

void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadStreams : public testing::TestWithParam<BadCase> {};

TEST_P(BadStreams, FailWithAReason)
{
    const BadCase &c = GetParam();
    Bytes stream = Stream(Sample(), false, false);
    stream[c.at] = c.value;
    Arrived in;
    in.Add(stream.data(), stream.size());
    size_t records = 0;
    for (PcapRecord r; in.Next(r);)
        ++records;
    EXPECT_TRUE(in.parser.failed());
    EXPECT_EQ(in.parser.error(), c.error);
    EXPECT_EQ(records, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadStreams,
                         testing::Values(BadCase{"NotAMagic", 0, 'H', str::kHelperStreamNotStarted},
                                         BadCase{"OtherMajorVersion", 4, 3, str::kHelperStreamNotStarted},
                                         BadCase{"RecordTooLong", 24 + 8 + 3, 0x7f, str::kHelperStreamInvalid},
                                         BadCase{"MicrosecondsPastASecond", 24 + 4 + 3, 0x10,
                                                 str::kHelperStreamInvalid}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
