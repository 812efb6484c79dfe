#include "cli/DisplayText.h"

#include "cli/CliOutput.h"
#include "codec/GbkTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__) && defined(__x86_64__)

// A GBK text of a data line in one pass, with a form of its own for each ASCII byte of up to six
// bytes (a JSON string's \u00XX is that long), so that a JSON line's text is decoded and escaped
// at once. A flood of random bytes has a high byte in every few, and walking them one character
// after the other makes each position wait for the one before (does a character start here?).
// Here the positions of 64 bytes are first looked up independently, the starts of the block's
// characters then worked out in a few word operations, and only the copies of the forms remain
// one after the other. Runs of ASCII bytes that are their own form go out as blocks.
class BlockWalk {
public:
    // `ascii` gives each ASCII byte's form (at most six bytes); with joinCrLf "\r\n" is the form
    // of '\r' alone. Only printable bytes may be their own form, and all of them except '"' and
    // '\\' must be.
    BlockWalk(const GbkTable &table, const std::array<std::string, 128> &ascii, bool joinCrLf);

    // Output room for `size` bytes: no byte gives more than the longest form (three for a
    // character, U+FFFD or a mark), and every step stores eight.
    size_t Room(size_t size) const { return longest_ * size + 8; }
    char *Write(std::string_view bytes, char *to) const;

    struct Form {
        uint64_t bytes = 0;      // as they lie in memory, the rest zero
        uint8_t length = 0;      // 1 to 6
        bool takesNext = false;  // the character is this byte and the next
    };

private:
    void set(uint32_t index, const Form &form);
    // Bit k set for each of the 64 bytes at p that is not its own form.
    uint64_t notPlain(const unsigned char *p) const;
    // One character after the other, for the last bytes of a text.
    char *writeTail(const unsigned char *p, const unsigned char *end, bool trail, char *to) const;

    // Each indexed by a position's byte and the next as one little-endian load: b0 | b1 << 8.
    std::vector<uint64_t> forms_ = std::vector<uint64_t>(65536);
    std::vector<uint8_t> steps_ = std::vector<uint8_t>(65536);  // length | takesNext << 7
    std::array<Form, 256> last_{};                              // a byte with no next one
    bool quotesNotPlain_ = false;
    size_t longest_ = 3;
};

BlockWalk::Form FromStep(const DecodeStep &step)
{
    BlockWalk::Form form;
    std::memcpy(&form.bytes, step.utf8, step.length);
    form.length = step.length;
    form.takesNext = step.advance == 2;
    return form;
}

BlockWalk::BlockWalk(const GbkTable &table, const std::array<std::string, 128> &ascii, bool joinCrLf)
{
    std::array<Form, 128> asciiForms{};
    for (size_t c = 0; c < 128; ++c) {
        std::memcpy(&asciiForms[c].bytes, ascii[c].data(), ascii[c].size());
        asciiForms[c].length = uint8_t(ascii[c].size());
        longest_ = std::max(longest_, ascii[c].size());
    }
    quotesNotPlain_ = ascii['"'] != "\"";
    unsigned char pair[2];
    for (uint32_t c = 0; c < 0x100; ++c) {
        pair[0] = uint8_t(c);
        last_[c] = c < 0x80 ? asciiForms[c] : FromStep(table.Step(pair, 1));
        for (uint32_t next = 0; next < 0x100; ++next) {
            pair[1] = uint8_t(next);
            Form form = c < 0x80 ? asciiForms[c] : FromStep(table.Step(pair, 2));
            if (c == '\r' && joinCrLf)
                form.takesNext = next == '\n';
            set(c | next << 8, form);
        }
    }
}

void BlockWalk::set(uint32_t index, const Form &form)
{
    forms_[index] = form.bytes;
    steps_[index] = uint8_t(form.length | (form.takesNext ? 0x80 : 0));
}

uint64_t BlockWalk::notPlain(const unsigned char *p) const
{
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        // 0x20-0x7E plus 0x60 are 0x80-0xDE, the signed bytes up to -34; every other byte lands above.
        __m128i bad = _mm_cmpgt_epi8(_mm_add_epi8(block, _mm_set1_epi8(0x60)), _mm_set1_epi8(-34));
        if (quotesNotPlain_)
            bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                 _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
        mask |= uint64_t(unsigned(_mm_movemask_epi8(bad))) << (16 * i);
    }
    return mask;
}

char *BlockWalk::writeTail(const unsigned char *p, const unsigned char *end, bool trail, char *to) const
{
    for (; p < end; ++p) {
        if (trail) {
            trail = false;
            continue;
        }
        uint64_t bytes;
        uint8_t step;
        if (end - p >= 2) {
            const uint32_t index = uint32_t{p[0]} | uint32_t{p[1]} << 8;
            bytes = forms_[index];
            step = steps_[index];
        } else {
            bytes = last_[*p].bytes;
            step = uint8_t(last_[*p].length | (last_[*p].takesNext ? 0x80 : 0));
        }
        std::memcpy(to, &bytes, sizeof bytes);
        to += step & 0x7F;
        trail = step & 0x80;
    }
    return to;
}

// The positions of a block that are the second byte of a character: a byte that takes the next
// takes it only when it starts a character itself, so in a run of such bytes every other one
// does. `trail` says whether the block's first position is taken by the byte before; it comes
// back saying the same of the next block's.
uint64_t Trails(uint64_t takesNext, bool &trail)
{
    constexpr uint64_t kEven = 0x5555555555555555ULL;
    const uint64_t carry = trail ? 1 : 0;
    const uint64_t takers = takesNext & ~carry;
    const uint64_t follows = takers << 1 | carry;
    const uint64_t oddStarts = takers & ~kEven & ~follows;
    uint64_t evenRuns;
    trail = __builtin_add_overflow(oddStarts, takers, &evenRuns);
    return (kEven ^ (evenRuns << 1)) & follows;
}

