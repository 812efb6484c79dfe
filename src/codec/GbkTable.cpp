#include "codec/GbkTable.h"

#include <algorithm>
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
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0 &&
            dst - out > 0 && dst - out <= 4) {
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

bool HasAscii(const DecodeStep &step)
{
    return std::any_of(step.utf8, step.utf8 + step.length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
        usable = !HasAscii(single);
        for (int next = 0; next < 0x100 && usable; ++next) {
            DecodeStep &pair = pairs_[size_t(lead - 0x80) * 256 + size_t(next)];
            pair = Learn(cd, {char(lead), char(next)}, 2);
            usable = !HasAscii(pair);
        }
    }
    iconv_close(cd);
    usable_ = usable;
}

char *GbkTable::Decode(std::string_view bytes, char *to) const
{
    auto p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const end = p + bytes.size();
    while (p < end) {
        // Text is mostly ASCII, which is itself: eight bytes at a time while none has its top bit.
        while (end - p >= 8 && (LoadWord(p) & EveryByte(0x80)) == 0) {
            std::memcpy(to, p, 8);
            p += 8;
            to += 8;
        }
        if (p == end)
            break;
        if (*p < 0x80) {
            *to++ = char(*p++);
            continue;
        }
        const DecodeStep &step = Step(p, size_t(end - p));
        std::memcpy(to, step.utf8, sizeof step.utf8);  // whole entry, then only its length counts
        to += step.length;
        p += step.advance;
    }
    return to;
}
