#include "codec/ReplyRules.h"

#include "codec/Escapes.h"
#include "codec/PayloadCodec.h"
#include "res/FramingStrings.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

namespace {

// RE2 refuses a pattern whose program would need more than this, so a pattern such as
// (a{1000}){1000} is refused at save instead of growing without bound.
constexpr int64_t kRegexMemory = 4 << 20;

constexpr std::pair<MatchKind, std::string_view> kKindNames[] = {{MatchKind::Exact, "exact"},
                                                                 {MatchKind::Prefix, "prefix"},
                                                                 {MatchKind::Contains, "contains"},
                                                                 {MatchKind::Regex, "regex"}};

std::string replaced(std::string_view format, std::string_view value)
{
    std::string out(format);
    if (const size_t at = out.find("%1"); at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

// Text as bytes with escapes; the reason when an escape is bad.
std::optional<std::string> escapedBytes(std::string_view text, const TextCodec &codec, std::string &reason)
{
    const EscapedText parsed = ParseEscapes(text);
    if (!parsed.ok()) {
        reason = replaced(str::kEscapeBad, std::to_string(parsed.errorAt + 1));
        return std::nullopt;
    }
    return JoinEscaped(parsed, [&](std::string_view run) { return codec.encode(run); });
}

std::optional<std::string> typedBytes(std::string_view text, bool hex, const TextCodec &codec, std::string &reason)
{
    if (!hex)
        return escapedBytes(text, codec, reason);
    std::optional<std::string> bytes = ParseHexBytes(text);
    if (!bytes)
        reason = str::kRuleBadHex;
    return bytes;
}

}  // namespace

struct CompiledRules::Rule {
    MatchKind kind = MatchKind::Contains;
    bool overHex = false;
    std::string literal;  // the pattern's bytes for the literal kinds
    std::unique_ptr<re2::RE2> regex;
    std::string reply;
    int delayMs = 0;

    bool matches(std::string_view message, std::string_view text, std::string_view hex) const
    {
        switch (kind) {
        case MatchKind::Exact: return message == literal;
        case MatchKind::Prefix: return message.starts_with(literal);
        // glibc's memmem (two-way, vectorised): measured faster here than find or a
        // Boyer-Moore-Horspool searcher on kilobyte messages.
        case MatchKind::Contains:
            return ::memmem(message.data(), message.size(), literal.data(), literal.size()) != nullptr;
        case MatchKind::Regex: return re2::RE2::PartialMatch(overHex ? hex : text, *regex);
        }
        return false;
    }
};

std::string_view MatchKindName(MatchKind kind)
{
    for (const auto &[k, name] : kKindNames)
        if (k == kind)
            return name;
    return {};
}

std::optional<MatchKind> MatchKindNamed(std::string_view name)
{
    for (const auto &[k, known] : kKindNames)
        if (known == name)
            return k;
    return std::nullopt;
}

CompiledRules::CompiledRules(const TextCodec &codec) : codec_(codec)
{
    std::string ascii(128, '\0');
    for (size_t i = 0; i < ascii.size(); ++i)
        ascii[i] = char(i);
    asciiKept_ = codec_.decode(ascii) == ascii;
}
CompiledRules::~CompiledRules() = default;

bool CompiledRules::empty() const
{
    return rules_.empty();
}

std::optional<RuleAnswer> CompiledRules::Match(std::string_view message) const
{
    // The message's other forms are made once, and only when a rule looks at them. ASCII
    // decodes to itself in every code page: the text regular expressions then read the message
    // in place rather than a copy (most protocols' text is ASCII).
    std::string decoded;
    std::string_view text;
    if (needsText_) {
        if (IsAsciiBytes(message)) {
            text = message;
        } else {
            decoded = codec_.decode(message);
            text = decoded;
        }
    }
    const std::string hex = needsHex_
                                ? FormatPayload(reinterpret_cast<const uint8_t *>(message.data()), message.size(), true)
                                : std::string();
    for (size_t i = 0; i < rules_.size(); ++i) {
        const Rule &rule = *rules_[i];
        if (rule.matches(message, text, hex))
            return RuleAnswer{i, rule.reply, rule.delayMs};
    }
    return std::nullopt;
}

CompiledRulesResult CompileReplyRules(const ReplyRuleTable &table, const TextCodec &codec)
{
    CompiledRulesResult result;
    auto compiled = std::shared_ptr<CompiledRules>(new CompiledRules(codec));
    compiled->noReplyOtherwise_ = table.noReplyOtherwise;
    for (size_t i = 0; i < table.rules.size() && i < kMaxReplyRules; ++i) {
        const ReplyRule &source = table.rules[i];
        auto rule = std::make_unique<CompiledRules::Rule>();
        rule->kind = source.kind;
        rule->overHex = source.matchHex;
        rule->delayMs = source.delayMs;
        std::string reason;
        if (source.pattern.size() > kMaxRuleText || source.reply.size() > kMaxRuleText) {
            reason = replaced(str::kRuleTooLong, std::to_string(kMaxRuleText));
        } else if (source.delayMs < 0 || source.delayMs > kMaxRuleDelayMs) {
            reason = str::kRuleBadDelay;
        } else if (source.kind == MatchKind::Regex) {
            re2::RE2::Options options;
            options.set_log_errors(false);
            options.set_max_mem(kRegexMemory);
            options.set_case_sensitive(!source.matchHex);
            rule->regex = std::make_unique<re2::RE2>(source.pattern, options);
            if (!rule->regex->ok())
                reason = replaced(str::kRuleBadRegex, rule->regex->error());
            compiled->needsText_ |= !source.matchHex;
            compiled->needsHex_ |= source.matchHex;
        } else if (source.pattern.empty()) {
            reason = str::kRuleEmptyMatch;
        } else if (std::optional<std::string> literal = typedBytes(source.pattern, source.matchHex, codec, reason)) {
            rule->literal = std::move(*literal);
            if (rule->literal.empty())
                reason = str::kRuleEmptyMatch;
        }
        if (reason.empty()) {
            if (std::optional<std::string> reply = typedBytes(source.reply, source.replyHex, codec, reason))
                rule->reply = AppendChecksum(source.checksum, *reply);
        }
        if (!reason.empty())
            result.errors.push_back({i, reason});
        compiled->rules_.push_back(std::move(rule));
    }
    if (result.errors.empty())
        result.rules = std::move(compiled);
    return result;
}
