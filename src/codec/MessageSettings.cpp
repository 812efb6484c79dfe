/*
 * Turns framing, checksum and escape settings into profile text and back, and parses the command
 * line forms of framing and checksum. The two ways in differ in strictness: profile text is taken
 * key by key and an unreadable value leaves the default standing, while an option is refused as a
 * whole with a reason in the caller's string. Both share the helpers for numbers, byte orders and
 * mode names, and both put finished frame settings before FrameSettingsError. The writer spells
 * the same keys that the reader looks up, so a key has to change in both places.
 */
#include "codec/MessageSettings.h"

#include "codec/Escapes.h"
#include "codec/PayloadCodec.h"
#include "res/FramingStrings.h"

#include <charconv>
#include <vector>

namespace {

// The pages double as array indexes through size_t(page), so their values must stay within 0 to 2
// while the arrays hold three entries.
constexpr DataCommandPage kPages[] = {DataCommandPage::Tcp, DataCommandPage::Udp, DataCommandPage::Client};
constexpr std::string_view kLineEnd = "\r\n";

// Serves both directions, for the profile and the command line. A saved file holds these words, so
// after renaming one, older files fall back to the default mode.
constexpr std::pair<FrameMode, std::string_view> kModeNames[] = {{FrameMode::PerRead, "read"},
                                                                 {FrameMode::Delimiter, "delimiter"},
                                                                 {FrameMode::FixedLength, "fixed"},
                                                                 {FrameMode::LengthField, "length"},
                                                                 {FrameMode::IdleGap, "idle"}};

// The whole text must be one number: from_chars takes no leading blank or plus sign, reports
// overflow in ec, and stops at the first foreign character, so "20ms" leaves at short of end and
// gives nothing. Empty text fails as well. Both bounds are inclusive.
template <class Int>
std::optional<Int> numberIn(std::string_view text, Int low, Int high)
{
    Int n{};
    const char *end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || at != end || n < low || n > high)
        return std::nullopt;
    return n;
}

std::optional<ByteOrder> orderNamed(std::string_view name)
{
    if (name == "be")
        return ByteOrder::Big;
    if (name == "le")
        return ByteOrder::Little;
    return std::nullopt;
}

std::string_view orderName(ByteOrder order)
{
    return order == ByteOrder::Little ? "le" : "be";
}

std::string hexText(std::string_view bytes)
{
    std::string hex = FormatPayload(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), true);
    if (!hex.empty())
        hex.pop_back();  // the blank after the last byte
    return hex;
}

// Splits at each colon and keeps empty fields: "length:4:2" gives three, "idle:" gives "idle" and
// an empty one. The result has at least one element even for empty text, which is why callers may
// read f[0] unchecked. The views point into the caller's text.
std::vector<std::string_view> fields(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string_view::npos; start = colon + 1)
        out.push_back(text.substr(start, colon - start));
    out.push_back(text.substr(start));
    return out;
}

// One page's section of a parsed profile. It refers to the profile without owning it, so the
// profile must outlive it. The typed readers change their target only when the key exists and its
// value reads; otherwise the default already there stays.
class Section {
public:
    Section(const ProfileText &profile, DataCommandPage page) : profile_(profile), name_(DataCommandSection(page)) {}

    std::optional<std::string> text(std::string_view key) const { return profile_.entry(name_, key); }
    template <class Int>
    void number(std::string_view key, Int &into, Int low, Int high) const
    {
        if (const std::optional<std::string> value = text(key))
            into = numberIn(*value, low, high).value_or(into);
    }
    void order(std::string_view key, ByteOrder &into) const
    {
        if (const std::optional<std::string> value = text(key))
            into = orderNamed(*value).value_or(into);
    }
    // The prefix is itself the key of the kind and starts the other three: "check" leads to
    // checkorder, checkfrom and checktrailer.
    void check(std::string_view prefix, ChecksumSetting &into) const
    {
        const std::string p(prefix);
        if (const std::optional<std::string> value = text(p))
            into.kind = ChecksumKindNamed(*value).value_or(into.kind);
        // The byte order follows the kind, so this has to come after the kind is read and before
        // an explicit order key, which overrides it.
        into.order = DefaultByteOrder(into.kind);
        order(p + "order", into.order);
        number<size_t>(p + "from", into.offset, 0, kLargestMaxFrame);
        number<size_t>(p + "trailer", into.trailer, 0, kLargestMaxFrame);
    }

private:
    const ProfileText &profile_;
    std::string_view name_;
};

}  // namespace

std::string MessageSettingsPath(const std::string &directory)
{
    return PathInDirectory(directory, kMessageSettingsFileName);
}

// Any verdict other than Good is a failure. With no check set, or a message that is not complete,
// the checksum is not computed at all.
bool FailsCheck(const ChecksumSetting &check, std::string_view message, FrameMark mark)
{
    return check.kind != ChecksumKind::None && mark == FrameMark::Complete &&
           VerifyChecksum(check, message) != CheckResult::Good;
}

