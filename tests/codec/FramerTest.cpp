/*
 * Runs Framer over byte streams and compares the messages its sink receives, with their marks,
 * against expected ones. Small builders fill a FrameSettings for one mode. A Recorder owns a
 * Framer, passes it reads, ticks and the end of the stream, and keeps what comes out. The
 * table-driven part repeats a stream under many ways of cutting it into reads. The tests after it
 * hand in times as plain numbers, so nothing waits on a clock, and the last two cover random bytes
 * and settings that must be refused.
 */
#include "codec/Framer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The mark defaults to Complete, so {"AB"} in a table means a complete message. The defaulted ==
// compares bytes and mark together, which lets whole vectors be compared in one expectation.
struct Message {
    std::string bytes;
    FrameMark mark = FrameMark::Complete;
    bool operator==(const Message &) const = default;
};

void PrintTo(const Message &m, std::ostream *os)
{
    *os << '"';
    for (unsigned char c : m.bytes)
        *os << (c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : "\\x" + std::to_string(c));
    *os << "\" mark " << int(m.mark);
}

// Feeds the reads at the given times, then ends the stream; every message handed on, in order.
class Recorder {
public:
    explicit Recorder(FrameSettings settings) : framer(std::move(settings)) {}
    void feed(const std::string &bytes, int64_t at = 0) { framer.Feed(bytes, at, sink()); }
    void tick(int64_t at) { framer.Tick(at, sink()); }
    // Returns the whole record since the start, not just what Finish releases, so an expectation
    // made after earlier ticks lists their messages again.
    std::vector<Message> finish()
    {
        framer.Finish(sink());
        return out;
    }
    // The lambda holds this, so it must not outlive the Recorder. It copies the bytes because a
    // string_view owns nothing and the record is read later.
    FrameSink sink()
    {
        return [this](std::string_view bytes, FrameMark mark) { out.push_back({std::string(bytes), mark}); };
    }

    Framer framer;
    std::vector<Message> out;
};

FrameSettings delimiter(std::string d, bool keep, size_t max = kDefaultMaxFrame)
{
    FrameSettings s;
    s.mode = FrameMode::Delimiter;
    s.delimiter = std::move(d);
    s.keepDelimiter = keep;
    s.maxFrame = max;
    return s;
}

FrameSettings fixed(size_t n)
{
    FrameSettings s;
    s.mode = FrameMode::FixedLength;
    s.fixedLength = n;
    return s;
}

// As the cases below expect, a frame is offset + width + value + adjust bytes long, or value +
// adjust when countsFrame is set. With offset 1, width 1 and adjust 2, a value of 3 gives 1 + 1 +
// 3 + 2 = 7 bytes.
FrameSettings lengthField(size_t offset, int width, ByteOrder order, bool countsFrame, int64_t adjust,
                          size_t max = kDefaultMaxFrame)
{
    FrameSettings s;
    s.mode = FrameMode::LengthField;
    s.lengthOffset = offset;
    s.lengthWidth = width;
    s.lengthOrder = order;
    s.lengthCountsFrame = countsFrame;
    s.lengthAdjust = adjust;
    s.maxFrame = max;
    return s;
}

struct FrameCase {
    const char *name;
    FrameSettings settings;
    std::string stream;
    std::vector<Message> messages;  // what the stream gives, however it is cut into reads
};

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr FrameMark kCut = FrameMark::Cut;
constexpr FrameMark kShort = FrameMark::Incomplete;
constexpr FrameMark kBadLength = FrameMark::BadLength;

// The s suffix keeps the zero bytes, which would end a plain literal. The length at offset 4 is 6,
// so the frame is 4 + 2 + 6 = 12 bytes.
const std::string kModbusRequest = "\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0A"s;
const std::string kModbusException = "\x00\x02\x00\x00\x00\x03\x01\x83\x02"s;

