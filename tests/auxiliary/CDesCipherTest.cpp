/*
 * Checks the DES block functions, the letter text CDesCipher makes of them, and how a pane's
 * address is chosen from such a text. Encipher writes each 8-byte block as 16 letters from 'A' to
 * 'P', two per byte with the high half first. Decipher turns the letters back into bytes up to the
 * first zero byte, and returns true only when it meets one. The block functions are held against
 * fixed answers; many later cases make their input with Encipher and so rest on it.
 * SelectPaneAddress builds on both and gives an address or an empty string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "auxiliary/CDesCipher.h"
#include "auxiliary/DesDefaults.h"

namespace {

// Reads 16 hex digits, two per byte, so "0123..." gives 0x01, 0x23 and so on. The length is not
// checked, so a shorter string must not be passed; std::stoul throws on a pair that does not start
// with a hex digit.
DesBlock blockFromHex(const char *hex)
{
    DesBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    return block;
}

CDesCipher defaultCipher()
{
    return CDesCipher(DefaultDesKey(), StandardDesSBoxes());
}

// ---- The block cipher against published known answers ----

struct KnownAnswer {
    const char *name;
    // Key, plain and cipher are 16 hex digits each, as blockFromHex needs.
    const char *key;
    const char *plain;
    const char *cipher;
};

void PrintTo(const KnownAnswer &k, std::ostream *os)
{
    *os << k.name;
}

class DesKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(DesKnownAnswer, DecryptsCiphertextAndEncryptsPlaintext)
{
    const KnownAnswer &k = GetParam();
    const DesBlock key = blockFromHex(k.key);
    EXPECT_EQ(DesDecryptBlock(key, blockFromHex(k.cipher), StandardDesSBoxes()), blockFromHex(k.plain));
    EXPECT_EQ(DesEncryptBlock(key, blockFromHex(k.plain), StandardDesSBoxes()), blockFromHex(k.cipher));
}

INSTANTIATE_TEST_SUITE_P(
    Standard, DesKnownAnswer,
    ::testing::Values(KnownAnswer{"WorkedExample", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
                      // Same key with every parity bit flipped: permuted choice 1 drops those bits.
                      KnownAnswer{"ParityBitsIgnored", "123556789ABDDEF0", "0123456789ABCDEF", "85E813540F0AB405"},
                      KnownAnswer{"NowIsThe", "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
                      KnownAnswer{"ZeroCiphertext", "0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
                      KnownAnswer{"VariablePlaintextBit1", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
                      KnownAnswer{"VariableKeyBit1", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Decipher's reading of the letter text ----

struct DecipherCase {
    std::string name;
    std::string text;
    // Whether a zero byte ended the text. False does not imply an empty out: well-formed letters
    // without a zero byte still give all their bytes.
    bool ok;
    std::string out;
};

void PrintTo(const DecipherCase &c, std::ostream *os)
{
    *os << c.name << " text=\"" << c.text << "\"";
}

// A 16-letter block whose letters are all 'Z': each pair reads as ((25 % 16) * 16) | 25 = 0x99.
DecipherCase allZBlock()
{
    // These must be the bytes the default key supplies, because the case is later deciphered with
    // defaultCipher().
    const DesBlock keyBytes = {'N', 'o', 'r', 'v', 'a', 'l', 'e', '@'};
    const DesBlock plain = DesDecryptBlock(keyBytes, blockFromHex("9999999999999999"), StandardDesSBoxes());
    std::string out;
    // Works out by hand what Decipher should give: the bytes before the first zero, and true only
    // if there is one. Encipher cannot supply this case, since it never writes a 'Z'.
    bool ok = false;
    for (std::uint8_t b : plain) {
        if (b == 0) {
            ok = true;
            break;
        }
        out.push_back(static_cast<char>(b));
    }
    return {"LettersQToZInLowHalf", std::string(16, 'Z'), ok, out};
}

// The same bytes written with 'Q'-'Z' in place of 'A'-'J' as the first letter of each pair.
std::string withHighLettersShifted(std::string text)
{
    // Only the first letter of a pair can move, since its value is taken modulo 16: 'Q' is 16 and
    // counts as 0, just like 'A'. 'J' becomes 'Z', the last letter allowed; 'K' to 'P' would pass
    // it and stay as they are.
    for (std::size_t i = 0; i < text.size(); i += 2)
        if (text[i] <= 'J')
            text[i] = static_cast<char>(text[i] + 16);
    return text;
}

std::vector<DecipherCase> decipherCases()
{
    const CDesCipher c = defaultCipher();
    // The explicit length keeps the zero byte, at which a string built from the bare literal would
    // end. The three bytes give one block of 16 letters, which the Length15 and Length17 cases cut
    // short or extend.
    const std::string hi = c.Encipher(std::string("hi\0", 3));
    std::string lower = c.Encipher(std::string("address\0", 8));
    lower[3] = static_cast<char>(lower[3] - 'A' + 'a');
    std::string digitInSecond = c.Encipher(std::string("longer address\0", 15));
    // Letter 20 lies in the second block, which covers 16 to 31. The expected output is still
    // empty, so one bad character voids the whole text, including the good block before it.
    digitInSecond[20] = '7';
    return {
        {"ZeroFirstByte", c.Encipher(std::string(8, '\0')), true, ""},
        {"StopsAtFirstZero", c.Encipher(std::string("ab\0cdefghij", 11)), true, "ab"},
        {"ZeroInSecondBlock", c.Encipher(std::string("12345678abc\0", 12)), true, "12345678abc"},
        {"NoZeroByte", c.Encipher("abcdefghABCDEFGH"), false, "abcdefghABCDEFGH"},
        // Far more than a fixed 512-byte output buffer could hold: every byte is kept.
        {"LongTextWithoutZero", c.Encipher(std::string(1000, 'n')), false, std::string(1000, 'n')},
        {"SmallLetter", lower, false, ""},
        {"DigitInSecondBlock", digitInSecond, false, ""},
        {"SpaceOnly", " ", false, ""},
        {"Empty", "", false, ""},
        {"Length15", hi.substr(0, 15), false, ""},
        {"Length17", hi + "A", false, ""},
        {"LettersQToZInHighHalf", withHighLettersShifted(hi), true, "hi"},
        allZBlock(),
    };
}

class DecipherText : public ::testing::TestWithParam<DecipherCase> {};

TEST_P(DecipherText, GivesResultAndBytes)
{
    const DecipherCase &k = GetParam();
    // Filled beforehand to show that Decipher replaces the old content, also when it fails, and
    // does not append to it.
    std::string out = "left over from before";
    EXPECT_EQ(defaultCipher().Decipher(k.text, out), k.ok);
    EXPECT_EQ(out, k.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecipherText, ::testing::ValuesIn(decipherCases()),
                         [](const auto &info) { return info.param.name; });

// Guards the LettersQToZInHighHalf case: had the helper found no letter to move, that case would
// pass without testing anything.
TEST(DecipherText, QToZCaseReallyUsesThoseLetters)
{
    const std::string hi = defaultCipher().Encipher(std::string("hi\0", 3));
    const std::string shifted = withHighLettersShifted(hi);
    EXPECT_TRUE(std::any_of(shifted.begin(), shifted.end(), [](char ch) { return ch >= 'Q'; }));
}

// Each block is enciphered without regard to its neighbours, so blocks can be reordered or
// repeated: ty + tx + tx reads as y + x + x. Any chaining between blocks would break this. The
// block of zeros at the end is what makes Decipher return true.
TEST(DecipherText, BlocksDecipherAloneWhereverTheyStand)
{
    const CDesCipher c = defaultCipher();
    const std::string x = "Block-X!";
    const std::string y = "Block-Y?";
    const std::string tx = c.Encipher(x);
    const std::string ty = c.Encipher(y);
    const std::string end = c.Encipher(std::string(8, '\0'));

    std::string out;
    ASSERT_TRUE(c.Decipher(tx + ty + end, out));
    EXPECT_EQ(out, x + y);
    ASSERT_TRUE(c.Decipher(ty + tx + tx + end, out));
    EXPECT_EQ(out, y + x + x);
    EXPECT_EQ(tx, c.Encipher(x)) << "same block, same key, same letters";
}

TEST(CDesCipherKey, OnlyTheFirstEightKeyBytesKeyTheCipher)
{
    const std::string block = "8 bytes!";
    const CDesCipher shortKey("abc", StandardDesSBoxes());
    // A key shorter than eight bytes is filled up with zeros.
    const DesBlock padded = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    const DesBlock raw = DesEncryptBlock(padded, {'8', ' ', 'b', 'y', 't', 'e', 's', '!'}, StandardDesSBoxes());
    std::string letters;
    // Spells out the letter form independently of Encipher: a byte 0x4B would become 'E' (4) and
    // then 'L' (11).
    for (std::uint8_t b : raw) {
        letters.push_back(static_cast<char>('A' + (b >> 4)));
        letters.push_back(static_cast<char>('A' + (b & 0xF)));
    }
    EXPECT_EQ(shortKey.Encipher(block), letters);

    // The ninth byte and those after it must have no effect, so this key gives the same letters as
    // the default one.
    const CDesCipher longKey("Norvale@ a much longer key text", StandardDesSBoxes());
    EXPECT_EQ(longKey.Encipher(block), defaultCipher().Encipher(block));
}

// ---- The product's stored addresses ----

struct StoredAddress {
    const char *name;
    std::string plain;
    std::string_view enciphered;
};

void PrintTo(const StoredAddress &s, std::ostream *os)
{
    *os << s.name;
}

class DefaultAddresses : public ::testing::TestWithParam<StoredAddress> {};

TEST_P(DefaultAddresses, DecipherToThePlainAddress)
{
    const StoredAddress &s = GetParam();
    // 112 letters are 56 bytes, or seven blocks. Each address has 47 characters, so nine zero
    // bytes follow it.
    EXPECT_EQ(s.enciphered.size(), 112U);
    // Decipher also takes 'Q' to 'Z' as first letters, so this check is what holds the stored text
    // to the letters Encipher writes.
    EXPECT_TRUE(std::all_of(s.enciphered.begin(), s.enciphered.end(), [](char ch) { return ch >= 'A' && ch <= 'P'; }));
    std::string out;
    EXPECT_TRUE(defaultCipher().Decipher(s.enciphered, out));
    EXPECT_EQ(out, s.plain);

    std::string padded = s.plain;
    // Padded to the full 56 bytes before enciphering, since the comparison covers every stored
    // letter, including those of the zeros.
    padded.resize(56, '\0');
    EXPECT_EQ(defaultCipher().Encipher(padded), s.enciphered);
}

INSTANTIATE_TEST_SUITE_P(Product, DefaultAddresses,
                         ::testing::Values(StoredAddress{"Advert", "http://127.0.0.1:8000/advert/advert_index1.html",
                                                         DefaultAdvertEnciphered()},
                                           StoredAddress{"News", "http://127.0.0.1:8000/advert/advert_index2.html",
                                                         DefaultNewsEnciphered()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DefaultAddresses, AreBuiltFromHostPortAndPath)
{
    EXPECT_EQ(DefaultAdvertAddress(), "http://127.0.0.1:8000/advert/advert_index1.html");
    EXPECT_EQ(DefaultNewsAddress(), "http://127.0.0.1:8000/advert/advert_index2.html");
    EXPECT_EQ(WebPageAddress("example.test", 81, "/a"), "http://example.test:81/a");
}

// ---- Which address a pane navigates to ----

struct PaneCase {
    const char *name;
    std::string plain;
    std::string enciphered;
    // Empty where neither the plain nor the deciphered text may be used.
    std::string expected;
};

void PrintTo(const PaneCase &p, std::ostream *os)
{
    *os << p.name;
}

class PaneSelection : public ::testing::TestWithParam<PaneCase> {};

TEST_P(PaneSelection, PicksTheAddress)
{
    const PaneCase &p = GetParam();
    EXPECT_EQ(SelectPaneAddress(defaultCipher(), p.plain, p.enciphered), p.expected);
}

std::vector<PaneCase> paneCases()
{
    const std::string news = DefaultNewsAddress();
    const std::string other = "http://127.0.0.1:8000/other.html";
    std::string padded = other;
    padded.push_back('\0');
    const std::string otherEnciphered = defaultCipher().Encipher(padded);
    // The zero byte is added here because Decipher returns true only if it finds one; passing
    // false for terminated leaves it off.
    auto enciphered = [](std::string address, bool terminated = true) {
        if (terminated)
            address.push_back('\0');
        return defaultCipher().Encipher(address);
    };
    // The fixed start is 22 characters long and is filled up with 'a', so length must be at least
    // 22; resize would cut the address otherwise.
    auto httpOfLength = [](size_t length) {
        std::string address = "http://127.0.0.1:8000/";
        address.resize(length, 'a');
        return address;
    };
    // The settings file's damaged address: 320,000 letters whose bytes have no zero.
    std::string endless;
    // Each round adds 16 letters, one whole block, so the length is valid and the text is refused
    // for another reason than its form.
    for (int i = 0; i < 20000; ++i)
        endless += "BCDEFGHIJKLMNOPA";
    // The limit is 2048 bytes without the zero: that length is taken and 2049 is refused. 2056 is
    // 257 whole blocks, so no filling of a last block can bring in a zero byte. In the ftp case
    // both texts agree, yet the result is empty, so agreement does not spare an address the scheme
    // check. A refused text gives an empty string, not the plain address.
    return {
        {"SameTextGivesPlain", news, std::string(DefaultNewsEnciphered()), news},
        {"HttpsAddress", news, enciphered("https://127.0.0.1/x.html"), "https://127.0.0.1/x.html"},
        {"LongestAddress", news, enciphered(httpOfLength(2048)), httpOfLength(2048)},
        {"OneByteTooLongGivesEmpty", news, enciphered(httpOfLength(2049)), ""},
        {"NoZeroByteAndTooLongGivesEmpty", news, enciphered(httpOfLength(2056), false), ""},
        {"EndlessTextGivesEmpty", news, endless, ""},
        {"OtherSchemeGivesEmpty", news, enciphered("file:///etc/passwd"), ""},
        {"JunkBytesGiveEmpty", news, std::string(64, 'Z'), ""},
        {"PlainThatIsNoAddressGivesEmpty", "ftp://x", enciphered("ftp://x"), ""},
        {"DifferentTextGivesDeciphered", news, otherEnciphered, other},
        {"MalformedTextGivesEmpty", news, "not letters", ""},
        {"EmptyPlainAndMalformedTextGivesEmpty", "", "abc", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, PaneSelection, ::testing::ValuesIn(paneCases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
