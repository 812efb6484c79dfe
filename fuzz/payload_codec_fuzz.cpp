// Arbitrary row text through EncodePayload in both modes and arbitrary received bytes through
// FormatPayload, checking the promises callers rely on.
#include "codec/PayloadCodec.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Aborts rather than asserts, so a broken promise still stops the run when NDEBUG is defined.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkHexEncode(std::string_view row)
{
    const EncodedPayload payload = EncodePayload(row, true);
    const size_t digits = HexDigitsOnly(row).size();
    switch (payload.error) {
    case PayloadError::None:
        check(payload.bytes.size() <= kMaxHexPayload);
        check(payload.bytes.size() * 2 == digits);
        // What the display shows of a payload encodes back to the same payload.
        check(EncodePayload(
                  FormatPayload(reinterpret_cast<const uint8_t *>(payload.bytes.data()), payload.bytes.size(), true),
                  true)
                  .bytes == payload.bytes);
        break;
    // The three refusals have a fixed precedence. An odd count, say 3 digits, can only end here,
    // since every other case requires an even one; a row both too long and holding a bad digit
    // must report TooLong, because BadDigit requires a count below the buffer's limit.
    case PayloadError::OddLength: check(digits % 2 == 1); break;
    case PayloadError::TooLong: check(digits % 2 == 0 && digits >= 2 * kHexPayloadBuffer); break;
    case PayloadError::BadDigit: check(digits % 2 == 0 && digits < 2 * kHexPayloadBuffer); break;
    }
    // A refused row must leave no partial bytes behind.
    check(payload.error == PayloadError::None || payload.bytes.empty());
    check((PayloadErrorMessage(payload.error) == nullptr) == (payload.error == PayloadError::None));
}

void checkFormat(const uint8_t *data, size_t size)
{
    const std::string hex = FormatPayload(data, size, true);
    // Three characters per byte, the last one a blank: 2 bytes give 6 characters.
    check(hex.size() == size * 3);
    check(size == 0 || hex.back() == ' ');

    const std::string text = FormatPayload(data, size, false);
    check(text.size() == size);
    // The size test comes first so that memcmp never sees a null pointer from an empty input.
    check(size == 0 || std::memcmp(text.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view row(reinterpret_cast<const char *>(data), size);
    const EncodedPayload text = EncodePayload(row, false);
    check(text.error == PayloadError::None && text.bytes == row);
    checkHexEncode(row);
    checkFormat(data, size);
    return 0;
}
