// The text of a data line drawn in one pass (AppendDisplayText) against the two steps it stands
// for: the bytes decoded, then the display form. The two must agree byte for byte in every code
// page, for broken and cut sequences, marks on either side of an eight-byte boundary, and for
// random buffers. The same for the text and hex of a JSON line against a byte-by-byte writer.
#include "cli/CliOutput.h"
#include "cli/DisplayText.h"

#include <ostream>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// What a data line showed before the one-pass drawing: a text of ASCII bytes only as it is (in
// any code page), anything else through iconv; then the display form over the UTF-8.
std::string TwoSteps(const TextCodec &codec, std::string_view bytes)
{
    bool ascii = true;
    for (unsigned char c : bytes)
        ascii = ascii && c < 0x80;
    std::string out;
    AppendDisplayForm(out, ascii ? std::string(bytes) : codec.decodeThroughIconv(bytes));
    return out;
}

std::string OnePass(const TextCodec &codec, std::string_view bytes)
{
    std::string out = "peer ";  // appended after what the line already holds
    AppendDisplayText(out, codec, bytes);
    return out.substr(5);
}

std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
        hex += ' ';
    }
    return hex;
}

const char *const kCodePages[] = {"GBK",    "GB18030", "CP936",      "BIG5",    "SHIFT_JIS",
                                  "EUC-KR", "UTF-8",   "ISO-8859-1", "UTF-16LE"};

// 0x00 to 0xFF in order: each byte value once, inside blocks of sixteen and eight.
const std::string kEveryByteValue = [] {
    std::string bytes;
    for (int c = 0; c < 0x100; ++c)
        bytes += char(c);
    return bytes;
}();

struct HardInput {
    const char *name;
    std::string_view bytes;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const HardInput &row, std::ostream *os)
{
    *os << row.name;
}

