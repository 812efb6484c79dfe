/*
 * Computes checksums over a message, appends them and checks them on arrival. ComputeChecksum
 * gives a number, and ChecksumBytes lays it out in ChecksumWidth bytes in the chosen order.
 * AppendChecksum and VerifyChecksum both go through these two, so what one writes the other
 * expects. A single table ties each kind to its names, for printing as well as for reading an
 * option.
 */
#include "codec/Checksum.h"

#include <boost/crc.hpp>

#include "res/FramingStrings.h"

#include <algorithm>

namespace {

// The CRCs come from Boost.CRC: its parameterised engine is the well-known reference, table
// driven, so that a send or a check costs a table lookup per byte and no table of ours can drift
// from the catalogue's parameters.
using Crc8 = boost::crc_optimal<8, 0x07, 0x00, 0x00, false, false>;
using Crc16Modbus = boost::crc_optimal<16, 0x8005, 0xFFFF, 0x0000, true, true>;
using Crc16CcittFalse = boost::crc_optimal<16, 0x1021, 0xFFFF, 0x0000, false, false>;
using Crc16Xmodem = boost::crc_optimal<16, 0x1021, 0x0000, 0x0000, false, false>;
using Crc32 = boost::crc_32_type;

template <class Crc>
uint32_t crcOf(std::string_view bytes)
{
    Crc crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

// The sum is kept modulo 256: 0xFF and 0x02 give 0x01. Each char is cast first, since char may be
// signed.
uint8_t sumOf(std::string_view bytes)
{
    uint8_t sum = 0;
    for (char c : bytes)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

struct Names {
    ChecksumKind kind;
    std::string_view name;
    std::string_view display;
};
constexpr Names kNames[] = {
    {ChecksumKind::None, "none", str::kChecksumNone},
    {ChecksumKind::Sum8, "sum8", "SUM-8"},
    {ChecksumKind::Xor8, "xor8", "XOR-8"},
    {ChecksumKind::Lrc, "lrc", "LRC"},
    {ChecksumKind::Crc8, "crc8", "CRC-8"},
    {ChecksumKind::Crc16Modbus, "crc16-modbus", "CRC-16/MODBUS"},
    {ChecksumKind::Crc16CcittFalse, "crc16-ccitt-false", "CRC-16/CCITT-FALSE"},
    {ChecksumKind::Crc16Xmodem, "crc16-xmodem", "CRC-16/XMODEM"},
    {ChecksumKind::Crc32, "crc32", "CRC-32"},
};

// Folds only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale.
bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The width is also how VerifyChecksum knows that there is nothing to check: it is 0 for None.
size_t ChecksumWidth(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::None: return 0;
    case ChecksumKind::Sum8:
    case ChecksumKind::Xor8:
    case ChecksumKind::Lrc:
    case ChecksumKind::Crc8: return 1;
    case ChecksumKind::Crc16Modbus:
    case ChecksumKind::Crc16CcittFalse:
    case ChecksumKind::Crc16Xmodem: return 2;
    case ChecksumKind::Crc32: return 4;
    }
    return 0;
}

// Modbus sends its CRC low byte first.
ByteOrder DefaultByteOrder(ChecksumKind kind)
{
    return kind == ChecksumKind::Crc16Modbus ? ByteOrder::Little : ByteOrder::Big;
}

uint32_t ComputeChecksum(ChecksumKind kind, std::string_view bytes)
{
    switch (kind) {
    case ChecksumKind::None: return 0;
    case ChecksumKind::Sum8: return sumOf(bytes);
    case ChecksumKind::Xor8: {
        uint8_t x = 0;
        for (char c : bytes)
            x ^= static_cast<uint8_t>(c);
        return x;
    }
    // A sum of 0x06 gives 0xFA, so the bytes and their LRC together add up to 0 modulo 256.
    case ChecksumKind::Lrc: return static_cast<uint8_t>(-sumOf(bytes));  // two's complement of the sum
    case ChecksumKind::Crc8: return crcOf<Crc8>(bytes);
    case ChecksumKind::Crc16Modbus: return crcOf<Crc16Modbus>(bytes);
    case ChecksumKind::Crc16CcittFalse: return crcOf<Crc16CcittFalse>(bytes);
    case ChecksumKind::Crc16Xmodem: return crcOf<Crc16Xmodem>(bytes);
    case ChecksumKind::Crc32: return crcOf<Crc32>(bytes);
    }
    return 0;
}

std::string ChecksumBytes(ChecksumKind kind, uint32_t value, ByteOrder order)
{
    const size_t width = ChecksumWidth(kind);
    std::string out(width, '\0');
    for (size_t i = 0; i < width; ++i) {
        // For 0x1234 in two bytes, Big shifts by 8 and then 0, giving 12 34; Little shifts by 0
        // and then 8, giving 34 12.
        const size_t shift = 8 * (order == ByteOrder::Big ? width - 1 - i : i);
        out[i] = static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

// The message is kept whole, including the bytes before the offset, which the checksum does not
// cover. check.trailer plays no part here: bytes meant to follow the checksum are not added.
std::string AppendChecksum(const ChecksumSetting &check, std::string_view message)
{
    std::string out(message);
    if (check.kind == ChecksumKind::None)
        return out;
    // substr throws when it starts past the end, so the offset is cut to the message's size. A
    // message shorter than the offset still gets a checksum, that of no bytes.
    const std::string_view covered = message.substr(std::min(check.offset, message.size()));
    out += ChecksumBytes(check.kind, ComputeChecksum(check.kind, covered), check.order);
    return out;
}

CheckResult VerifyChecksum(const ChecksumSetting &check, std::string_view message)
{
    const size_t width = ChecksumWidth(check.kind);
    if (width == 0)
        return CheckResult::Good;
    // A message of exactly this length passes on, with an empty covered range.
    if (message.size() < check.offset + check.trailer + width)
        return CheckResult::TooShort;
    // With 8 bytes, offset 1, trailer 2 and a two-byte checksum, the checksum sits at 4 and 5 and
    // covers bytes 1 to 3; byte 0 and the last two are not looked at.
    const size_t checkAt = message.size() - check.trailer - width;
    const std::string_view covered = message.substr(check.offset, checkAt - check.offset);
    const std::string expected = ChecksumBytes(check.kind, ComputeChecksum(check.kind, covered), check.order);
    // Compared as bytes in the set order, so a right value in the wrong order is Bad.
    return message.substr(checkAt, width) == expected ? CheckResult::Good : CheckResult::Bad;
}

std::string_view ChecksumName(ChecksumKind kind)
{
    for (const Names &n : kNames)
        if (n.kind == kind)
            return n.name;
    return {};
}

std::string_view ChecksumDisplayName(ChecksumKind kind)
{
    for (const Names &n : kNames)
        if (n.kind == kind)
            return n.display;
    return {};
}

// Takes either the short name or the displayed one, so "CRC16-Modbus" and "crc-16/modbus" both
// give Crc16Modbus. An unknown name gives nullopt, which keeps it apart from "none", a kind of its
// own.
std::optional<ChecksumKind> ChecksumKindNamed(std::string_view name)
{
    for (const Names &n : kNames)
        if (sameIgnoringCase(name, n.name) || sameIgnoringCase(name, n.display))
            return n.kind;
    return std::nullopt;
}
