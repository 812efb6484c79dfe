#include "codec/PayloadCodec.h"

#include "res/Strings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

#if defined(__SSE2__)
// The 32 hex digits of sixteen bytes, the high digit of each byte before its low one: each nibble
// to '0'-'9' or 'A'-'F' (seven more past nine). `first` holds those of bytes 0-7.
void HexDigitBlocks(const uint8_t *bytes, __m128i &first, __m128i &second)
{
    const __m128i low = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9);
    const auto digits = [&](__m128i nibbles) {
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                            _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), _mm_set1_epi8(7)));
    };
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(block, 4), low));
    const __m128i lowDigits = digits(_mm_and_si128(block, low));
    first = _mm_unpacklo_epi8(high, lowDigits);
    second = _mm_unpackhi_epi8(high, lowDigits);
}
#endif

}  // namespace

void WriteHexDigits(const uint8_t *bytes, size_t count, char *to)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; count - i >= 16; i += 16, to += 32) {
        __m128i first, second;
        HexDigitBlocks(bytes + i, first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), second);
    }
#endif
    for (; i < count; ++i, to += 2)
        std::memcpy(to, &kHexTable[size_t{bytes[i]} * 4], 2);
}

void AppendPayloadHex(std::string &out, const uint8_t *data, size_t count)
{
    const size_t start = out.size();
    out.resize(start + 3 * count + 1);
    char *to = out.data() + start;
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // Each four bytes' digits spread out with their blanks: eight bytes of text in one word
        // ("XX XX XX"), the four after them in another (" XX ").
        const auto spread = [&](uint64_t pairs) {
            const uint64_t head = (pairs & 0xFFFF) | (pairs & 0xFFFF0000) << 8 | (pairs & 0xFFFF00000000) << 16 |
                                  uint64_t{kBlank} << 16 | uint64_t{kBlank} << 40;
            const uint32_t tail = uint32_t{kBlank} | uint32_t(pairs >> 48) << 8 | uint32_t{kBlank} << 24;
            std::memcpy(to, &head, sizeof head);
            std::memcpy(to + 8, &tail, sizeof tail);
            to += 12;
        };
        for (; count - i >= 16; i += 16) {
            __m128i first, second;
            HexDigitBlocks(data + i, first, second);
            spread(uint64_t(_mm_cvtsi128_si64(first)));
            spread(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(first, first))));
            spread(uint64_t(_mm_cvtsi128_si64(second)));
            spread(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(second, second))));
        }
    }
#endif
    for (; i < count; ++i, to += 3)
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
