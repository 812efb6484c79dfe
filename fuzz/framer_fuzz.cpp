// Arbitrary settings and streams through the framer. Input: 8 bytes of settings (mode, largest
// frame, delimiter or fixed length, length field offset, width, order, what it counts and its
// adjustment), then the stream; each byte of the stream below 0x08 also cuts a read there and
// moves the clock on. Checked: every byte comes out once and in order (delimiters kept), no
// message is longer than the largest frame, and the framer never holds that many bytes.
#include "codec/Framer.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

FrameSettings settingsFrom(const uint8_t *d)
{
    FrameSettings s;
    s.mode = static_cast<FrameMode>(1 + d[0] % 4);
    s.maxFrame = 1 + d[1] % 64;
    s.delimiter = std::string(1 + d[2] % 2, static_cast<char>(d[3] & 0x0F));
    s.keepDelimiter = true;
    s.fixedLength = 1 + d[2] % 64;
    s.lengthOffset = d[3] % 8;
    s.lengthWidth = 1 << (d[4] % 3);
    s.lengthOrder = d[4] & 0x80 ? ByteOrder::Little : ByteOrder::Big;
    s.lengthCountsFrame = d[5] & 1;
    s.lengthAdjust = static_cast<int8_t>(d[6]);
    s.gapMs = 1 + d[7] % 8;
    s.waitMs = d[7] % 3;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    const FrameSettings settings = settingsFrom(data);
    if (FrameSettingsError(settings))
        return 0;
    const std::string_view stream(reinterpret_cast<const char *>(data + 8), size - 8);
    Framer framer(settings);
    std::string out;
    const FrameSink sink = [&](std::string_view message, FrameMark) {
        check(message.size() <= settings.maxFrame);
        out += message;
    };
    int64_t now = 0;
    size_t begin = 0;
    for (size_t i = 0; i <= stream.size(); ++i) {
        if (i < stream.size() && static_cast<uint8_t>(stream[i]) >= 0x08)
            continue;
        framer.Feed(stream.substr(begin, i - begin), now, sink);
        check(framer.pending() < settings.maxFrame);
        now += i < stream.size() ? stream[i] : 0;
        framer.Tick(now, sink);
        begin = i;
    }
    framer.Finish(sink);
    check(framer.pending() == 0);
    check(out == stream);
    return 0;
}
