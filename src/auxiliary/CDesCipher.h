// The cipher that keeps the web panes' addresses out of plain sight in the product settings.
// It is DES (FIPS 46) applied to one 8-byte block at a time, without chaining; the enciphered
// form is a text of capital letters, two per byte. Qt-free; any thread may use a const object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using DesBlock = std::array<std::uint8_t, 8>;

// Entry x of table n is the output of S-box n for the 6-bit input x, already passed through the
// round function's P permutation and placed in the bit positions of the 32-bit round output
// (bit 31 is the first bit of the standard's numbering).
using DesSBoxes = std::array<std::array<std::uint32_t, 64>, 8>;

// One block through the cipher with the standard key schedule of the 8 key bytes (the parity bit
// of each byte is ignored). Bytes enter and leave in big-endian order.
DesBlock DesEncryptBlock(const DesBlock &key, const DesBlock &block, const DesSBoxes &sboxes);
DesBlock DesDecryptBlock(const DesBlock &key, const DesBlock &block, const DesSBoxes &sboxes);

class CDesCipher {
public:
    static constexpr std::size_t kKeyFieldSize = 16;
    static constexpr std::size_t kKeyTextMax = 13;  // the rest of the field stays zero
    static constexpr std::size_t kLettersPerBlock = 16;

    // Keeps at most kKeyTextMax characters of keyText; only the first 8 bytes key the cipher.
    CDesCipher(std::string_view keyText, const DesSBoxes &sboxes);
    virtual ~CDesCipher() = default;

    // Deciphers a text of letters 'A'-'Z' block by block until the first zero byte. True when a
    // zero byte was found: out then holds the bytes before it. False for a text with any other
    // character, an empty text or one whose length is not a multiple of 16 (out stays empty),
    // and for a text without a zero byte (out holds every deciphered byte).
    bool Decipher(std::string_view text, std::string &out) const;

    // The inverse: bytes padded with zero bytes to whole blocks, enciphered into letters 'A'-'P'.
    // Add the terminating zero byte yourself if the bytes do not already end in one.
    std::string Encipher(std::string_view bytes) const;

private:
    DesBlock cipherKey() const;

    std::array<std::uint8_t, kKeyFieldSize> m_key{};
    DesSBoxes m_sboxes;
};

// The longest address a web pane navigates to.
inline constexpr std::size_t kMaxPaneAddressBytes = 2048;
// An http or https address of at most kMaxPaneAddressBytes.
bool PlausiblePaneAddress(const std::string &address);

// What a web pane navigates to: the deciphered address when it differs from the plain one,
// otherwise the plain one. The decipher result is deliberately not consulted, so a damaged
// enciphered text yields whatever was deciphered (empty for a malformed text). Whatever is not a
// plausible address (see PlausiblePaneAddress: deciphered bytes without a zero, a damaged text
// that deciphers to junk) gives "", a blank pane, like a malformed text.
std::string SelectPaneAddress(const CDesCipher &cipher, const std::string &plain, const std::string &enciphered);
