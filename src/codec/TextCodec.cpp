#include "codec/TextCodec.h"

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

// Converts with iconv, replacing what cannot be converted by `replacement` and skipping one
// input byte, so the result is always produced.
std::string convert(const char *to, const char *from, std::string_view in, std::string_view replacement)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(in);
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
        // EILSEQ or EINVAL (a truncated sequence at the end): replace one byte and go on.
        out.append(replacement);
        ++src;
        --srcLeft;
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

std::string TextCodec::decode(std::string_view bytes) const
{
    if (isAscii(bytes))
        return std::string(bytes);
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
