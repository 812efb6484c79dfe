#include "codec/GbkTable.h"

#include <algorithm>
#include <bit>
#include <iconv.h>

namespace {

// The first character iconv makes of these bytes and how many of them it took; the default step
// (U+FFFD, one byte on) when the first byte starts none.
DecodeStep Learn(iconv_t cd, std::array<char, 2> in, size_t size)
{
    for (size_t take = 1; take <= size; ++take) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *src = in.data();
        size_t srcLeft = take;
        char out[8];
        char *dst = out;
        size_t dstLeft = sizeof out;
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0 && dst - out > 0 &&
            dst - out <= 4) {
            DecodeStep step;
            step.advance = uint8_t(take);
            step.length = uint8_t(dst - out);
            std::fill(std::begin(step.utf8), std::end(step.utf8), '\0');
            std::copy(out, dst, step.utf8);
            return step;
        }
    }
    return {};
}

// A character the table can hold: no ASCII byte in its UTF-8 and at most three bytes of it.
bool Fits(const DecodeStep &step)
{
    return step.length <= 3 && std::none_of(step.utf8, step.utf8 + step.length,
                                            [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The top bit of each of the eight bytes that is a control character or from 0x80 up: its own
// top bit, a borrow when 0x20 is taken from it, a carry when one is added to 0x7F. A borrow or
// carry can only mark a byte above one that is marked itself, so the lowest mark is exact.
uint64_t NotPrintable(uint64_t word)
{
    return (word | (word - EveryByte(0x20)) | (word + EveryByte(0x01))) & EveryByte(0x80);
}

// The last byte of an entry as it lies in memory: its length and whether it takes the next byte.
constexpr uint32_t LastByte(uint32_t entry)
{
    return std::endian::native == std::endian::little ? entry >> 24 : entry & 0xFF;
}

// What each ASCII byte is in UTF-8: itself.
const std::array<DecodeStep, 128> &AsciiAsItself()
{
    static const std::array<DecodeStep, 128> forms = [] {
        std::array<DecodeStep, 128> ascii{};
        for (size_t c = 0; c < ascii.size(); ++c)
            ascii[c] = {1, 1, {char(c), '\0', '\0', '\0'}};
        return ascii;
    }();
    return forms;
}

}  // namespace

const GbkTable *GbkTable::Get()
{
    static const GbkTable table;
    return table.usable_ ? &table : nullptr;
}

GbkTable::GbkTable()
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    bool usable = true;
    for (int c = 0; c < 0x80 && usable; ++c) {
        const DecodeStep s = Learn(cd, {char(c)}, 1);
        usable = s.advance == 1 && s.length == 1 && s.utf8[0] == char(c);
    }
    for (int lead = 0x80; lead < 0x100 && usable; ++lead) {
        DecodeStep &single = singles_[size_t(lead - 0x80)];
        single = Learn(cd, {char(lead)}, 1);
        usable = Fits(single);
        for (int next = 0; next < 0x100 && usable; ++next) {
            DecodeStep &pair = pairs_[size_t(lead - 0x80) * 256 + size_t(next)];
            pair = Learn(cd, {char(lead), char(next)}, 2);
            usable = Fits(pair);
        }
    }
    iconv_close(cd);
    usable_ = usable;
}

char *GbkTable::Decode(std::string_view bytes, char *to) const
{
    static const GbkWalk plain(*this, AsciiAsItself(), false);
    return plain.Write(bytes, to);
}

GbkWalk::GbkWalk(const GbkTable &table, const std::array<DecodeStep, 128> &ascii, bool joinCrLf)
    : table_(table),
      ascii_(ascii)
{
    unsigned char pair[2];
    for (uint32_t c = 0; c < 0x100; ++c) {
        pair[0] = uint8_t(c);
        for (uint32_t next = 0; next < 0x100; ++next) {
            pair[1] = uint8_t(next);
            DecodeStep step = c >= 0x80 ? table.Step(pair, 2) : ascii[c];
            if (c == '\r' && joinCrLf)
                step.advance = next == '\n' ? 2 : 1;
            Set(c * 256 + next, step);
        }
    }
    for (size_t c = 0; c < 0x80; ++c)
        controlsAsThemselves_ = controlsAsThemselves_ && ascii[c].length == 1 && ascii[c].utf8[0] == char(c);
    controlsAsThemselves_ = controlsAsThemselves_ && !joinCrLf;
}

void GbkWalk::Set(uint32_t index, const DecodeStep &step)
{
    const char bytes[4] = {step.utf8[0], step.utf8[1], step.utf8[2], char(step.length | (step.advance - 1) << 4)};
    std::memcpy(&entries_[index], bytes, sizeof bytes);
}

char *GbkWalk::Write(std::string_view bytes, char *to) const
{
    auto p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const end = p + bytes.size();
    uint32_t start = 1;  // whether a character starts at p
    // The tables and the flag in locals: the output is written through a char pointer, which may
    // alias anything, so members would be loaded again after every store.
    const uint32_t *const entries = entries_.data();
    const bool controlsAsThemselves = controlsAsThemselves_;
    const auto position = [&](const unsigned char *at) {
        const uint32_t entry = entries[uint32_t{at[0]} << 8 | at[1]];
        std::memcpy(to, &entry, sizeof entry);  // whole entry; only its length counts
        const uint32_t last = LastByte(entry);
        to += (last & 7) & (0u - start);
        start = 1 - (start & last >> 4);
    };
    while (end - p > 8) {
        const uint64_t word = LoadWord(p);
        const uint64_t marks = controlsAsThemselves ? word & EveryByte(0x80) : NotPrintable(word);
        if (start && marks == 0) {
            std::memcpy(to, p, 8);
            p += 8;
            to += 8;
            continue;
        }
        // The plain bytes before the first that is not (a line break in a text, say) go as one
        // copy too; the walk takes up from that byte.
        if (const int plain = std::endian::native == std::endian::little ? std::countr_zero(marks) / 8 : 0;
            start && plain > 0) {
            std::memcpy(to, p, 8);
            p += plain;
            to += plain;
            continue;
        }
        for (int k = 0; k < 8; ++k)
            position(p + k);
        p += 8;
    }
    for (; end - p >= 2; ++p)
        position(p);
    if (p < end && start) {  // the last byte, with no next one
        const DecodeStep &step = *p < 0x80 ? ascii_[*p] : table_.Step(p, 1);
        std::memcpy(to, step.utf8, sizeof step.utf8);
        to += step.length;
    }
    return to;
}
