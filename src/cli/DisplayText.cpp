#include "cli/DisplayText.h"

#include "cli/CliOutput.h"
#include "codec/GbkTable.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// AppendDisplayForm's mark of each ASCII byte.
constexpr std::array<DecodeStep, 128> MakeAsciiForms()
{
    std::array<DecodeStep, 128> forms{};
    for (size_t c = 0; c < forms.size(); ++c) {
        DecodeStep &form = forms[c];
        if (c == '\r' || c == '\n')
            form = {1, 3, {'\xE2', '\x86', '\xB5', '\0'}};  // U+21B5
        else if (c == '\t')
            form = {1, 1, {' ', '\0', '\0', '\0'}};
        else if (c < 0x20 || c == 0x7F)
            form = {1, 2, {'\xC2', '\xB7', '\0', '\0'}};  // U+00B7
        else
            form = {1, 1, {char(c), '\0', '\0', '\0'}};
    }
    return forms;
}

constexpr std::array<DecodeStep, 128> kAsciiForms = MakeAsciiForms();

// None of the eight bytes is a control character or from 0x80 up: no top bit, none below 0x20
// (subtracting 0x20 borrows into its top bit) and none 0x7F (adding one carries into it).
bool AllPrintable(uint64_t word)
{
    return ((word | (word - EveryByte(0x20)) | (word + EveryByte(0x01))) & EveryByte(0x80)) == 0;
}

// GBK decoded and drawn in one pass. What a position shows depends only on its byte and the
// next: a GBK character, a byte that starts none (U+FFFD), an ASCII byte or its mark, and "\r\n"
// is one mark over two bytes. Every position is looked up, whether a character starts there or
// not, and only where one starts does the output move on; so no lookup waits for the one
// before, which is what makes random bytes slow to walk one character after the other.
// An entry is four bytes as they lie in memory: its UTF-8 (at most three bytes; GBK is all in
// the first plane), then its length in bits 0-2 of the last one and in bit 4 whether it takes the
// next byte too.
class GbkDisplay {
public:
    static const GbkDisplay *Get(const GbkTable &table)
    {
        static const GbkDisplay display(table);
        return display.usable_ ? &display : nullptr;
    }

    // Writes the text at `to`, which has GbkTable::Room(bytes.size()); gives its end.
    char *Draw(std::string_view bytes, char *to) const
    {
        auto p = reinterpret_cast<const unsigned char *>(bytes.data());
        const unsigned char *const end = p + bytes.size();
        uint32_t start = 1;  // whether a character starts at p
        const auto position = [&](const unsigned char *at) {
            const uint32_t entry = Entry(at[0], at[1]);
            std::memcpy(to, &entry, sizeof entry);  // whole entry; only its length counts
            const uint32_t last = std::endian::native == std::endian::little ? entry >> 24 : entry & 0xFF;
            to += (last & 7) & (0u - start);
            start = 1 - (start & last >> 4);
        };
        while (end - p > 8) {
            if (start & AllPrintable(LoadWord(p))) {
                std::memcpy(to, p, 8);
                p += 8;
                to += 8;
                continue;
            }
            for (int k = 0; k < 8; ++k)
                position(p + k);
            p += 8;
        }
        for (; end - p >= 2; ++p)
            position(p);
        if (p < end && start) {  // the last byte, with no next one
            const DecodeStep &step = *p < 0x80 ? kAsciiForms[*p] : table_.Step(p, 1);
            std::memcpy(to, step.utf8, sizeof step.utf8);
            to += step.length;
        }
        return to;
    }

private:
    // The entries: the GBK pairs by lead and next byte, then a carriage return by the next byte,
    // then every other ASCII byte on its own.
    static constexpr uint32_t kReturnRow = 128 * 256;
    static constexpr uint32_t kAsciiRow = kReturnRow + 256;

    explicit GbkDisplay(const GbkTable &table) : table_(table)
    {
        usable_ = true;
        unsigned char pair[2];
        for (int lead = 0x80; lead < 0x100; ++lead) {
            const uint32_t row = uint32_t(lead - 0x80) * 256;
            rows_[size_t(lead)] = row | 0xFFu << 16;
            pair[0] = uint8_t(lead);
            for (int next = 0; next < 0x100; ++next) {
                pair[1] = uint8_t(next);
                Set(row + uint32_t(next), table.Step(pair, 2));
            }
        }
        rows_['\r'] = kReturnRow | 0xFFu << 16;
        for (int next = 0; next < 0x100; ++next) {
            DecodeStep mark = kAsciiForms['\r'];
            mark.advance = next == '\n' ? 2 : 1;
            Set(kReturnRow + uint32_t(next), mark);
        }
        for (uint32_t c = 0; c < 0x80; ++c) {
            if (c != '\r')
                rows_[c] = kAsciiRow + c;
            Set(kAsciiRow + c, kAsciiForms[c]);
        }
    }

    void Set(uint32_t index, const DecodeStep &step)
    {
        if (step.length > 3 || step.advance > 2) {
            usable_ = false;
            return;
        }
        const char bytes[4] = {step.utf8[0], step.utf8[1], step.utf8[2], char(step.length | (step.advance - 1) << 4)};
        std::memcpy(&entries_[index], bytes, sizeof bytes);
    }

    // A row per byte: where its entries start (low 16 bits) and which bits of the next byte
    // choose among them (bits 16-23: all for a GBK lead and a carriage return, none otherwise).
    uint32_t Entry(unsigned char c, unsigned char next) const
    {
        const uint32_t row = rows_[c];
        return entries_[(row & 0xFFFF) + (next & row >> 16)];
    }

    const GbkTable &table_;
    bool usable_ = false;
    std::array<uint32_t, 256> rows_{};
    std::vector<uint32_t> entries_ = std::vector<uint32_t>(kAsciiRow + 128);
};

}  // namespace

void AppendDisplayText(std::string &out, const TextCodec &codec, std::string_view bytes)
{
    const GbkTable *table = codec.gbkTable();
    const GbkDisplay *display = table ? GbkDisplay::Get(*table) : nullptr;
    if (!display) {
        AppendDisplayForm(out, codec.decode(bytes));
        return;
    }
    const size_t start = out.size();
    out.resize(start + GbkTable::Room(bytes.size()));
    out.resize(size_t(display->Draw(bytes, out.data() + start) - out.data()));
}
