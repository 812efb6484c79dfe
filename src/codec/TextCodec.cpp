#include "codec/TextCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>
#include <cerrno>
#include <iconv.h>

namespace {

bool isAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

bool isUtf8Name(const std::string &name)
{
    return name == "UTF-8" || name == "utf-8" || name == "UTF8" || name == "utf8";
}

// The length of the UTF-8 sequence at the start of s (1 to 4), or 1 when it is not a valid one,
// never more than s holds.
size_t utf8SequenceLength(std::string_view s)
{
    const unsigned char lead = static_cast<unsigned char>(s[0]);
    // A sequence cut short by the end of the text counts as the bytes it has.
    const size_t full = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    const size_t length = std::min(s.size(), full);
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 1;
    return length;
}

// Converts with iconv, replacing what cannot be converted by `replacement` and skipping it, so
// the result is always produced. From UTF-8 a whole character is skipped (one '?' for a
// character the code page lacks, however many bytes it has); from a code page one byte.
// With `firstFailure`, stops instead at the first thing that cannot be converted and gives its
// offset in `in` there (npos when everything converts).
std::string convert(const char *to, const char *from, std::string_view in, std::string_view replacement,
                    size_t *firstFailure = nullptr)
{
    if (firstFailure)
        *firstFailure = std::string_view::npos;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(in);
    const bool fromUtf8 = std::string_view(from) == "UTF-8";
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char buffer[1024];
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char *dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a truncated sequence at the end): replace it and go on.
        if (firstFailure) {
            *firstFailure = size_t(src - in.data());
            break;
        }
        out.append(replacement);
        const size_t skip = fromUtf8 ? utf8SequenceLength({src, srcLeft}) : 1;
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char *dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    iconv_close(cd);
    return out;
}

// GBK to UTF-8 without iconv on every call: GBK has no state and no sequence longer than two
// bytes, so what iconv makes of the character at a position depends only on that byte and the
// next. Both are learnt from iconv itself, once, and replayed, so the text is the same byte for
// byte as `convert` gives (a byte that does not start a character: U+FFFD and one byte on).
struct GbkStep {
    uint8_t consumed = 0;  // bytes of the character; 0: not a character, one byte is skipped
    uint8_t length = 0;    // of its UTF-8 form
    char utf8[4] = {};
};

class GbkTable {
public:
    static const GbkTable *get()
    {
        static const GbkTable table;
        return table.usable_ ? &table : nullptr;
    }

    // The character at `at` (bytes[at] >= 0x80), with the byte after it when there is one.
    const GbkStep &step(std::string_view bytes, size_t at) const
    {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (at + 1 < bytes.size())
            return pairs_[size_t(lead - 0x80) * 256 + static_cast<unsigned char>(bytes[at + 1])];
        return singles_[lead - 0x80];
    }

private:
    GbkTable()
    {
        iconv_t cd = iconv_open("UTF-8", "GBK");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return;
        usable_ = true;
        for (int c = 0; c < 0x80 && usable_; ++c) {
            const GbkStep s = learn(cd, {char(c)}, 1);
            usable_ = s.consumed == 1 && s.length == 1 && s.utf8[0] == char(c);
        }
        for (int lead = 0x80; lead < 0x100; ++lead) {
            singles_[size_t(lead - 0x80)] = learn(cd, {char(lead)}, 1);
            for (int next = 0; next < 0x100; ++next)
                pairs_[size_t(lead - 0x80) * 256 + size_t(next)] = learn(cd, {char(lead), char(next)}, 2);
        }
        iconv_close(cd);
    }

    // The first character iconv makes of these bytes, and how many of them it took.
    static GbkStep learn(iconv_t cd, std::array<char, 2> in, size_t size)
    {
        GbkStep step;
        for (size_t take = 1; take <= size; ++take) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char *src = in.data();
            size_t srcLeft = take;
            char out[8];
            char *dst = out;
            size_t dstLeft = sizeof out;
            if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0 &&
                dst - out > 0 && dst - out <= 4) {
                step.consumed = uint8_t(take);
                step.length = uint8_t(dst - out);
                std::copy(out, dst, step.utf8);
                return step;
            }
        }
        return step;
    }

    bool usable_ = false;
    std::array<GbkStep, 128> singles_{};
    std::vector<GbkStep> pairs_ = std::vector<GbkStep>(128 * 256);
};

std::string decodeGbk(const GbkTable &table, std::string_view bytes)
{
    // No byte gives more than three (U+FFFD for one, at most four for a pair); four more for the
    // whole entry that the last character copies.
    std::string out(bytes.size() * 3 + sizeof GbkStep::utf8, '\0');
    char *to = out.data();
    const size_t size = bytes.size();
    for (size_t at = 0; at < size;) {
        const char c = bytes[at];
        if (static_cast<unsigned char>(c) < 0x80) {
            *to++ = c;
            ++at;
            continue;
        }
        const GbkStep &step = table.step(bytes, at);
        if (step.consumed == 0) {
            *to++ = '\xEF';
            *to++ = '\xBF';
            *to++ = '\xBD';
            ++at;
        } else {
            std::memcpy(to, step.utf8, sizeof step.utf8);  // whole entry, then only its length counts
            to += step.length;
            at += step.consumed;
        }
    }
    out.resize(size_t(to - out.data()));
    return out;
}

TextCodec &currentCodec()
{
    static TextCodec codec;
    return codec;
}

}  // namespace

TextCodec::TextCodec(std::string codePage) : codePage_(std::move(codePage))
{
    iconv_t cd = iconv_open("UTF-8", codePage_.c_str());
    valid_ = cd != reinterpret_cast<iconv_t>(-1);
    if (valid_)
        iconv_close(cd);
}

std::string TextCodec::encode(std::string_view utf8) const
{
    if (isAscii(utf8) || isUtf8Name(codePage_) || !valid_)
        return std::string(utf8);
    return convert(codePage_.c_str(), "UTF-8", utf8, "?");
}

std::optional<size_t> TextCodec::firstUnencodable(std::string_view utf8) const
{
    if (isAscii(utf8) || isUtf8Name(codePage_) || !valid_)
        return std::nullopt;
    size_t offset = std::string_view::npos;
    convert(codePage_.c_str(), "UTF-8", utf8, "?", &offset);
    if (offset == std::string_view::npos)
        return std::nullopt;
    return offset;
}

size_t TextCodec::utf8Length(std::string_view utf8)
{
    return utf8.empty() ? 0 : utf8SequenceLength(utf8);
}

std::string TextCodec::decode(std::string_view bytes) const
{
    if (isAscii(bytes))
        return std::string(bytes);
    if (valid_ && codePage_ == "GBK")
        if (const GbkTable *table = GbkTable::get())
            return decodeGbk(*table, bytes);
    return decodeThroughIconv(bytes);
}

std::string TextCodec::decodeThroughIconv(std::string_view bytes) const
{
    const char *from = valid_ ? codePage_.c_str() : "UTF-8";
    return convert("UTF-8", from, bytes, "\xEF\xBF\xBD");
}

const TextCodec &TextCodec::current()
{
    return currentCodec();
}

void TextCodec::setCurrent(const std::string &codePage)
{
    TextCodec codec(codePage);
    if (codec.isValid())
        currentCodec() = codec;
}
