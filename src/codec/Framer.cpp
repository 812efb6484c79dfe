#include "codec/Framer.h"

#include "res/FramingStrings.h"

#include <algorithm>

namespace {

uint32_t fieldValue(std::string_view field, ByteOrder order)
{
    uint32_t value = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        const size_t at = order == ByteOrder::Big ? i : field.size() - 1 - i;
        value = (value << 8) | static_cast<uint8_t>(field[at]);
    }
    return value;
}

}  // namespace

const char *FrameSettingsError(const FrameSettings &s)
{
    if (s.maxFrame < 1 || s.maxFrame > kLargestMaxFrame)
        return str::kFrameBadMax;
    switch (s.mode) {
    case FrameMode::PerRead: return nullptr;
    case FrameMode::Delimiter:
        if (s.delimiter.empty() || s.delimiter.size() >= s.maxFrame)
            return str::kFrameBadDelimiter;
        break;
    case FrameMode::FixedLength:
        if (s.fixedLength < 1 || s.fixedLength > s.maxFrame)
            return str::kFrameBadFixed;
        break;
    case FrameMode::LengthField:
        if (s.lengthWidth != 1 && s.lengthWidth != 2 && s.lengthWidth != 4)
            return str::kFrameBadWidth;
        if (s.lengthOffset + size_t(s.lengthWidth) > s.maxFrame)
            return str::kFrameBadOffset;
        if (s.lengthAdjust < -int64_t(kLargestMaxFrame) || s.lengthAdjust > int64_t(kLargestMaxFrame))
            return str::kFrameBadAdjust;
        break;
    case FrameMode::IdleGap:
        if (s.gapMs < 1 || s.gapMs > 60000)
            return str::kFrameBadGap;
        break;
    }
    if (s.waitMs < 0 || s.waitMs > 3600000)
        return str::kFrameBadWait;
    return nullptr;
}

Framer::Framer(FrameSettings settings) : settings_(std::move(settings))
{
    settings_.maxFrame = std::clamp<size_t>(settings_.maxFrame, 1, kLargestMaxFrame);
}

void Framer::Feed(std::string_view bytes, int64_t nowMs, const FrameSink &sink)
{
    if (settings_.mode == FrameMode::PerRead) {
        sink(bytes, FrameMark::Complete);
        return;
    }
    Tick(nowMs, sink);
    // Taken in pieces that fit under the largest frame, so the buffer never holds more.
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), settings_.maxFrame - pending());
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        scan(sink);
        if (pending() >= settings_.maxFrame)
            handOn(pending(), FrameMark::Cut, sink, pending());
        compact();
    }
    lastBytesMs_ = nowMs;
}

void Framer::Tick(int64_t nowMs, const FrameSink &sink)
{
    const std::optional<int64_t> deadline = Deadline();
    if (deadline && nowMs >= *deadline)
        flushHeld(sink);
}

void Framer::Finish(const FrameSink &sink)
{
    flushHeld(sink);
}

std::optional<int64_t> Framer::Deadline() const
{
    if (pending() == 0 || settings_.mode == FrameMode::PerRead)
        return std::nullopt;
    if (settings_.mode == FrameMode::IdleGap)
        return lastBytesMs_ + settings_.gapMs;
    if (settings_.waitMs > 0)
        return lastBytesMs_ + settings_.waitMs;
    return std::nullopt;
}

void Framer::flushHeld(const FrameSink &sink)
{
    if (pending() == 0)
        return;
    // Silence is what ends a message in idle-gap mode; elsewhere it leaves the message short.
    handOn(pending(), settings_.mode == FrameMode::IdleGap ? FrameMark::Complete : FrameMark::Incomplete, sink,
           pending());
    compact();
}

void Framer::scan(const FrameSink &sink)
{
    switch (settings_.mode) {
    case FrameMode::Delimiter:
        while (scanDelimiter(sink)) {
        }
        break;
    case FrameMode::FixedLength:
        while (pending() >= settings_.fixedLength)
            handOn(settings_.fixedLength, FrameMark::Complete, sink, settings_.fixedLength);
        break;
    case FrameMode::LengthField:
        while (scanLengthField(sink)) {
        }
        break;
    case FrameMode::PerRead:
    case FrameMode::IdleGap: break;
    }
}

bool Framer::scanDelimiter(const FrameSink &sink)
{
    const std::string_view held = std::string_view(buffer_).substr(start_);
    const std::string &delimiter = settings_.delimiter;
    const size_t at = held.find(delimiter, searched_);
    if (at == std::string_view::npos) {
        // The next search starts where a delimiter cut by the read's end may begin.
        searched_ = held.size() >= delimiter.size() ? held.size() - delimiter.size() + 1 : 0;
        return false;
    }
    const size_t length = at + delimiter.size();
    handOn(length, FrameMark::Complete, sink, settings_.keepDelimiter ? length : at);
    return true;
}

bool Framer::scanLengthField(const FrameSink &sink)
{
    const size_t fieldEnd = settings_.lengthOffset + size_t(settings_.lengthWidth);
    if (pending() < fieldEnd)
        return false;
    const uint32_t field =
        fieldValue(std::string_view(buffer_).substr(start_ + settings_.lengthOffset, size_t(settings_.lengthWidth)),
                   settings_.lengthOrder);
    const int64_t total =
        (settings_.lengthCountsFrame ? int64_t(field) : int64_t(fieldEnd) + int64_t(field)) + settings_.lengthAdjust;
    if (total < int64_t(fieldEnd)) {
        // A frame cannot end before its own length field: show what was read and start again
        // after it, so a lying field always moves the stream on.
        handOn(fieldEnd, FrameMark::BadLength, sink, fieldEnd);
        return true;
    }
    const bool tooLong = total > int64_t(settings_.maxFrame);
    const size_t length = tooLong ? settings_.maxFrame : size_t(total);
    if (pending() < length)
        return false;
    handOn(length, tooLong ? FrameMark::Cut : FrameMark::Complete, sink, length);
    return true;
}

void Framer::handOn(size_t length, FrameMark mark, const FrameSink &sink, size_t shown)
{
    sink(std::string_view(buffer_).substr(start_, shown), mark);
    start_ += length;
    searched_ = 0;
}

void Framer::compact()
{
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}