// Whether at most eight bits are set.
bool FewBits(uint64_t bits)
{
    for (int i = 0; i < 8 && bits; ++i)
        bits &= bits - 1;
    return bits == 0;
}

// Each of the 16 bits of `bits` as a byte of 0xFF or 0.
__m128i ExpandBits(unsigned bits)
{
    const __m128i both = _mm_unpacklo_epi64(_mm_set1_epi8(char(bits & 0xFF)), _mm_set1_epi8(char(bits >> 8)));
    const __m128i selector = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 1, 2, 4, 8, 16, 32, 64, char(128));
    return _mm_cmpeq_epi8(_mm_and_si128(both, selector), selector);
}

char *BlockWalk::Write(std::string_view text, char *to) const
{
    auto p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *const end = p + text.size();
    const uint64_t *const forms = forms_.data();
    const uint8_t *const steps = steps_.data();
    bool trail = false;  // whether the byte at p is the second of a character
    const auto at = [](const unsigned char *q) {
        uint16_t index;
        std::memcpy(&index, q, sizeof index);
        return index;
    };
    while (end - p > 64) {  // every position of the block has its next byte
        const uint64_t marks = notPlain(p);
        if (marks == 0 && !trail) {
            std::memcpy(to, p, 64);
            p += 64;
            to += 64;
            continue;
        }
        if (FewBits(marks)) {
            // A text: the runs between the marks go as blocks, a mark at a time (a plain byte
            // never takes the next, so only a mark can make the next byte a second one).
            int from = trail ? 1 : 0;
            for (uint64_t m = marks; m; m &= m - 1) {
                const int k = std::countr_zero(m);
                if (k < from)
                    continue;  // the second byte of a character already written
                std::memcpy(to, p + from, size_t(k - from));
                to += k - from;
                const uint16_t index = at(p + k);
                const uint64_t bytes = forms[index];
                std::memcpy(to, &bytes, sizeof bytes);
                to += steps[index] & 0x7F;
                from = k + 1 + (steps[index] >> 7);
            }
            if (from < 64) {
                std::memcpy(to, p + from, size_t(64 - from));
                to += 64 - from;
            }
            trail = from > 64;
            p += 64;
            continue;
        }
        // Each position looked up on its own, then which of them start a character, then the
        // forms: a position that does not start one adds nothing.
        alignas(16) uint8_t step[64];
        for (int k = 0; k < 64; ++k)
            step[k] = steps[at(p + k)];
        uint64_t takesNext = 0;
        for (int i = 0; i < 4; ++i)
            takesNext |=
                uint64_t(unsigned(_mm_movemask_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(step + 16 * i)))))
                << (16 * i);
        const uint64_t starts = ~Trails(takesNext, trail);
        for (int i = 0; i < 4; ++i) {
            const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(step + 16 * i));
            const __m128i kept =
                _mm_and_si128(_mm_and_si128(s, _mm_set1_epi8(0x7F)), ExpandBits(unsigned(starts >> (16 * i)) & 0xFFFF));
            _mm_store_si128(reinterpret_cast<__m128i *>(step + 16 * i), kept);
        }
        for (int k = 0; k < 64; ++k) {
            const uint64_t bytes = forms[at(p + k)];
            std::memcpy(to, &bytes, sizeof bytes);
            to += step[k];
        }
        p += 64;
    }
    return writeTail(p, end, trail, to);
}

// The forms a walk takes, one string per ASCII byte.
std::array<std::string, 128> DisplayForms()
{
    std::array<std::string, 128> forms;
    for (size_t c = 0; c < forms.size(); ++c)
        forms[c].assign(kAsciiForms[c].utf8, kAsciiForms[c].length);
    return forms;
}

std::array<std::string, 128> JsonForms()
{
    std::array<std::string, 128> forms;
    for (size_t c = 0; c < forms.size(); ++c)
        AppendJsonString(forms[c], std::string(1, char(c)));
    return forms;
}

#endif

}  // namespace

void AppendDisplayText(std::string &out, const TextCodec &codec, std::string_view bytes)
{
    const GbkTable *table = codec.gbkTable();
    if (!table) {
        AppendDisplayForm(out, codec.decode(bytes));
        return;
    }
    // The marks fall on the same bytes as in the decoded text: the table's characters have no
    // ASCII byte in them. "\r\n" is one mark.
#if defined(__SSE2__) && defined(__x86_64__)
    static const BlockWalk display(*table, DisplayForms(), true);
    const size_t start = out.size();
    out.resize(start + display.Room(bytes.size()));
#else
    static const GbkWalk display(*table, kAsciiForms, true);
    const size_t start = out.size();
    out.resize(start + GbkTable::Room(bytes.size()));
#endif
    out.resize(size_t(display.Write(bytes, out.data() + start) - out.data()));
}

void AppendJsonText(std::string &out, std::string &scratch, const TextCodec &codec, std::string_view bytes)
{
#if defined(__SSE2__) && defined(__x86_64__)
    // Escaping works on the ASCII bytes alone (no character of the table has one in its UTF-8),
    // so each ASCII byte's escape is its form in the same walk.
    if (const GbkTable *table = codec.gbkTable()) {
        static const BlockWalk json(*table, JsonForms(), false);
        const size_t start = out.size();
        out.resize(start + json.Room(bytes.size()));
        out.resize(size_t(json.Write(bytes, out.data() + start) - out.data()));
        return;
    }
#endif
    scratch.clear();
    codec.appendDecoded(scratch, bytes);
    AppendJsonString(out, scratch);
}
