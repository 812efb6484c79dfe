// Check bytes over a message: the simple sums and the CRCs that devices on serial lines and
// fieldbus gateways use. Appended to a send, or checked on a received message. Pure functions;
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ChecksumKind { None, Sum8, Xor8, Lrc, Crc8, Crc16Modbus, Crc16CcittFalse, Crc16Xmodem, Crc32 };
enum class ByteOrder { Big, Little };

// Where the check goes and what it covers. On a send the check is appended and covers the bytes
// from `offset` to the end; on a received message it is the `width` bytes that end `trailer`
// bytes before the message's end (a kept delimiter, an end byte) and covers `offset` up to it.
struct ChecksumSetting {
    ChecksumKind kind = ChecksumKind::None;
    ByteOrder order = ByteOrder::Big;
    size_t offset = 0;
    size_t trailer = 0;
};

// 0 for None, 1, 2 or 4.
size_t ChecksumWidth(ChecksumKind kind);
// The order a kind is written in on the wire by the protocols that use it: CRC-16/MODBUS low
// byte first, every other kind high byte first.
ByteOrder DefaultByteOrder(ChecksumKind kind);
uint32_t ComputeChecksum(ChecksumKind kind, std::string_view bytes);
// The value as its ChecksumWidth bytes in the given order.
std::string ChecksumBytes(ChecksumKind kind, uint32_t value, ByteOrder order);

// message + the check over message[offset..]; the message alone for None. An offset beyond the
// message covers nothing (the check of no bytes).
std::string AppendChecksum(const ChecksumSetting &check, std::string_view message);

enum class CheckResult { Good, Bad, TooShort };
// TooShort: the message cannot hold the check, the trailer and the offset.
CheckResult VerifyChecksum(const ChecksumSetting &check, std::string_view message);

// Names as the settings, the rules file and the command line spell them ("crc16-modbus"), and
// the names shown in the dialogs ("CRC-16/MODBUS").
std::string_view ChecksumName(ChecksumKind kind);
std::string_view ChecksumDisplayName(ChecksumKind kind);
// Either form, case ignored; nothing for an unknown name.
std::optional<ChecksumKind> ChecksumKindNamed(std::string_view name);
inline constexpr ChecksumKind kChecksumKinds[] = {ChecksumKind::None,
                                                  ChecksumKind::Sum8,
                                                  ChecksumKind::Xor8,
                                                  ChecksumKind::Lrc,
                                                  ChecksumKind::Crc8,
                                                  ChecksumKind::Crc16Modbus,
                                                  ChecksumKind::Crc16CcittFalse,
                                                  ChecksumKind::Crc16Xmodem,
                                                  ChecksumKind::Crc32};