std::vector<FrameCase> frameCases()
{
    // After a cut, framing goes on at the next byte: with a largest frame of 4, ABCDEF and LF give
    // ABCD cut, then EF and LF as a complete frame. A bad length costs one byte in these rows: 02
    // with adjust -5 makes 0 + 1 + 2 - 5 = -2, so 02 goes out alone and 09 is read as the next
    // length. Literals are split after an escape such as \x03 because a hex escape takes in every
    // hex digit that follows, A and B included.
    return {
        {"CrLfKept", delimiter("\r\n", true), "AB\r\nC\r\n\r\nDEF", {{"AB\r\n"}, {"C\r\n"}, {"\r\n"}, {"DEF", kShort}}},
        {"CrLfStripped", delimiter("\r\n", false), "AB\r\nC\r\n\r\nDEF", {{"AB"}, {"C"}, {""}, {"DEF", kShort}}},
        {"DelimiterAfterItsOwnFirstByte", delimiter("\r\n", true), "A\r\r\nB\r\n", {{"A\r\r\n"}, {"B\r\n"}}},
        {"HexEndByte", delimiter("\x7E", false), "\x01\x02\x7E\x7E\x03\x7E", {{"\x01\x02"}, {""}, {"\x03"}}},
        {"DelimiterPastLargestFrameIsCut",
         delimiter("\n", true, 4),
         "ABCDEF\nG\n",
         {{"ABCD", kCut}, {"EF\n"}, {"G\n"}}},
        {"DelimiterEndingAtLargestFrame", delimiter("\n", true, 4), "ABC\nD", {{"ABC\n"}, {"D", kShort}}},
        {"Fixed", fixed(4), "ABCDEFGHIJ", {{"ABCD"}, {"EFGH"}, {"IJ", kShort}}},
        {"ModbusTcpHeader",
         lengthField(4, 2, ByteOrder::Big, false, 0),
         kModbusRequest + kModbusException,
         {{kModbusRequest}, {kModbusException}}},
        {"StartByteLengthAndCrc",
         lengthField(1, 1, ByteOrder::Big, false, 2),
         "\x7E\x03"
         "ABC\xAA\xBB\x7E\x00\xCC\xDD"s,
         {{"\x7E\x03"
           "ABC\xAA\xBB"s},
          {"\x7E\x00\xCC\xDD"s}}},
        {"FourBytesLittleEndianWholeFrame",
         lengthField(0, 4, ByteOrder::Little, true, 0),
         "\x08\x00\x00\x00"
         "ABCD\x05\x00\x00\x00Z"s,
         {{"\x08\x00\x00\x00"
           "ABCD"s},
          {"\x05\x00\x00\x00Z"s}}},
        {"PartialFrameHeldToTheEnd",
         lengthField(0, 2, ByteOrder::Big, false, 0),
         "\x00\x05"
         "AB"s,
         {{"\x00\x05"
           "AB"s,
           kShort}}},
        {"ZeroCountingWholeFrameLies",
         lengthField(0, 1, ByteOrder::Big, true, 0),
         "\x00\x03"
         "AB"s,
         {{"\x00"s, kBadLength},
          {"\x03"
           "AB"}}},
        {"ZeroPayloadIsHeaderOnly", lengthField(0, 1, ByteOrder::Big, false, 0), "\x00\x01Z"s, {{"\x00"s}, {"\x01Z"}}},
        {"NegativeAfterAdjustment",
         lengthField(0, 1, ByteOrder::Big, false, -5),
         "\x02\x09"
         "ABCD"s,
         {{"\x02", kBadLength},
          {"\x09"
           "ABCD"}}},
        {"LengthBeyondLargestFrameIsCut",
         lengthField(0, 1, ByteOrder::Big, false, 0, 8),
         "\x20"
         "ABCDEFG\x01Z"s,
         {{"\x20"
           "ABCDEFG",
           kCut},
          {"\x01Z"}}},
        {"HugeFourByteLength",
         lengthField(0, 4, ByteOrder::Big, true, 0, 6),
         "\xFF\xFF\xFF\xFF"
         "AB\x00\x00\x00\x05Q"s,
         {{"\xFF\xFF\xFF\xFF"
           "AB",
           kCut},
          {"\x00\x00\x00\x05Q"s}}},
    };
}

// The ways a stream arrives: whole, byte by byte, in threes, and cut in two at every place.
std::vector<std::vector<std::string>> cuttings(const std::string &stream)
{
    // A stream of n bytes gives 3 + (n - 1) cuttings, so the five bytes of "ABC\nD" are tried in 7
    // ways.
    std::vector<std::vector<std::string>> all;
    all.push_back({stream});
    std::vector<std::string> bytes, threes;
    for (size_t i = 0; i < stream.size(); ++i)
        bytes.push_back(stream.substr(i, 1));
    for (size_t i = 0; i < stream.size(); i += 3)
        threes.push_back(stream.substr(i, 3));
    all.push_back(bytes);
    all.push_back(threes);
    for (size_t cut = 1; cut < stream.size(); ++cut)
        all.push_back({stream.substr(0, cut), stream.substr(cut)});
    return all;
}

class FramerModes : public testing::TestWithParam<FrameCase> {};