std::string MessageMarks(FrameMark mark, bool checkBad)
{
    std::string marks;
    switch (mark) {
    case FrameMark::Complete: break;
    case FrameMark::Incomplete: marks = str::kMarkIncomplete; break;
    case FrameMark::Cut: marks = str::kMarkCut; break;
    case FrameMark::BadLength: marks = str::kMarkBadLength; break;
    }
    if (checkBad)
        marks += str::kMarkCheckBad;
    return marks;
}

std::string_view FrameModeName(FrameMode mode)
{
    for (const auto &[m, name] : kModeNames)
        if (m == mode)
            return name;
    return {};
}

std::optional<FrameMode> FrameModeNamed(std::string_view name)
{
    for (const auto &[m, known] : kModeNames)
        if (known == name)
            return m;
    return std::nullopt;
}

// Starts from the defaults and overlays what the page's section holds. If the frame settings do
// not work together, all of them are reset, not just the offending key, while the checks and
// escapes read from the text are kept.
MessageSettings MessageSettingsFromText(std::string_view text, DataCommandPage page)
{
    const ProfileText profile(text);
    const Section s(profile, page);
    MessageSettings m;
    FrameSettings &f = m.frame;
    if (const std::optional<std::string> mode = s.text("mode"))
        f.mode = FrameModeNamed(*mode).value_or(f.mode);
    if (const std::optional<std::string> d = s.text("delimiter")) {
        // Hex that does not parse or gives no bytes leaves the default line end, since a delimiter
        // needs at least one byte.
        const std::optional<std::string> bytes = ParseHexBytes(*d);
        if (bytes && !bytes->empty())
            f.delimiter = *bytes;
    }
    // Just "0" turns this off; a missing key or any other value keeps the delimiter. Escapes below
    // work the other way round and need an exact "1".
    f.keepDelimiter = s.text("keep").value_or("1") != "0";
    s.number<size_t>("maxframe", f.maxFrame, 1, kLargestMaxFrame);
    s.number<size_t>("fixed", f.fixedLength, 1, kLargestMaxFrame);
    s.number<size_t>("lengthoffset", f.lengthOffset, 0, kLargestMaxFrame);
    s.number("lengthwidth", f.lengthWidth, 1, 4);
    s.order("lengthorder", f.lengthOrder);
    // A missing key compares unequal to "frame", so it means the same as "payload".
    f.lengthCountsFrame = s.text("lengthcounts") == "frame";
    s.number<int64_t>("lengthadjust", f.lengthAdjust, -int64_t(kLargestMaxFrame), int64_t(kLargestMaxFrame));
    s.number<int64_t>("gap", f.gapMs, 1, 60000);
    s.number<int64_t>("wait", f.waitMs, 0, 3600000);
    s.check("check", m.receiveCheck);
    s.check("sendcheck", m.sendCheck);
    m.escapes = s.text("escapes") == "1";
    // Settings that cannot frame (a hand-edited file) fall back to one read, one message.
    if (FrameSettingsError(f))
        f = FrameSettings{};
    return m;
}

std::array<MessageSettings, 3> ReadMessageSettingsFile(const std::string &path)
{
    // A file that cannot be read counts as empty text, which gives every page its defaults.
    const std::string text = ReadProfileText(path).value_or(std::string());
    std::array<MessageSettings, 3> pages;
    for (DataCommandPage page : kPages)
        pages[size_t(page)] = MessageSettingsFromText(text, page);
    return pages;
}

// Writes every key for every page, including those the current mode does not use, so a fixed
// length or delimiter survives while another mode is selected.
std::string MessageSettingsImage(const std::array<MessageSettings, 3> &pages)
{
    std::string image;
    auto key = [&](std::string_view name, std::string_view value) {
        image.append(name).append("=").append(ProfileLineValue(value)).append(kLineEnd);
    };
    auto check = [&](const std::string &prefix, const ChecksumSetting &c) {
        key(prefix, ChecksumName(c.kind));
        key(prefix + "order", orderName(c.order));
        key(prefix + "from", std::to_string(c.offset));
        key(prefix + "trailer", std::to_string(c.trailer));
    };
    for (DataCommandPage page : kPages) {
        const MessageSettings &m = pages[size_t(page)];
        const FrameSettings &f = m.frame;
        image.append("[").append(DataCommandSection(page)).append("]").append(kLineEnd);
        key("mode", FrameModeName(f.mode));
        key("delimiter", hexText(f.delimiter));
        key("keep", f.keepDelimiter ? "1" : "0");
        key("fixed", std::to_string(f.fixedLength));
        key("lengthoffset", std::to_string(f.lengthOffset));
        key("lengthwidth", std::to_string(f.lengthWidth));
        key("lengthorder", orderName(f.lengthOrder));
        key("lengthcounts", f.lengthCountsFrame ? "frame" : "payload");
        key("lengthadjust", std::to_string(f.lengthAdjust));
        key("gap", std::to_string(f.gapMs));
        key("wait", std::to_string(f.waitMs));
        key("maxframe", std::to_string(f.maxFrame));
        check("check", m.receiveCheck);
        check("sendcheck", m.sendCheck);
        key("escapes", m.escapes ? "1" : "0");
    }
    return image;
}

