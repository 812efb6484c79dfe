// Arbitrary received bytes through the one-pass drawing of a GBK text line and through the GBK
// table decode, each held against the iconv path it stands for: the same text byte for byte,
// and no read or write outside the buffers (the sanitizers watch that).
#include "cli/CliOutput.h"
#include "cli/DisplayText.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TextCodec gbk("GBK");
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string decoded = isAscii(bytes) ? std::string(bytes) : gbk.decodeThroughIconv(bytes);
    check(gbk.decode(bytes) == decoded);

    std::string expected = "peer ", drawn = "peer ";
    AppendDisplayForm(expected, decoded);
    AppendDisplayText(drawn, gbk, bytes);
    check(drawn == expected);
    return 0;
}
