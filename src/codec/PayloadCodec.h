// Row text to payload bytes and received bytes to display text, shared by the three traffic
// pages and the servers' automatic replies. Pure functions, no state: the hex flag of each call
// comes from the calling page's check box at that moment. Every argument and result here is in
// code-page bytes; the caller converts to and from UTF-8 with TextCodec. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class PayloadError { None, OddLength, TooLong, BadDigit };

// A hex payload is built in a buffer of this size and is at most one byte shorter.
inline constexpr size_t kHexPayloadBuffer = 128;
inline constexpr size_t kMaxHexPayload = kHexPayloadBuffer - 1;

// The message the caller shows for an error (UTF-8, from the string table); nullptr for None.
const char *PayloadErrorMessage(PayloadError error);

// '0'-'9', 'A'-'F' and 'a'-'f' (case may differ within the pair); any other byte fails.
std::optional<uint8_t> ParseHexPair(char first, char second);

struct EncodedPayload {
    PayloadError error = PayloadError::None;
    std::string bytes;  // empty whenever error is not None
};

// Text mode: the row's bytes as they are, blanks included, nothing added.
// Hex mode: every 0x20 blank is dropped (even inside a pair; tabs are not blanks), then an odd
// digit count fails with OddLength, 256 digits or more with TooLong, a pair that is not two hex
// digits with BadDigit. A row of blanks only gives an empty payload and no error.
EncodedPayload EncodePayload(std::string_view rowBytes, bool hexMode);

// Hex mode: "%02X " per byte, so 3 * count characters ending in a blank. Text mode: the count
// bytes as they are, zero bytes included. Called for every painted line of a
// data display, so the hex path does one allocation and a table lookup per byte.
std::string FormatPayload(const uint8_t *data, size_t count, bool hexMode);

// The two upper-case hex digits of each byte, with nothing between them, at `to` (2 * count).
void WriteHexDigits(const uint8_t *bytes, size_t count, char *to);

// FormatPayload's hex text appended to `out` in place, for the lines built in one buffer.
void AppendPayloadHex(std::string &out, const uint8_t *data, size_t count);

// The row text with its 0x20 blanks removed: what a hex-mode row is recorded as (the digits sent).
std::string HexDigitsOnly(std::string_view rowBytes);