FileWriteResult WriteMessageSettingsFile(const std::string &path, const std::array<MessageSettings, 3> &pages)
{
    return WriteProfileFile(path, MessageSettingsImage(pages));
}

// Each mode checks its own number of fields, so surplus ones are an error and not ignored. For
// example "length:4:2:le:frame:-2" has six fields: offset 4, width 2, little endian, counting the
// whole frame, adjusted by -2. The error string is written only on failure.
std::optional<FrameSettings> ParseFrameOption(std::string_view text, std::string &error)
{
    const std::vector<std::string_view> f = fields(text);
    FrameSettings s;
    const std::optional<FrameMode> mode = FrameModeNamed(f[0]);
    if (!mode) {
        error = "unknown framing mode: " + std::string(f[0]);
        return std::nullopt;
    }
    s.mode = *mode;
    bool ok = true;
    // A missing field reads as empty text, which numberIn refuses, so "fixed" without a number
    // fails without a separate test.
    auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string_view(); };
    switch (s.mode) {
    case FrameMode::PerRead: ok = f.size() == 1; break;
    case FrameMode::Delimiter: {
        const std::optional<std::string> bytes = ParseHexBytes(arg(1));
        // The size test comes before f[2] so that a missing third field is never indexed.
        ok = bytes && f.size() <= 3 && (f.size() < 3 || f[2] == "strip" || f[2] == "keep");
        if (ok)
            s.delimiter = *bytes;
        s.keepDelimiter = arg(2) != "strip";
        break;
    }
    case FrameMode::FixedLength: {
        const auto n = numberIn<size_t>(arg(1), 1, kLargestMaxFrame);
        ok = n && f.size() == 2;
        // The 0 is never returned: without a number ok is false and the function leaves below. The
        // gap is handled likewise.
        s.fixedLength = n.value_or(0);
        break;
    }
    case FrameMode::LengthField: {
        const auto offset = numberIn<size_t>(arg(1), 0, kLargestMaxFrame);
        const auto width = numberIn<int>(arg(2), 1, 4);
        // Left out, the order is big endian; given but unknown, it is empty and fails the option.
        // The adjustment makes the same distinction, with 0 when left out.
        const auto order = f.size() > 3 ? orderNamed(f[3]) : std::optional(ByteOrder::Big);
        const bool counts = f.size() <= 4 || f[4] == "payload" || f[4] == "frame";
        const auto adjust = f.size() > 5
                                ? numberIn<int64_t>(f[5], -int64_t(kLargestMaxFrame), int64_t(kLargestMaxFrame))
                                : std::optional<int64_t>(0);
        ok = offset && width && order && counts && adjust && f.size() <= 6;
        if (ok) {
            s.lengthOffset = *offset;
            s.lengthWidth = *width;
            s.lengthOrder = *order;
            s.lengthCountsFrame = f.size() > 4 && f[4] == "frame";
            s.lengthAdjust = *adjust;
        }
        break;
    }
    case FrameMode::IdleGap: {
        const auto ms = numberIn<int64_t>(arg(1), 1, 60000);
        ok = ms && f.size() == 2;
        s.gapMs = ms.value_or(0);
        break;
    }
    }
    if (!ok) {
        error = "bad arguments for framing mode " + std::string(f[0]) + ": " + std::string(text);
        return std::nullopt;
    }
    // Fields that are valid one by one may still not frame together; the reason goes to the caller
    // as it stands.
    if (const char *why = FrameSettingsError(s)) {
        error = why;
        return std::nullopt;
    }
    return s;
}

std::optional<ChecksumSetting> ParseChecksumOption(std::string_view text, std::string &error)
{
    const std::vector<std::string_view> f = fields(text);
    const std::optional<ChecksumKind> kind = ChecksumKindNamed(f[0]);
    // Without a second field the order is the kind's own default. For an unknown kind Big merely
    // fills the place, as the test below refuses the option anyway.
    const std::optional<ByteOrder> order =
        f.size() > 1 ? orderNamed(f[1]) : std::optional(kind ? DefaultByteOrder(*kind) : ByteOrder::Big);
    if (!kind || !order || f.size() > 2) {
        error = "bad checksum: " + std::string(text) +
                " (sum8, xor8, lrc, crc8, crc16-modbus, crc16-ccitt-false, crc16-xmodem, crc32; :be or :le)";
        return std::nullopt;
    }
    // The option sets kind and order alone; where the check starts and its trailer keep their
    // defaults.
    return ChecksumSetting{*kind, *order};
}
