// Splits a byte stream into messages, per connection: by delimiter, fixed length, length field
// or idle gap; or one message per read, which is what the pages do by default. A message that is
// not complete is held until it is, or until the stream has been idle for the wait bound; it is
// then handed on marked as incomplete, never dropped. No message grows past the largest frame:
// one that would is handed on cut there and framing starts again, so the framer holds at most
// that many bytes whatever the peer sends.
//
// Time is handed in (milliseconds of a monotonic clock), so the idle rules are pure functions of
// the calls and the page's timer only has to call Tick by Deadline. One framer is used by one
// thread at a time; sinks get views into the framer's buffer, valid for the call only.
#pragma once

#include "codec/Checksum.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum class FrameMode { PerRead, Delimiter, FixedLength, LengthField, IdleGap };

enum class FrameMark {
    Complete,
    Incomplete,  // held past the wait bound, or the stream ended first
    Cut,         // reached the largest frame
    BadLength,   // a length field naming less than the field's own end: the bytes up to it
};

inline constexpr size_t kDefaultMaxFrame = 64 * 1024;
inline constexpr size_t kLargestMaxFrame = 16 * 1024 * 1024;

struct FrameSettings {
    FrameMode mode = FrameMode::PerRead;
    std::string delimiter = "\r\n";  // bytes, at least one
    bool keepDelimiter = true;
    size_t fixedLength = 8;
    // The length field: where it starts, 1, 2 or 4 bytes wide, and in which order.
    size_t lengthOffset = 0;
    int lengthWidth = 2;
    ByteOrder lengthOrder = ByteOrder::Big;
    // What the field counts: the whole frame, or the bytes after the field; the adjustment is
    // added (for example +2 when a CRC follows bytes that the field does not count).
    bool lengthCountsFrame = false;
    int64_t lengthAdjust = 0;
    int64_t gapMs = 20;     // idle gap: silence this long ends a message
    int64_t waitMs = 1000;  // other modes: a partial message waits this long; 0: until the stream ends
    size_t maxFrame = kDefaultMaxFrame;

    bool operator==(const FrameSettings &) const = default;
};

// Why the settings cannot frame (UTF-8, for the dialog and the command line), or nullptr.
const char *FrameSettingsError(const FrameSettings &settings);

using FrameSink = std::function<void(std::string_view message, FrameMark mark)>;

class Framer {
public:
    explicit Framer(FrameSettings settings = {});

    const FrameSettings &settings() const { return settings_; }
    // Bytes held for a message not yet complete; always less than the largest frame.
    size_t pending() const { return buffer_.size() - start_; }

    // One read's bytes, received at nowMs. A message held past its bound goes out first.
    void Feed(std::string_view bytes, int64_t nowMs, const FrameSink &sink);
    // Time has passed: hands on a held message whose bound has passed.
    void Tick(int64_t nowMs, const FrameSink &sink);
    // The stream has ended: hands on whatever is held.
    void Finish(const FrameSink &sink);
    // When Tick has something to do, if ever.
    std::optional<int64_t> Deadline() const;

private:
    void scan(const FrameSink &sink);
    bool scanDelimiter(const FrameSink &sink);
    bool scanLengthField(const FrameSink &sink);
    void handOn(size_t length, FrameMark mark, const FrameSink &sink, size_t shown);
    void flushHeld(const FrameSink &sink);
    void compact();

    FrameSettings settings_;
    std::string buffer_;
    size_t start_ = 0;     // the held message begins here in buffer_
    size_t searched_ = 0;  // delimiter mode: bytes of the held message already searched
    int64_t lastBytesMs_ = 0;
};
