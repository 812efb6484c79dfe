// Arbitrary bytes as a web page. The bounder scans untrusted markup by hand on the window's
// thread, so it must never read past the page, never hang, and keep what it promises: a plain
// text never holds a run longer than the word limit, and no output grows beyond its input by
// more than the break chances and paragraph starts it inserts.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auxiliary/HtmlBounds.h"

namespace {

// Small limits taken from the first bytes, so that every limit is reached on short inputs.
HtmlLimits limitsFrom(const std::uint8_t *&data, std::size_t &size)
{
    HtmlLimits limits;
    if (size < 4)
        return limits;
    limits.maxWordChars = 1 + data[0] % 64;
    limits.maxDepth = 1 + data[1] % 16;
    limits.maxTableDepth = 1 + data[2] % 8;
    limits.maxBlockChars = 1 + data[3] % 128 * 8;
    limits.maxElements = 1 + data[0] / 4 % 64;
    limits.maxTableCells = 1 + data[1] / 16 % 16;
    limits.maxChars = 64 + data[2] * 16;
    data += 4;
    size -= 4;
    return limits;
}

// Each character of the input is written at most once, plus one break chance and one paragraph
// start ("<p>") per limit's worth of characters.
qsizetype growthBound(qsizetype in, const HtmlLimits &limits)
{
    return in + in / limits.maxWordChars + 3 * (in / limits.maxBlockChars + 1) + 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const HtmlLimits limits = limitsFrom(data, size);
    const QString page = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString html = BoundHtml(page, limits);
    if (html.size() > growthBound(page.size(), limits))
        std::abort();

    const QString plain = BoundPlainText(page, limits);
    if (plain.size() > growthBound(page.size(), limits))
        std::abort();
    // One over the limit where a surrogate pair straddles it: the pair is never split.
    if (LongestUnbrokenRun(plain) > limits.maxWordChars + 1)
        std::abort();
    if (plain.size() > limits.maxChars + 2)
        std::abort();
    return 0;
}
