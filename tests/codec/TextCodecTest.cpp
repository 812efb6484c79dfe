// Text to code-page bytes: a character the code page lacks is one '?', whatever its length in
// UTF-8; code-page bytes that decode to nothing become U+FFFD.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <ostream>
#include <string>

#include "codec/TextCodec.h"

namespace {

// One row of the encode table: utf8 goes in, and bytes is the exact output expected for codePage.
// Both strings are built from literals, so a row with a NUL inside would be cut there.
struct EncodeCase {
    const char *name;
    const char *codePage;
    std::string utf8;
    std::string bytes;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// struct. Reports then show the row's name instead of a dump of the object's bytes.
void PrintTo(const EncodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextCodecEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(TextCodecEncode, GivesOneQuestionMarkPerMissingCharacter)
{
    EXPECT_EQ(TextCodec(GetParam().codePage).encode(GetParam().utf8), GetParam().bytes);
}

// Some literals are split because a \x escape takes every hex digit that follows: "\x80b" would be
// one escape, while "\x80" "b" is two characters. The last two rows differ on purpose: FF and FE
// can start no sequence and give a mark each, while E4 B8 is one character cut short and gives a
// single mark.
INSTANTIATE_TEST_SUITE_P(Rows, TextCodecEncode,
                         ::testing::Values(EncodeCase{"AsciiUnchanged", "GBK", "AB cd", "AB cd"},
                                           EncodeCase{"ChineseInGbk", "GBK", "中文", "\xD6\xD0\xCE\xC4"},
                                           EncodeCase{"EmojiIsOneMark", "GBK", "\xF0\x9F\x98\x80", "?"},
                                           EncodeCase{"EmojiBetweenText", "GBK",
                                                      "a\xF0\x9F\x98\x80"
                                                      "b",
                                                      "a?b"},
                                           EncodeCase{"TwoByteLetterMissingFromLatin1", "ISO-8859-1",
                                                      "A\xC4\x80"
                                                      "B",
                                                      "A?B"},
                                           EncodeCase{"TwoByteLetterPresentInLatin1", "ISO-8859-1",
                                                      "A\xC3\xB1"
                                                      "B",
                                                      "A\xF1"
                                                      "B"},
                                           EncodeCase{"ThreeByteMissingFromLatin1", "ISO-8859-1",
                                                      "x\xE4\xB8\xAD"
                                                      "y",
                                                      "x?y"},
                                           EncodeCase{"TwoMissingInARow", "GBK", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81",
                                                      "??"},
                                           EncodeCase{"BrokenUtf8IsOneMarkPerByte", "GBK",
                                                      "a\xFF\xFE"
                                                      "b",
                                                      "a??b"},
                                           EncodeCase{"CutSequenceAtTheEnd", "GBK", "a\xE4\xB8", "a?"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct UnencodableCase {
    const char *name;
    const char *codePage;
    std::string utf8;
    // Counted in bytes of utf8, not in characters. Empty means that the whole text can be encoded,
    // which differs from an offset of 0.
    std::optional<size_t> offset;  // of the first character the code page lacks
};

void PrintTo(const UnencodableCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextCodecUnencodable : public ::testing::TestWithParam<UnencodableCase> {};

TEST_P(TextCodecUnencodable, FindsWhereTheFirstQuestionMarkWouldGo)
{
    EXPECT_EQ(TextCodec(GetParam().codePage).firstUnencodable(GetParam().utf8), GetParam().offset);
}

// In EmojiAfterChinese the two Chinese letters take three bytes each, so the emoji starts at 6. In
// the Latin-1 row the first letter exists there and takes two bytes, so the answer is 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextCodecUnencodable,
    ::testing::Values(UnencodableCase{"Ascii", "GBK", "AB cd", std::nullopt},
                      UnencodableCase{"ChineseInGbk", "GBK", "中文", std::nullopt},
                      UnencodableCase{"EmojiBetweenText", "GBK",
                                      "A\xF0\x9F\x98\x80"
                                      "B",
                                      1},
                      UnencodableCase{"EmojiAfterChinese", "GBK", "中文\xF0\x9F\x98\x80", 6},
                      UnencodableCase{"SecondOfTwoLettersMissingFromLatin1", "ISO-8859-1", "\xC3\xB1\xC4\x80", 2},
                      UnencodableCase{"Utf8CodePageTakesEverything", "UTF-8", "\xF0\x9F\x98\x80", std::nullopt},
                      UnencodableCase{"BrokenUtf8", "GBK",
                                      "a\xFF"
                                      "b",
                                      1}),
    [](const auto &info) { return std::string(info.param.name); });

// A byte at or above 0x80 anywhere, in the blocks taken whole or in the tail after them.
TEST(TextCodecDecode, AsciiCheckSeesAHighByteAnywhere)
{
    // The lengths lie just below, at and just above multiples of 8 and 64, so a high byte lands in
    // whole blocks as well as in tails of different sizes. Length 0 checks that empty text counts
    // as ASCII.
    for (size_t length : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 130}) {
        const std::string plain(length, 'a');
        EXPECT_TRUE(IsAsciiBytes(plain)) << length;
        // 0x80 has only the top bit set and 0xFF has them all, so the check must depend on that
        // bit alone.
        for (size_t at = 0; at < length; ++at)
            for (char high : {'\x80', '\xFF'}) {
                std::string text = plain;
                text[at] = high;
                EXPECT_FALSE(IsAsciiBytes(text)) << length << ' ' << at;
            }
    }
}

TEST(TextCodecDecode, UndecodableBytesBecomeReplacementCharacters)
{
    EXPECT_EQ(TextCodec("GBK").decode("\xD6\xD0"), "中");
    // EF BF BD is U+FFFD in UTF-8. Two bad bytes give two of them, not one for the run.
    EXPECT_EQ(TextCodec("GBK").decode("a\xFF\xFF"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The table decode of GBK gives what iconv gives, byte for byte, for every lead byte with every
// next byte, at the end of the text, and for random mixes of text, pairs and broken bytes.
TEST(TextCodecDecode, GbkTableAgreesWithIconvByteForByte)
{
    const TextCodec gbk("GBK");
    ASSERT_TRUE(gbk.isValid());
    std::string all;
    for (int lead = 0x80; lead < 0x100; ++lead)
        for (int next = 0; next < 0x100; ++next) {
            // The braces make a string of exactly these two bytes, also when next is 0.
            const std::string pair{char(lead), char(next)};
            ASSERT_EQ(gbk.decode(pair), gbk.decodeThroughIconv(pair)) << lead << ' ' << next;
            all += pair;
        }
    // In the joined text a byte left over from a broken pair can meet the next pair's lead, which
    // single pairs cannot show. EXPECT_TRUE keeps a failure from printing 64 KiB of bytes twice.
    EXPECT_TRUE(gbk.decode(all) == gbk.decodeThroughIconv(all));
    for (int lead = 0x80; lead < 0x100; ++lead) {
        const std::string cut{'a', char(lead)};  // a lead byte the text ends on
        EXPECT_EQ(gbk.decode(cut), gbk.decodeThroughIconv(cut)) << lead;
    }
    // The seed is fixed and the generator's sequence is set by the standard, so a failing round
    // comes back in the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(size_t(random() % 64), '\0');
        // About a third of the bytes are lower-case letters and the rest can be any value, so
        // valid pairs, broken pairs and plain text mix within at most 63 bytes.
        for (char &c : text)
            c = char(random() % 3 == 0 ? 'a' + random() % 26 : random() & 0xFF);
        ASSERT_EQ(gbk.decode(text), gbk.decodeThroughIconv(text)) << round;
    }
}

}  // namespace
