/*
 * Runs checksums and text escapes against known answers, so that a change to a table, a byte order
 * or a parser shows up as a wrong value. The checksum rows go through compute, append and verify
 * in turn, and fixed messages then pin down byte order and covered range. The escape rows are
 * parsed as UTF-8 first and encoded to GBK afterwards, and that order is what a GBK trail byte
 * equal to a backslash depends on. The cases share no state and can run in any order.
 */
#include "codec/Checksum.h"
#include "codec/Escapes.h"
#include "codec/TextCodec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

struct CheckValueCase {
    ChecksumKind kind;
    uint32_t check;  // of "123456789", as the catalogues list it
};

// GoogleTest finds this overload through the argument's type and prints the checksum's name for a
// failing row.
void PrintTo(const CheckValueCase &c, std::ostream *os)
{
    *os << ChecksumName(c.kind);
}

class CheckValues : public testing::TestWithParam<CheckValueCase> {};

TEST_P(CheckValues, MatchTheStandardCheckValue)
{
    const CheckValueCase &c = GetParam();
    EXPECT_EQ(ComputeChecksum(c.kind, "123456789"), c.check);
    // A message with its check appended verifies, and one wrong bit anywhere does not.
    const ChecksumSetting check{c.kind, DefaultByteOrder(c.kind)};
    // The nine digits plus the check: a two-byte CRC gives 11 bytes, Crc32 gives 13.
    std::string framed = AppendChecksum(check, "123456789");
    EXPECT_EQ(framed.size(), 9 + ChecksumWidth(c.kind));
    EXPECT_EQ(VerifyChecksum(check, framed), CheckResult::Good);
    for (size_t i = 0; i < framed.size(); ++i) {
        std::string broken = framed;
        // Flips one bit: '1' is 0x31 and becomes 0x35. The loop also runs over the check bytes, so
        // damage to the trailer must be noticed too. The cast is needed because ^ works on int.
        broken[i] = static_cast<char>(broken[i] ^ 0x04);
        EXPECT_EQ(VerifyChecksum(check, broken), CheckResult::Bad) << "byte " << i;
    }
    // Both spellings, the plain name and the display name, must lead back to the same kind.
    EXPECT_EQ(ChecksumKindNamed(ChecksumName(c.kind)), c.kind);
    EXPECT_EQ(ChecksumKindNamed(ChecksumDisplayName(c.kind)), c.kind);
}

// The small ones can be checked by hand: the digits 0x31 to 0x39 add up to 0x1DD, so Sum8 keeps
// 0xDD, and Lrc is its two's complement, 0x100 - 0xDD = 0x23.
INSTANTIATE_TEST_SUITE_P(
    Checksum, CheckValues,
    testing::Values(CheckValueCase{ChecksumKind::Sum8, 0xDD}, CheckValueCase{ChecksumKind::Xor8, 0x31},
                    CheckValueCase{ChecksumKind::Lrc, 0x23}, CheckValueCase{ChecksumKind::Crc8, 0xF4},
                    CheckValueCase{ChecksumKind::Crc16Modbus, 0x4B37},
                    CheckValueCase{ChecksumKind::Crc16CcittFalse, 0x29B1},
                    CheckValueCase{ChecksumKind::Crc16Xmodem, 0x31C3}, CheckValueCase{ChecksumKind::Crc32, 0xCBF43926}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so hyphens
        // are taken out.
        std::string name(ChecksumName(info.param.kind));
        std::erase(name, '-');
        return name;
    });

TEST(Checksum, ModbusReadRequestEndsInC5CD)
{
    const ChecksumSetting modbus{ChecksumKind::Crc16Modbus, ByteOrder::Little};
    const std::string request = *ParseHexBytes("01 03 00 00 00 0A");
    // The CRC is 0xCDC5; little-endian order puts the low byte C5 on the wire first.
    EXPECT_EQ(AppendChecksum(modbus, request), request + "\xC5\xCD");
    EXPECT_EQ(VerifyChecksum(modbus, request + "\xC5\xCD"), CheckResult::Good);
    EXPECT_EQ(VerifyChecksum(modbus, request + "\xCD\xC5"), CheckResult::Bad);
    EXPECT_EQ(VerifyChecksum({ChecksumKind::Crc16Modbus, ByteOrder::Big}, request + "\xCD\xC5"), CheckResult::Good);
    // One byte cannot hold a two-byte check, which is told apart from a wrong check.
    EXPECT_EQ(VerifyChecksum(modbus, "\x01"), CheckResult::TooShort);
}

