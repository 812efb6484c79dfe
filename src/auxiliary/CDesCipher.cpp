/*
 * Turns text into capital letters through a block cipher and back, and picks the address a web
 * pane opens. Encipher and Decipher cut their input into 8-byte blocks, and each block gets its
 * own key schedule and passes through sixteen rounds in runBlock, where the two directions differ
 * only in the order of the round keys. The S-box tables come from the caller and are copied into
 * the object. SelectPaneAddress sits on top: it deciphers the stored text, then lets the result
 * through only if it looks like a web address.
 */
#include "auxiliary/CDesCipher.h"

#include <algorithm>

namespace {

// The standard's bit tables, numbered from 1 at the most significant bit of their input.
// clang-format off
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Inverse of the initial permutation: that one moves bit 58 to place 1, and entry 58 here is 1,
// which takes it back.
constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, a full turn of each 28-bit half.
constexpr int kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// clang-format on

constexpr int kRounds = 16;
constexpr std::uint32_t kHalfKeyMask = 0x0FFFFFFF;

template <std::size_t N>
std::uint64_t permute(std::uint64_t in, int inBits, const std::uint8_t (&table)[N])
{
    std::uint64_t out = 0;
    // Table entries are read in output order, so the first one ends up as the top bit of an N-bit
    // result. With 64 input bits, position 58 is fetched by a right shift of 6.
    for (std::uint8_t position : table)
        out = (out << 1) | ((in >> (inBits - position)) & 1U);
    return out;
}

using RoundKeys = std::array<std::uint64_t, kRounds>;

// Built afresh for every block: the schedule is cheap next to anything that shows a web page,
// and no shared work table means no shared state between threads.
RoundKeys keySchedule(const DesBlock &key)
{
    std::uint64_t key64 = 0;
    for (std::uint8_t byte : key)
        key64 = (key64 << 8) | byte;
    const std::uint64_t cd = permute(key64, 64, kPermutedChoice1);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & kHalfKeyMask;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & kHalfKeyMask;
    RoundKeys keys{};
    for (int round = 0; round < kRounds; ++round) {
        const int r = kRotations[round];
        // The mask drops the bits shifted past bit 27, which the right shift has already brought
        // back at the bottom: 0x8000001 turned by 1 becomes 0x0000003.
        c = ((c << r) | (c >> (28 - r))) & kHalfKeyMask;
        d = ((d << r) | (d >> (28 - r))) & kHalfKeyMask;
        keys[round] = permute((std::uint64_t{c} << 28) | d, 56, kPermutedChoice2);
    }
    return keys;
}

std::uint32_t roundFunction(std::uint32_t right, std::uint64_t roundKey, const DesSBoxes &sboxes)
{
    const std::uint64_t mixed = permute(right, 32, kExpansion) ^ roundKey;
    std::uint32_t out = 0;
    // Table 0 takes the top six bits (shift 42) and table 7 the lowest six (shift 0). OR is enough
    // to combine them when the tables fill separate output bits.
    for (int n = 0; n < 8; ++n)
        out |= sboxes[n][(mixed >> (42 - 6 * n)) & 0x3F];
    return out;
}

DesBlock runBlock(const DesBlock &block, const RoundKeys &keys, bool decrypt, const DesSBoxes &sboxes)
{
    std::uint64_t v = 0;
    for (std::uint8_t byte : block)
        v = (v << 8) | byte;
    v = permute(v, 64, kInitialPermutation);
    std::uint32_t left = static_cast<std::uint32_t>(v >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(v);
    for (int round = 0; round < kRounds; ++round) {
        // Running the same rounds with the keys reversed undoes them, even though roundFunction
        // itself need not be invertible. Both directions therefore need the same tables, but not
        // the standard ones.
        const std::uint64_t k = keys[decrypt ? kRounds - 1 - round : round];
        const std::uint32_t next = left ^ roundFunction(right, k, sboxes);
        left = right;
        right = next;
    }
    // The last round does not swap: the halves go out as (right, left).
    v = permute((std::uint64_t{right} << 32) | left, 64, kFinalPermutation);
    DesBlock out{};
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
    return out;
}

bool isCapitalLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Two letters make one byte; 'Q'-'Z' wrap in the high half and spill into bit 4 in the low
// half, which keeps the reading of texts that were never made by Encipher well defined.
std::uint8_t letterPairToByte(char first, char second)
{
    // Both letters must be 'A'-'Z', which Decipher checks beforehand. "BC" gives 0x12; "KR" gives
    // 0xA0 | 0x11 = 0xB1.
    const int high = ((first - 'A') % 16) * 16;
    const int low = second - 'A';
    return static_cast<std::uint8_t>((high | low) & 0xFF);
}

}  // namespace

DesBlock DesEncryptBlock(const DesBlock &key, const DesBlock &block, const DesSBoxes &sboxes)
{
    return runBlock(block, keySchedule(key), false, sboxes);
}

DesBlock DesDecryptBlock(const DesBlock &key, const DesBlock &block, const DesSBoxes &sboxes)
{
    return runBlock(block, keySchedule(key), true, sboxes);
}

CDesCipher::CDesCipher(std::string_view keyText, const DesSBoxes &sboxes) : m_sboxes(sboxes)
{
    // A shorter key leaves zero bytes behind it, since m_key starts zeroed.
    const std::size_t n = std::min(keyText.size(), kKeyTextMax);
    std::copy_n(keyText.begin(), n, m_key.begin());
}

DesBlock CDesCipher::cipherKey() const
{
    DesBlock key{};
    std::copy_n(m_key.begin(), key.size(), key.begin());
    return key;
}

bool CDesCipher::Decipher(std::string_view text, std::string &out) const
{
    // Cleared before the checks, so a refused text cannot leave an earlier result behind. The text
    // must not be a view into out.
    out.clear();
    if (!std::all_of(text.begin(), text.end(), isCapitalLetter))
        return false;
    // The empty test is needed because all_of accepts an empty text.
    if (text.empty() || text.size() % kLettersPerBlock != 0)
        return false;
    for (std::size_t at = 0; at < text.size(); at += kLettersPerBlock) {
        DesBlock block{};
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = letterPairToByte(text[at + 2 * i], text[at + 2 * i + 1]);
        for (std::uint8_t byte : DesDecryptBlock(cipherKey(), block, m_sboxes)) {
            // The rest of this block is padding or leftover, and later blocks are not deciphered.
            if (byte == 0)
                return true;
            out.push_back(static_cast<char>(byte));
        }
    }
    return false;
}

std::string CDesCipher::Encipher(std::string_view bytes) const
{
    std::string text;
    // Nine bytes make two blocks and so 32 letters. Empty input gives an empty text, which
    // Decipher refuses.
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        DesBlock block{};
        const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<std::uint8_t>(bytes[at + i]);
        for (std::uint8_t byte : DesEncryptBlock(cipherKey(), block, m_sboxes)) {
            // High half first, matching letterPairToByte: 0x4E becomes "EO".
            text.push_back(static_cast<char>('A' + (byte >> 4)));
            text.push_back(static_cast<char>('A' + (byte & 0x0F)));
        }
    }
    return text;
}

namespace {

// The prefix must be given in lower case, because only the text's letters are folded. Folding
// covers ASCII alone and does not depend on the locale.
bool startsWithNoCase(const std::string &text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

bool PlausiblePaneAddress(const std::string &address)
{
    return address.size() <= kMaxPaneAddressBytes &&
           (startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://"));
}

// The size limit works out at 4114 letters. The longest accepted address, 2048 bytes plus its
// zero, pads to 2056 bytes or 4112 letters, so it still fits.
std::string SelectPaneAddress(const CDesCipher &cipher, const std::string &plain, const std::string &enciphered)
{
    // A stored text far longer than any plausible address needs is damaged: it gives a blank
    // pane without being deciphered, so a huge setting costs nothing at start-up.
    if (enciphered.size() > 2 * (kMaxPaneAddressBytes + 1) + CDesCipher::kLettersPerBlock)
        return {};
    std::string deciphered;
    cipher.Decipher(enciphered, deciphered);
    // An empty deciphered text differs from a non-empty plain address and is therefore chosen,
    // which ends in a blank pane; plain is not a fallback for a text that fails to decipher.
    std::string chosen = deciphered != plain ? deciphered : plain;
    if (!PlausiblePaneAddress(chosen))
        return {};
    return chosen;
}
