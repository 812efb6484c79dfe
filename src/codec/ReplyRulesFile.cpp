/*
 * Converts the pages' reply rule tables to and from sectioned key=value text in code-page bytes.
 * Reading looks entries up by section and key, decodes them and puts a default where a value is
 * missing or unusable, without reporting it. Writing builds the whole image in memory before it
 * goes to the file. Both directions spell out the same section names, key names and value words,
 * so a change on one side needs its match on the other. Patterns and replies are carried as typed
 * and are not checked here.
 */
#include "codec/ReplyRulesFile.h"

#include <charconv>

namespace {

// Reading and writing both loop over this list, so a page left out of it would be neither loaded
// nor saved.
constexpr DataCommandPage kPages[] = {DataCommandPage::Tcp, DataCommandPage::Udp, DataCommandPage::Client};
// Patterns and replies may be longer than a stored command: the reader's buffer is larger here.
constexpr size_t kRulesBuffer = kMaxRuleText + 1;
constexpr std::string_view kLineEnd = "\r\n";

// Rules are numbered from 1 in the text: index 0 gets the page's section name followed by ".1".
std::string ruleSection(DataCommandPage page, size_t index)
{
    return std::string(DataCommandSection(page)) + '.' + std::to_string(index + 1);
}

// The whole value must be a number from low to high; otherwise the fallback is returned, with no
// clamping. With a high of 200, "201", "12x" and an empty value all give the fallback.
template <class Int>
Int numberOr(const std::optional<std::string> &value, Int fallback, Int low, Int high)
{
    if (!value)
        return fallback;
    Int n{};
    const char *end = value->data() + value->size();
    const auto [at, ec] = std::from_chars(value->data(), end, n);
    return (ec == std::errc() && at == end && n >= low && n <= high) ? n : fallback;
}

class Reader {
public:
    Reader(std::string_view text, const TextCodec &codec) : profile_(text, kRulesBuffer), codec_(codec) {}

    std::optional<std::string> text(std::string_view section, std::string_view key) const
    {
        std::optional<std::string> raw = profile_.entry(section, key);
        if (raw)
            *raw = codec_.decode(*raw);
        return raw;
    }

    ReplyRule rule(const std::string &section) const
    {
        ReplyRule rule;
        // An absent or unknown name keeps the struct's default, Contains.
        rule.kind = MatchKindNamed(text(section, "match").value_or("")).value_or(rule.kind);
        rule.matchHex = text(section, "over") == "hex";
        rule.pattern = text(section, "pattern").value_or("");
        rule.replyHex = numberOr(text(section, "replyhex"), 0, 0, 1) == 1;
        rule.reply = text(section, "reply").value_or("");
        rule.checksum.kind = ChecksumKindNamed(text(section, "checksum").value_or("")).value_or(ChecksumKind::None);
        // The checksum kind has to be set before this, as a missing order takes that kind's
        // default. Any value present other than "le" reads as big-endian.
        const std::optional<std::string> order = text(section, "order");
        rule.checksum.order = !order           ? DefaultByteOrder(rule.checksum.kind)
                              : *order == "le" ? ByteOrder::Little
                                               : ByteOrder::Big;
        rule.checksum.offset = numberOr<size_t>(text(section, "from"), 0, 0, kMaxRuleText);
        rule.delayMs = numberOr(text(section, "delay"), 0, 0, kMaxRuleDelayMs);
        return rule;
    }

    ReplyRuleTable table(DataCommandPage page) const
    {
        ReplyRuleTable table;
        const std::string_view section = DataCommandSection(page);
        table.noReplyOtherwise = text(section, "otherwise") == "none";
        // A count above the limit reads as 0, so the page gets no rules rather than the first 200.
        const size_t count = numberOr<size_t>(text(section, "count"), 0, 0, kMaxReplyRules);
        for (size_t i = 0; i < count; ++i)
            table.rules.push_back(rule(ruleSection(page, i)));
        return table;
    }

private:
    ProfileText profile_;
    const TextCodec &codec_;
};

// Keys belong to the section opened last, so section() must be called before the keys it is to
// hold.
class Writer {
public:
    explicit Writer(const TextCodec &codec) : codec_(codec) {}

    void section(std::string_view name) { image_.append("[").append(name).append("]").append(kLineEnd); }
    void key(std::string_view name, std::string_view utf8)
    {
        image_.append(name).append("=").append(ProfileLineValue(codec_.encode(utf8))).append(kLineEnd);
    }
    std::string image() const { return image_; }

private:
    const TextCodec &codec_;
    std::string image_;
};

}  // namespace

std::string ReplyRulesPath(const std::string &directory)
{
    return PathInDirectory(directory, kReplyRulesFileName);
}

ReplyRulesFile ReplyRulesFromText(std::string_view text, const TextCodec &codec)
{
    const Reader reader(text, codec);
    ReplyRulesFile file;
    for (DataCommandPage page : kPages)
        file.page(page) = reader.table(page);
    return file;
}

std::string ReplyRulesImage(const ReplyRulesFile &file, const TextCodec &codec)
{
    Writer w(codec);
    for (DataCommandPage page : kPages) {
        const ReplyRuleTable &table = file.page(page);
        // Capped at the reader's own limit, since a larger count would be read back as 0.
        const size_t count = std::min(table.rules.size(), kMaxReplyRules);
        w.section(DataCommandSection(page));
        w.key("count", std::to_string(count));
        w.key("otherwise", table.noReplyOtherwise ? "none" : "reply");
        for (size_t i = 0; i < count; ++i) {
            const ReplyRule &rule = table.rules[i];
            w.section(ruleSection(page, i));
            w.key("match", MatchKindName(rule.kind));
            w.key("over", rule.matchHex ? "hex" : "text");
            w.key("pattern", rule.pattern);
            w.key("reply", rule.reply);
            w.key("replyhex", rule.replyHex ? "1" : "0");
            w.key("checksum", ChecksumName(rule.checksum.kind));
            w.key("order", rule.checksum.order == ByteOrder::Little ? "le" : "be");
            w.key("from", std::to_string(rule.checksum.offset));
            w.key("delay", std::to_string(rule.delayMs));
        }
    }
    return w.image();
}

// When no text can be read, the result is that of parsing empty text, so the caller cannot tell
// the two cases apart.
ReplyRulesFile ReadReplyRulesFile(const std::string &path, const TextCodec &codec)
{
    return ReplyRulesFromText(ReadProfileText(path).value_or(std::string()), codec);
}

FileWriteResult WriteReplyRulesFile(const std::string &path, const ReplyRulesFile &file, const TextCodec &codec)
{
    return WriteProfileFile(path, ReplyRulesImage(file, codec));
}
