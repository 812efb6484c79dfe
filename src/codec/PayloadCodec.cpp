#include "codec/PayloadCodec.h"

#include "res/Strings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kBlank = ' ';

std::optional<uint8_t> hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// "00 " ... "FF ": three characters per byte value, each entry four wide so that formatting is
// one four-byte copy per byte (the fourth lands where the next byte's digits go).
constexpr std::array<char, 256 * 4> makeHexTable()
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 256 * 4> table{};
    for (size_t i = 0; i < 256; ++i) {
        table[i * 4] = digits[i >> 4];
        table[i * 4 + 1] = digits[i & 0x0F];
        table[i * 4 + 2] = kBlank;
    }
    return table;
}

constexpr std::array<char, 256 * 4> kHexTable = makeHexTable();

EncodedPayload failed(PayloadError error)
{
    EncodedPayload result;
    result.error = error;
    return result;
}

// Both length tests run on the digit count before anything is parsed, so the buffer below can
// never be overrun however long the row is.
EncodedPayload encodeHex(std::string_view rowBytes)
{
    const size_t digits = rowBytes.size() - static_cast<size_t>(std::count(rowBytes.begin(), rowBytes.end(), kBlank));
    if (digits % 2 != 0)
        return failed(PayloadError::OddLength);
    if (digits / 2 >= kHexPayloadBuffer)
        return failed(PayloadError::TooLong);

    std::array<char, kHexPayloadBuffer> buffer;
    size_t count = 0;
    char first = 0;
    bool haveFirst = false;
    for (char c : rowBytes) {
        if (c == kBlank)
            continue;
        if (!haveFirst) {
            first = c;
            haveFirst = true;
            continue;
        }
        const std::optional<uint8_t> byte = ParseHexPair(first, c);
        if (!byte)
            return failed(PayloadError::BadDigit);
        buffer[count++] = static_cast<char>(*byte);
        haveFirst = false;
    }
    return EncodedPayload{PayloadError::None, std::string(buffer.data(), count)};
}

}  // namespace

const char *PayloadErrorMessage(PayloadError error)
{
    switch (error) {
    case PayloadError::None: return nullptr;
    case PayloadError::OddLength: return str::kOddLength;
    case PayloadError::TooLong: return str::kTooLong;
    case PayloadError::BadDigit: return str::kBadDigit;
    }
    return nullptr;
}

std::optional<uint8_t> ParseHexPair(char first, char second)
{
    const std::optional<uint8_t> high = hexDigitValue(first);
    const std::optional<uint8_t> low = hexDigitValue(second);
    if (!high || !low)
        return std::nullopt;
    return static_cast<uint8_t>(*high * 16 + *low);
}

EncodedPayload EncodePayload(std::string_view rowBytes, bool hexMode)
{
    if (hexMode)
        return encodeHex(rowBytes);
    return EncodedPayload{PayloadError::None, std::string(rowBytes)};
}

std::string FormatPayload(const uint8_t *data, size_t count, bool hexMode)
{
    if (data == nullptr || count == 0)
        return {};
    // Every byte, a zero byte too: cutting the text there hid the rest of the read on screen and
    // in the recording. A list draws a zero byte as its control mark.
    if (!hexMode)
        return std::string(reinterpret_cast<const char *>(data), count);
    std::string text;
    AppendPayloadHex(text, data, count);
    return text;
}

void AppendPayloadHex(std::string &out, const uint8_t *data, size_t count)
{
    const size_t start = out.size();
    out.resize(start + 3 * count + 1);
    char *to = out.data() + start;
    for (size_t i = 0; i < count; ++i, to += 3)
        std::memcpy(to, &kHexTable[size_t{data[i]} * 4], 4);
    out.resize(start + 3 * count);
}

std::string HexDigitsOnly(std::string_view rowBytes)
{
    std::string digits;
    digits.reserve(rowBytes.size());
    for (char c : rowBytes)
        if (c != kBlank)
            digits.push_back(c);
    return digits;
}