TEST(Checksum, RangeSkipsTheStartAndTheTrailer)
{
    // 7E, the covered bytes, the check, then CR LF that the check does not cover.
    const ChecksumSetting check{ChecksumKind::Crc16CcittFalse, ByteOrder::Big, 1, 2};
    // The literal is split after 7E because a hex escape takes every hex digit that follows, and
    // the digits of the message would become part of it.
    const std::string message = "\x7E"
                                "123456789\x29\xB1\r\n"s;
    EXPECT_EQ(VerifyChecksum(check, message), CheckResult::Good);
    // With a start of 0 the 7E counts as covered, so the same check no longer fits.
    EXPECT_EQ(VerifyChecksum({ChecksumKind::Crc16CcittFalse, ByteOrder::Big, 0, 2}, message), CheckResult::Bad);
    // One skipped byte, two of check and two of trailer need at least five bytes; this message has
    // four.
    EXPECT_EQ(VerifyChecksum(check, "\x7E\x29\xB1\r"), CheckResult::TooShort);
    // The three # signs lie before the start, so the result is the CRC-32 of the digits alone,
    // CBF43926, low byte first.
    EXPECT_EQ(AppendChecksum({ChecksumKind::Crc32, ByteOrder::Little, 3}, "###123456789"),
              "###123456789\x26\x39\xF4\xCB");
    EXPECT_EQ(AppendChecksum({ChecksumKind::None}, "abc"), "abc");
}

struct EscapeCase {
    const char *name;
    std::string text;   // UTF-8 as typed
    std::string bytes;  // GBK
    // Counts characters, not bytes: the ShortHex row expects 1 although 中 takes three bytes in
    // UTF-8. The default npos means that the text parses, and only then is the bytes field
    // compared.
    size_t errorAt = std::string::npos;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class EscapeCases : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeCases, GiveTheirBytes)
{
    const EscapeCase &c = GetParam();
    const TextCodec gbk("GBK");
    const EscapedText parsed = ParseEscapes(c.text);
    EXPECT_EQ(parsed.errorAt, c.errorAt);
    if (parsed.ok()) {
        // Only typed runs go through the encoder; bytes from escapes are joined in as they are, so
        // \xFF stays FF though it is no GBK text.
        EXPECT_EQ(JoinEscaped(parsed, [&](std::string_view run) { return gbk.encode(run); }), c.bytes);
    }
}

// Expected values that hold a zero byte carry the s suffix; built from a plain literal, the string
// would end at that zero.
INSTANTIATE_TEST_SUITE_P(
    Escapes, EscapeCases,
    testing::Values(EscapeCase{"LineEnds", "AT\\r\\n", "AT\r\n"}, EscapeCase{"TabAndZero", "a\\tb\\0", "a\tb\0"s},
                    EscapeCase{"Backslash", "C:\\\\x", "C:\\x"},
                    EscapeCase{"HexBytes", "\\x7e\\x00\\xFF", "\x7E\x00\xFF"s},
                    EscapeCase{"Plain", "no escapes", "no escapes"},
                    // 乗 is 81 5C in GBK: its second byte is a backslash and must not start an escape.
                    EscapeCase{"GbkTrailBackslash", "乗\\n中", "\x81\x5C\n\xD6\xD0"},
                    EscapeCase{"HexAfterChinese", "温度\\x3D", "\xCE\xC2\xB6\xC8="},
                    EscapeCase{"UnknownLetter", "ab\\q", "", 2}, EscapeCase{"ShortHex", "中\\x4", "", 1},
                    EscapeCase{"NotHex", "\\xG1", "", 0}, EscapeCase{"TrailingBackslash", "abc\\", "", 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Escapes, HexBytesTakeBlanksAndRefuseTheRest)
{
    // Blanks may even split a pair: "0 0" is the single byte 00.
    EXPECT_EQ(ParseHexBytes("01 03\t0 0"), "\x01\x03\x00"s);
    EXPECT_EQ(ParseHexBytes(""), ""s);
    // An odd digit is refused, not padded to a whole byte.
    EXPECT_EQ(ParseHexBytes("0"), std::nullopt);
    EXPECT_EQ(ParseHexBytes("0x10"), std::nullopt);
    EXPECT_EQ(ParseHexBytes(std::string(1000, 'A')), std::string(500, '\xAA'));
}

}  // namespace
