// GBK to UTF-8 by table, for the displays that decode every received byte. GBK has no state and
// no sequence longer than two bytes, so what iconv makes of the character at a position depends
// only on that byte and the next. Both are learnt from iconv itself, once, and replayed, so the
// text is the same byte for byte as iconv gives (a byte that starts no character: U+FFFD and one
// byte on).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// What the code page makes of the character at a position.
struct DecodeStep {
    uint8_t advance = 1;  // the bytes it takes; 1 for a byte that starts no character
    uint8_t length = 3;   // the bytes of its UTF-8 form, U+FFFD for a byte that starts none
    char utf8[4] = {'\xEF', '\xBF', '\xBD', '\0'};
};

class GbkTable {
public:
    // Bytes of output room a decode of `size` bytes needs: no byte gives more than three (U+FFFD
    // or a mark for one, at most three for a pair), and a step copies a whole entry of four.
    static constexpr size_t Room(size_t size) { return 3 * size + sizeof DecodeStep::utf8; }

    // The table, or nullptr when this iconv has no GBK. Whenever there is one, an ASCII byte is
    // itself, no character of a byte from 0x80 up has an ASCII byte in its UTF-8 form (so every
    // ASCII byte of the text comes from the same byte of the input), and none has more than three
    // bytes of UTF-8 (GBK is all in the first plane).
    static const GbkTable *Get();

    // The character at p (*p >= 0x80), with `left` bytes (at least one) from p to the end.
    const DecodeStep &Step(const unsigned char *p, size_t left) const
    {
        return left > 1 ? pairs_[size_t(p[0] - 0x80) * 256 + p[1]] : singles_[p[0] - 0x80];
    }

    // Writes the UTF-8 of `bytes` at `to`, which has Room(bytes.size()); gives the end.
    char *Decode(std::string_view bytes, char *to) const;

private:
    GbkTable();

    bool usable_ = false;
    std::array<DecodeStep, 128> singles_{};
    std::vector<DecodeStep> pairs_ = std::vector<DecodeStep>(128 * 256);
};

// A GBK text in one pass, with a form of its own for each ASCII byte: itself for a plain decode,
// a mark for a display. What a position gives depends only on its byte and the next: a GBK
// character, U+FFFD for a byte that starts none, the form of an ASCII byte, or (with joinCrLf)
// the form of '\r' for "\r\n". Every position is looked up, whether a character starts there or
// not, and only where one starts does the output move on; so no lookup waits for the one before,
// which is what makes random bytes slow to walk one character after the other. Runs of eight
// bytes whose forms are themselves are copied as they are.
class GbkWalk {
public:
    // Each form at most three bytes; the printable ones (0x20-0x7E) the bytes themselves. Both
    // tables are kept by reference: they outlive the walk.
    GbkWalk(const GbkTable &table, const std::array<DecodeStep, 128> &ascii, bool joinCrLf);

    // Writes the text at `to`, which has GbkTable::Room(bytes.size()); gives its end.
    char *Write(std::string_view bytes, char *to) const;

private:
    // An entry for each byte and the one after it (256 KiB, read one position after the other
    // with a single lookup): a GBK pair, a carriage return that may join a line feed, or an ASCII
    // byte whatever follows it. An entry is four bytes as they lie in memory: the UTF-8, then its
    // length in bits 0-2 of the last byte and in bit 4 whether it takes the next byte too.
    void Set(uint32_t index, const DecodeStep &step);

    const GbkTable &table_;
    const std::array<DecodeStep, 128> &ascii_;
    bool controlsAsThemselves_ = true;  // then a run is any eight ASCII bytes, else printable ones
    std::vector<uint32_t> entries_ = std::vector<uint32_t>(256 * 256);
};

// Eight bytes as one word, for the scans that take a run of plain bytes eight at a time (the
// bytes of a buffer need not be aligned).
inline uint64_t LoadWord(const unsigned char *p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// A word with `value` in each of its eight bytes.
constexpr uint64_t EveryByte(uint8_t value)
{
    return 0x0101010101010101ULL * value;
}