TEST_P(FramerModes, GivesTheSameMessagesHoweverTheStreamIsCut)
{
    const FrameCase &c = GetParam();
    ASSERT_EQ(FrameSettingsError(c.settings), nullptr);
    for (const std::vector<std::string> &reads : cuttings(c.stream)) {
        // A new Recorder for each cutting, since a framer carries held bytes from one read to the
        // next.
        Recorder r(c.settings);
        for (const std::string &read : reads)
            r.feed(read);
        EXPECT_EQ(r.finish(), c.messages) << "reads: " << reads.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Framing, FramerModes, testing::ValuesIn(frameCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Framer, PerReadHandsOnEachReadAsItCame)
{
    // Default settings give one message a read: the CR LF inside a read splits nothing, and an
    // empty read is still a message.
    Recorder r(FrameSettings{});
    r.feed("AB\r\nC");
    r.feed("");
    r.feed("D");
    EXPECT_EQ(r.finish(), (std::vector<Message>{{"AB\r\nC"}, {""}, {"D"}}));
}

// The wait bound and the idle gap, with time handed in: the page's timer ticks, reads arrive.
TEST(Framer, HeldMessageGoesOutWhenItsBoundPasses)
{
    FrameSettings s = delimiter("\r\n", true);
    // The bound runs from the last byte: AB at 0 sets it to 100, and C at 50 moves it to 150. Tick
    // 99 is one short, 120 lies between the old bound and the new one, and 150 reaches it exactly.
    s.waitMs = 100;
    Recorder r(s);
    r.feed("AB", 0);
    EXPECT_EQ(r.framer.Deadline(), 100);
    r.tick(99);
    EXPECT_TRUE(r.out.empty());
    r.feed("C", 50);  // a byte moves the bound on
    r.tick(120);
    EXPECT_TRUE(r.out.empty());
    r.tick(150);
    EXPECT_EQ(r.out, (std::vector<Message>{{"ABC", kShort}}));
    EXPECT_EQ(r.framer.Deadline(), std::nullopt);
    // A read that comes after the bound has passed, before the timer saw it, starts a message of
    // its own.
    r.feed("DE", 200);
    // DE came at 200, so its bound was 300. The read at 400 first releases DE as incomplete, then
    // is framed by itself.
    r.feed("F\r\n", 400);
    EXPECT_EQ(r.finish(), (std::vector<Message>{{"ABC", kShort}, {"DE", kShort}, {"F\r\n"}}));
}

TEST(Framer, NoWaitBoundHoldsUntilTheStreamEnds)
{
    FrameSettings s = fixed(4);
    // Zero means no bound, not an immediate one, so there is no deadline although two bytes are
    // held.
    s.waitMs = 0;
    Recorder r(s);
    r.feed("AB", 0);
    EXPECT_EQ(r.framer.Deadline(), std::nullopt);
    r.tick(1000000);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.finish(), (std::vector<Message>{{"AB", kShort}}));
}

TEST(Framer, IdleGapEndsAMessage)
{
    FrameSettings s;
    s.mode = FrameMode::IdleGap;
    // 02 at 15 moves the end of the gap to 35, so tick 34 holds and tick 35 releases. Messages
    // ended by the gap or by the end of the stream are marked Complete here, unlike a part held in
    // delimiter mode.
    s.gapMs = 20;
    Recorder r(s);
    r.feed("01", 0);
    r.feed("02", 15);
    r.tick(34);
    EXPECT_TRUE(r.out.empty());
    r.tick(35);
    r.feed("03", 100);
    r.feed("04", 125);  // the gap passed between: 03 alone
    r.feed("05", 130);
    EXPECT_EQ(r.finish(), (std::vector<Message>{{"0102"}, {"03"}, {"0405"}}));
}

// Whatever arrives, every byte comes out once, in order, and the framer never holds a largest
// frame's worth: a peer that never sends a delimiter, or sends a length field of noise.
TEST(Framer, LosesNothingAndStaysBoundedOnNoise)
{
    const std::vector<FrameSettings> settings = {
        delimiter("\r\n", true, 1000), fixed(7), lengthField(2, 2, ByteOrder::Little, true, -3, 1000),
        lengthField(0, 4, ByteOrder::Big, false, 0, 1000), delimiter("\x7E\x7E", true, 50)};
    std::mt19937 random(32);
    for (const FrameSettings &s : settings) {
        Framer framer(s);
        std::string in, out;
        const FrameSink sink = [&](std::string_view bytes, FrameMark) {
            EXPECT_LE(bytes.size(), s.maxFrame);
            out += bytes;
        };
        for (int read = 0; read < 400; ++read) {
            std::string chunk(random() % 3000, '\0');
            // One byte in four is drawn from CR, LF and 7E, because evenly random bytes would form
            // a given two-byte delimiter about once in 65536 places.
            for (char &c : chunk)
                c = static_cast<char>(random() % 4 == 0 ? "\r\n\x7E"[random() % 3] : random());
            in += chunk;
            framer.Feed(chunk, read, sink);
            // Strictly less, because a frame that has reached the largest size must have gone out
            // before Feed returns.
            ASSERT_LT(framer.pending(), s.maxFrame);
        }
        framer.Finish(sink);
        EXPECT_EQ(out, in) << "mode " << int(s.mode);
    }
}

TEST(Framer, RefusesSettingsThatCannotFrame)
{
    FrameSettings noDelimiter = delimiter("", true);
    FrameSettings zeroFixed = fixed(0);
    FrameSettings badWidth = lengthField(0, 3, ByteOrder::Big, false, 0);
    // The field covers bytes 10 and 11, so it can never be read inside a largest frame of 8.
    FrameSettings fieldOutside = lengthField(10, 2, ByteOrder::Big, false, 0, 8);
    FrameSettings noGap;
    noGap.mode = FrameMode::IdleGap;
    noGap.gapMs = 0;
    for (const FrameSettings &s : {noDelimiter, zeroFixed, badWidth, fieldOutside, noGap})
        EXPECT_NE(FrameSettingsError(s), nullptr) << "mode " << int(s.mode);
}

}  // namespace