const HardInput kHardInputs[] = {
    {"Empty", ""},
    {"OneAsciiByte", "a"},
    {"EightPrintable", "abcdefgh"},
    {"NinePrintable", "abcdefghi"},
    {"CrLfAtTheEnd", "GET / HTTP/1.1\r\n"},
    {"LoneCrAtTheEnd", "abc\r"},
    {"CrLfAcrossAnEightByteBoundary", "1234567\r\nabcdefgh"},
    {"CrAtTheLastOfEightLfAfter", "abcdefg\r\n"},
    {"LfCr", "\n\rx"},
    {"CrCrLf", "\r\r\n"},
    {"CrThenGbkLead", "\r\xD6\xD0"},
    {"TabDelAndNul", "\t\x7F\x00z"},
    {"DelAmongEightPrintable", "abc\x7F"
                               "defghijk"},
    {"NulAmongEightPrintable", {"abcd\0efghijk", 12}},
    {"UnitSeparatorAmongEightPrintable", "abcdefg\x1Fhij"},
    {"HighByteAmongEightPrintable", "abcde\xA1"
                                    "fghij"},
    {"EveryControlByte",
     {"\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F",
      33}},
    {"GbkText", "\xD6\xD0\xCE\xC4 ok"},
    {"ReadEndingInALeadByte", "abc\xD6"},
    {"ReadStartingWithATrailByte", "\xD0"
                                   "def"},
    {"LeadThenAscii", "\xD6"
                      "a"},
    {"LeadThenLineBreak", "\xD6\n"},
    {"LeadThenCrLf", "\xD6\r\n"},
    {"Bytes80AndFF", "\x80\x80\xFF\xFF\x80"},
    {"OddRunOfLeads", "\x81\x81\x81"},
    {"SeventeenLeadsAcrossBlocks", "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0"},
    {"PairAcrossAnEightByteBoundary", "abcdefg\xD6\xD0xyz"},
    {"PairAfterEightPrintable", "abcdefgh\xD6\xD0"},
    {"Gb18030FourBytes", "\x81\x30\x81\x30"},
    {"Utf8Bytes", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"Utf8Cut", "x\xE4\xB8"},
    {"Utf8Overlong", "\xC0\xAF"},
    {"Utf8Surrogate", "\xED\xA0\x80"},
    {"Utf8AboveTheLastPlane", "\xF4\x90\x80\x80"},
    {"ShiftJisKanaAndPair", "\xB1\x82\xA0"},
    {"Big5Pair", "\xA4\xA4"},
    {"ReplacementCharacterBytes", "\xEF\xBF\xBD"},
    {"PrintableRunThenBreakInTheSameEight", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
    {"EveryByteValue", kEveryByteValue},
};

class DisplayTextHard : public ::testing::TestWithParam<std::tuple<const char *, HardInput>> {};

TEST_P(DisplayTextHard, OnePassGivesWhatTheTwoStepsGive)
{
    const auto &[codePage, input] = GetParam();
    const TextCodec codec(codePage);
    ASSERT_TRUE(codec.isValid()) << codePage;
    EXPECT_EQ(OnePass(codec, input.bytes), TwoSteps(codec, input.bytes)) << Hex(input.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayTextHard,
                         ::testing::Combine(::testing::ValuesIn(kCodePages), ::testing::ValuesIn(kHardInputs)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name + "_" + std::get<1>(info.param).name;
                         });

// Buffers of up to 300 bytes made of the pieces received text is made of: runs of printable
// ASCII, line breaks, other control bytes, valid GBK pairs, lone or doubled lead bytes and raw
// random bytes, in random order.
std::string RandomBuffer(std::mt19937 &random)
{
    std::string bytes;
    const size_t size = random() % 301;
    while (bytes.size() < size) {
        switch (random() % 7) {
        case 0:
            for (size_t n = random() % 24; n > 0; --n)
                bytes += char(0x20 + random() % 0x5F);
            break;
        case 1: bytes += (random() % 2 ? "\r\n" : random() % 2 ? "\r" : "\n"); break;
        case 2: bytes += char(random() % 2 ? random() % 0x20 : 0x7F); break;
        case 3:
            bytes += char(0xB0 + random() % 0x48);
            bytes += char(0xA1 + random() % 0x5E);
            break;
        case 4: bytes += std::string(1 + random() % 3, char(0x81 + random() % 0x7E)); break;
        default:
            for (size_t n = 1 + random() % 16; n > 0; --n)
                bytes += char(random() & 0xFF);
        }
    }
    bytes.resize(size);
    return bytes;
}

class DisplayTextRandom : public ::testing::TestWithParam<std::tuple<const char *, int>> {};

TEST_P(DisplayTextRandom, OnePassGivesWhatTheTwoStepsGive)
{
    const auto &[codePage, buffers] = GetParam();
    const TextCodec codec(codePage);
    ASSERT_TRUE(codec.isValid());
    std::mt19937 random(2212);
    for (int round = 0; round < buffers; ++round) {
        const std::string bytes = RandomBuffer(random);
        ASSERT_EQ(OnePass(codec, bytes), TwoSteps(codec, bytes)) << "buffer " << round << ": " << Hex(bytes);
        // The decode of the JSON lines, taken on its own.
        if (codec.gbkTable()) {
            ASSERT_EQ(codec.decode(bytes), codec.decodeThroughIconv(bytes)) << "buffer " << round << ": " << Hex(bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, DisplayTextRandom,
                         ::testing::Values(std::make_tuple("GBK", 20000), std::make_tuple("GB18030", 2000),
                                           std::make_tuple("BIG5", 2000), std::make_tuple("UTF-8", 2000)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The inside of a JSON string, one byte after the other: what AppendJsonString gave before it
// took runs eight bytes at a time.
std::string JsonByteByByte(std::string_view utf8)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

// Long buffers of the same pieces, so that characters, line breaks and runs fall across the
// boundaries of the blocks the walk takes: the text line and the JSON text in one pass, each
// against its two steps, in GBK (the code page that has the one-pass walk) and in one without.
TEST(DisplayTextLong, TextAndJsonTextInOnePassGiveWhatTheTwoStepsGive)
{
    std::mt19937 random(2215);
    for (const char *codePage : {"GBK", "BIG5"}) {
        const TextCodec codec(codePage);
        ASSERT_TRUE(codec.isValid());
        for (int round = 0; round < 3000; ++round) {
            std::string bytes;
            for (size_t pieces = 1 + random() % 8; pieces > 0; --pieces)
                bytes += RandomBuffer(random);
            ASSERT_EQ(OnePass(codec, bytes), TwoSteps(codec, bytes)) << codePage << " buffer " << round;
            std::string json = "x", scratch;
            AppendJsonText(json, scratch, codec, bytes);
            ASSERT_EQ(json, "x" + JsonByteByByte(codec.decodeThroughIconv(bytes)))
                << codePage << " buffer " << round << ": " << Hex(bytes);
        }
    }
}

std::string HexByteByByte(std::string_view bytes)
{
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        out += pair;
    }
    return out;
}

// Every byte value on its own and inside runs of eight, then random buffers of the same pieces as
// above plus quotes and backslashes: the JSON text and the hex digits of a JSON line.
TEST(JsonText, EscapesAndHexDigitsAsOneByteAfterTheOther)
{
    std::vector<std::string> inputs;
    for (int c = 0; c < 0x100; ++c) {
        inputs.push_back(std::string(1, char(c)));
        inputs.push_back("abcdefg" + std::string(1, char(c)) + "hijklmnop");
    }
    inputs.push_back("\xE4\xB8\xAD\xE6\x96\x87 \"quoted\" and back\\slash\\es");
    // Each byte value at the first and last place of a block of sixteen and of eight, and all of
    // them in one buffer both ways round.
    for (int c = 0; c < 0x100; ++c)
        for (size_t at : {0, 7, 8, 15, 16, 31, 39}) {
            std::string bytes(40, 'x');
            bytes[at] = char(c);
            inputs.push_back(bytes);
        }
    inputs.push_back(kEveryByteValue);
    inputs.push_back(std::string(kEveryByteValue.rbegin(), kEveryByteValue.rend()));
    std::mt19937 random(2213);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = RandomBuffer(random);
        for (char &c : bytes)
            if (random() % 16 == 0)
                c = random() % 2 ? '"' : '\\';
        inputs.push_back(bytes);
    }
    for (const std::string &bytes : inputs) {
        std::string json = "{\"text\":\"", hex = "\"hex\":\"";
        AppendJsonString(json, bytes);
        AppendHexDigits(hex, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        ASSERT_EQ(json, "{\"text\":\"" + JsonByteByByte(bytes)) << Hex(bytes);
        ASSERT_EQ(hex, "\"hex\":\"" + HexByteByByte(bytes)) << Hex(bytes);
    }
}

// What Printer wrote for each data line, one line per read (the lines of a case fit in a pipe).
std::vector<std::string> PrintedLines(const CommonOptions &options, const std::vector<std::string> &reads)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    {
        LineOutput out(fds[1]);
        EventClock clock;
        Printer printer(out, options, clock);
        for (const std::string &read : reads)
            printer.Data("127.0.0.1:5", reinterpret_cast<const uint8_t *>(read.data()), read.size());
    }
    ::close(fds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    ::close(fds[0]);
    std::vector<std::string> lines;
    for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

struct LineCase {
    const char *name;
    std::vector<std::string> reads;
};

void PrintTo(const LineCase &row, std::ostream *os)
{
    *os << row.name;
}

// A 1536-byte read (the server's read size) of the flood a user's device sends: text lines
// with their breaks, then random bytes.
std::string MixedRead()
{
    std::string bytes;
    while (bytes.size() < 768)
        bytes += "GET /status HTTP/1.1 counter=" + std::to_string(bytes.size()) + " \"q\" \\ value\r\n";
    bytes.resize(768);
    std::mt19937 random(2214);
    while (bytes.size() < 1536)
        bytes += char(random() & 0xFF);
    return bytes;
}

const LineCase kLineCases[] = {
    {"EveryByteValue", {kEveryByteValue}},
    {"GbkPairSplitAcrossReads",
     {"ab\xD6", "\xD0\xCE\xC4"
                "cd"}},
    {"InvalidGbk", {"\x80\xFF\x81\x7F\xFE", "\xA1"}},
    {"NulBytes", {std::string("a\0b\0\0", 5)}},
    {"LineBreaks", {"\r\n", "\r", "\n\r", "a\r\r\nb\n"}},
    {"QuotesBackslashesAndControls", {"\"\\\"\\/\x01\x1F\x7F\t\b\f"}},
    {"FullReads", {MixedRead(), MixedRead().substr(7)}},
};

class DataLineBytes : public ::testing::TestWithParam<LineCase> {};

// Each whole line, against the references above composed byte by byte: the peer, then the
// display text, the hex pairs with their blanks, or the JSON fields from "bytes" on.
TEST_P(DataLineBytes, EachModeWritesTheSameBytesAsTheByteByByteForms)
{
    const std::vector<std::string> &reads = GetParam().reads;
    const TextCodec codec("GBK");
    ASSERT_TRUE(codec.isValid());
    CommonOptions options;
    options.codePage = "GBK";
    const std::vector<std::string> text = PrintedLines(options, reads);
    options.hex = true;
    const std::vector<std::string> hex = PrintedLines(options, reads);
    options.hex = false;
    options.json = true;
    const std::vector<std::string> json = PrintedLines(options, reads);
    ASSERT_EQ(text.size(), reads.size());
    ASSERT_EQ(hex.size(), reads.size());
    ASSERT_EQ(json.size(), reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        const std::string &read = reads[i];
        EXPECT_EQ(text[i], "127.0.0.1:5 " + TwoSteps(codec, read)) << Hex(read);
        EXPECT_EQ(hex[i], "127.0.0.1:5 " + Hex(read));
        const std::string fields = ",\"bytes\":" + std::to_string(read.size()) + ",\"hex\":\"" + HexByteByByte(read) +
                                   "\",\"text\":\"" + JsonByteByByte(codec.decodeThroughIconv(read)) + "\"}";
        ASSERT_GE(json[i].size(), fields.size());
        EXPECT_EQ(json[i].substr(json[i].size() - fields.size()), fields) << Hex(read);
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, DataLineBytes, ::testing::ValuesIn(kLineCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A data line in JSON carries the text of its own bytes only, line after line.
TEST(DisplayTextJson, EachLineCarriesTheTextOfItsOwnBytes)
{
    CommonOptions options;
    options.json = true;
    const std::vector<std::string> lines = PrintedLines(options, {"\xD6\xD0\xCE\xC4\r\n", "ab"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"text\":\"中文\\r\\n\"}"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"text\":\"ab\"}"), std::string::npos) << lines[1];
}

}  // namespace
