/*
 * Checks the two directions between a row of text and payload bytes: EncodePayload turns a row
 * into bytes or an error, and FormatPayload turns bytes into display text. Both take a flag that
 * selects hex or plain text. Tables of named cases drive most checks, and the last test joins the
 * directions by encoding formatted text back to the bytes it came from.
 */
#include "codec/PayloadCodec.h"

#include "res/Strings.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>
#include <ostream>

namespace {

using namespace std::string_literals;

std::string repeated(const std::string &unit, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

// ---- EncodePayload --------------------------------------------------------------------------

struct EncodeCase {
    const char *name;
    std::string row;  // code-page bytes, as the caller hands them over
    bool hex;
    PayloadError error;
    std::string bytes;  // expected payload when error is None
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const EncodeCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<EncodeCase> encodeCases()
{
    // 127 pairs, the longest hex row the cases accept. One more digit makes 255, reported as odd;
    // two more make 256, an even count, reported as too long.
    const std::string digits254 = repeated("A5", 127);
    // The rows fix the order of the checks: blanks are dropped, then an odd count is refused, then
    // a long row, then a bad digit. So G alone is OddLength, 254 digits and G5 are TooLong, and G1
    // gets as far as BadDigit. A tab is not dropped, which makes "4\t" two characters with one bad
    // digit.
    return {
        {"HexBlanksBetweenPairs", "4F 2a 10", true, PayloadError::None, "\x4F\x2A\x10"},
        {"HexBlankInsidePair", "4 F2A10", true, PayloadError::None, "\x4F\x2A\x10"},
        {"HexMixedCaseInPair", "aF0b", true, PayloadError::None, "\xAF\x0B"},
        {"HexZeroByteKept", "00FF", true, PayloadError::None, "\x00\xFF"s},
        {"HexOddLength", "4F1", true, PayloadError::OddLength, ""},
        {"Hex254DigitsIs127Bytes", digits254, true, PayloadError::None, repeated("\xA5", 127)},
        {"Hex254DigitsAmongManyBlanks", repeated(" A5 ", 127), true, PayloadError::None, repeated("\xA5", 127)},
        {"Hex255DigitsIsOddNotTooLong", digits254 + "A", true, PayloadError::OddLength, ""},
        {"Hex256DigitsTooLong", digits254 + "A5", true, PayloadError::TooLong, ""},
        {"HexVeryLongRowTooLong", repeated("00", 5000), true, PayloadError::TooLong, ""},
        {"HexLengthTestedBeforeDigits", digits254 + "G5", true, PayloadError::TooLong, ""},
        {"HexOddTestedBeforeDigits", "G", true, PayloadError::OddLength, ""},
        {"Hex0xPrefix", "0x41", true, PayloadError::BadDigit, ""},
        {"HexLetterBeyondF", "G1", true, PayloadError::BadDigit, ""},
        {"HexBadPairAtEnd", "4F2A1Z", true, PayloadError::BadDigit, ""},
        {"HexTabIsNotABlank", "4\t", true, PayloadError::BadDigit, ""},
        {"HexSign", "-1", true, PayloadError::BadDigit, ""},
        {"HexDoubleByteCharacter", "\xD6\xD0", true, PayloadError::BadDigit, ""},  // 中 in GBK
        {"HexBlanksOnly", "     ", true, PayloadError::None, ""},
        {"TextKeepsBlanksAddsNothing", "AB CD", false, PayloadError::None, "\x41\x42\x20\x43\x44"},
        {"TextNotJudgedAsHex", "4F1", false, PayloadError::None, "4F1"},
        {"TextDoubleByteCharacter", "\xD6\xD0", false, PayloadError::None, "\xD6\xD0"},
        {"TextZeroByteKept",
         "A\x00"
         "B"s,
         false, PayloadError::None,
         "A\x00"
         "B"s},
        {"TextLongerThanHexLimit", repeated("x", 1000), false, PayloadError::None, repeated("x", 1000)},
    };
}

class EncodePayloadTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodePayloadTest, GivesBytesOrError)
{
    const EncodeCase &c = GetParam();
    const EncodedPayload result = EncodePayload(c.row, c.hex);
    EXPECT_EQ(result.error, c.error);
    // Compared for refused rows as well: 4F2A1Z must give no bytes, not the two good pairs before
    // the bad one.
    EXPECT_EQ(result.bytes, c.bytes);
    if (c.hex) {
        EXPECT_LE(result.bytes.size(), kMaxHexPayload);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EncodePayloadTest, ::testing::ValuesIn(encodeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PayloadErrorMessage, GivesTheStringTableTextOfEachError)
{
    // None has no text, so a null pointer stands for success. The lines below compare the
    // characters, not the pointers.
    EXPECT_EQ(PayloadErrorMessage(PayloadError::None), nullptr);
    EXPECT_STREQ(PayloadErrorMessage(PayloadError::OddLength), str::kOddLength);
    EXPECT_STREQ(PayloadErrorMessage(PayloadError::TooLong), str::kTooLong);
    EXPECT_STREQ(PayloadErrorMessage(PayloadError::BadDigit), str::kBadDigit);
}

TEST(HexDigitsOnly, DropsOnlyBlanks)
{
    EXPECT_EQ(HexDigitsOnly("4 F2A 10 "), "4F2A10");
    // The tab has to stay, or EncodePayload could not report it as a bad digit.
    EXPECT_EQ(HexDigitsOnly("4F\t2A"), "4F\t2A");
    EXPECT_EQ(HexDigitsOnly("   "), "");
}

// ---- FormatPayload --------------------------------------------------------------------------

struct FormatCase {
    const char *name;
    std::string bytes;
    bool hex;
    std::string text;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<FormatCase> formatCases()
{
    // In hex each byte takes three characters, the last one included, so 00 FF ends in a blank. In
    // text form the bytes pass through as they are, and a zero byte neither ends the text nor
    // disappears.
    return {
        {"HexUpperCaseTrailingBlank", "\x00\xFF"s, true, "00 FF "},
        {"HexEveryDigit", "\x01\x23\x45\x67\x89\xAB\xCD\xEF", true, "01 23 45 67 89 AB CD EF "},
        {"HexZeroBytesShown", "\x00\x00"s, true, "00 00 "},
        {"HexEmpty", "", true, ""},
        {"TextKeepsZeroByte",
         "AB\x00"
         "CD"s,
         false,
         "AB\x00"
         "CD"s},
        {"TextWithoutZeroByte", "AB", false, "AB"},
        {"TextLeadingZeroByte",
         "\x00"
         "AB"s,
         false,
         "\x00"
         "AB"s},
        {"TextDoubleByteCharacter", "\xD6\xD0", false, "\xD6\xD0"},
        {"TextEmpty", "", false, ""},
    };
}

class FormatPayloadTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatPayloadTest, GivesDisplayText)
{
    const FormatCase &c = GetParam();
    // A heap copy of exactly the given length, so reading beyond it shows up under ASan.
    const std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(FormatPayload(data.data(), data.size(), c.hex), c.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormatPayloadTest, ::testing::ValuesIn(formatCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FormatPayload, GivesEveryByteValueAtEveryLength)
{
    std::vector<uint8_t> all(256);
    std::string expected;
    for (size_t i = 0; i < all.size(); ++i) {
        // Counts down from 255 to 0, so the 256 entries cover each byte value once.
        all[i] = uint8_t(255 - i);
        // Two digits, a blank and the terminating zero.
        char three[4];
        std::snprintf(three, sizeof three, "%02X ", unsigned(all[i]));
        expected += three;
    }
    // At three characters a byte, n bytes must give the first n * 3 characters of the full text;
    // for 2 that is "FF FE ".
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{256}}) {
        // A separate vector of exactly n bytes, so that a read past the count leaves the
        // allocation.
        const std::vector<uint8_t> head(all.begin(), all.begin() + std::ptrdiff_t(n));
        EXPECT_EQ(FormatPayload(head.data(), n, true), expected.substr(0, n * 3)) << n;
    }
}

TEST(FormatPayload, NeverReadsBeyondCount)
{
    // Four bytes with a count of 2: C and D must not show up. A null pointer is accepted as long
    // as the count is 0.
    const uint8_t data[] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(FormatPayload(data, 2, false), "AB");
    EXPECT_EQ(FormatPayload(data, 2, true), "41 42 ");
    EXPECT_EQ(FormatPayload(nullptr, 0, true), "");
}

TEST(FormatPayload, HexTextEncodesBackToTheSameBytes)
{
    // The largest hex payload, with byte values spread over the whole range.
    std::string bytes;
    // Gives odd values, 1, 3, 5 and so on; with 127 bytes the last is 253, so both halves of the
    // byte range occur.
    for (size_t i = 0; i < kMaxHexPayload; ++i)
        bytes.push_back(static_cast<char>(i * 2 + 1));
    // 127 bytes become 381 characters, blanks included. They still encode because the limit counts
    // the 254 digits left after the blanks are dropped.
    const std::string text = FormatPayload(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), true);
    const EncodedPayload back = EncodePayload(text, true);
    ASSERT_EQ(back.error, PayloadError::None);
    EXPECT_EQ(back.bytes, bytes);
}

}  // namespace
