#include "codec/TextCodec.h"

#include "codec/GbkTable.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

// In blocks of 64 bytes whose loop has no exit inside, so that it is taken many bytes at a time.
bool isAscii(std::string_view s)
{
    size_t i = 0;
    for (; s.size() - i >= 64; i += 64) {
        unsigned char any = 0;
        for (size_t k = 0; k < 64; ++k)
            any |= static_cast<unsigned char>(s[i + k]);
        if (any >= 0x80)
            return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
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

TextCodec &currentCodec()
{
    static TextCodec codec;
    return codec;
}

}  // namespace

bool IsAsciiBytes(std::string_view bytes)
{
    return isAscii(bytes);
}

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
    std::string out;
    appendDecoded(out, bytes);
    return out;
}

void TextCodec::appendDecoded(std::string &out, std::string_view bytes) const
{
    if (isAscii(bytes)) {
        out.append(bytes);
    } else if (const GbkTable *table = gbkTable()) {
        const size_t start = out.size();
        out.resize(start + GbkTable::Room(bytes.size()));
        out.resize(size_t(table->Decode(bytes, out.data() + start) - out.data()));
    } else {
        out += decodeThroughIconv(bytes);
    }
}

const GbkTable *TextCodec::gbkTable() const
{
    return valid_ && codePage_ == "GBK" ? GbkTable::Get() : nullptr;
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
