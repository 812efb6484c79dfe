#include "codec/ReplyRules.h"

#include "codec/ByteSearch.h"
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

// Whether every match of the expression begins at the start of the text: it begins with ^ that
// no quantifier follows and has no | outside parentheses. Read conservatively: a pattern this
// reading is unsure of (\Q quoting) counts as not anchored, which only costs speed.
bool anchoredAtStart(std::string_view pattern)
{
    if (!pattern.starts_with('^') || (pattern.size() > 1 && std::strchr("*+?{", pattern[1]) != nullptr))
        return false;
    int depth = 0;
    for (size_t i = 1; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size() && pattern[i + 1] == 'Q')
                return false;
            ++i;
        } else if (c == '[') {
            // A class: a ] first (after a ^) is one of its members; [:name:] holds a ].
            ++i;
            if (i < pattern.size() && pattern[i] == '^')
                ++i;
            if (i < pattern.size() && pattern[i] == ']')
                ++i;
            for (; i < pattern.size() && pattern[i] != ']'; ++i) {
                if (pattern[i] == '\\')
                    ++i;
                else if (pattern.substr(i).starts_with("[:"))
                    if (const size_t close = pattern.find(":]", i + 2); close != std::string_view::npos)
                        i = close + 1;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return false;
        }
    }
    return true;
}

// Characters of a text's start that an anchored expression's range is taken over.
constexpr size_t kRangeChars = 24;  // eight bytes' hex
static_assert(kRangeChars % 3 == 0);

// Whether some start of a text lies between min and max, given the text's first min.size()
// characters (all of it when shorter). A start's order grows with its length, so only the
// shortest start not below min needs to be held to max; a text whose first min.size()
// characters are below min has every start below it.
bool someStartInRange(std::string_view head, std::string_view min, std::string_view max)
{
    if (head < min)  // and so is every start of it, and every longer start
        return false;
    for (size_t length = 0; length <= head.size(); ++length)
        if (head.substr(0, length) >= min)
            return head.substr(0, length) <= max;
    return false;
}

}  // namespace

struct CompiledRules::Rule {
    MatchKind kind = MatchKind::Contains;
    bool overHex = false;
    std::string literal;                      // the pattern's bytes for the literal kinds
    size_t needle = NeedleScan::kMaxNeedles;  // a "contains" rule's place in the table's scan
    std::unique_ptr<re2::RE2> regex;
    // For an expression anchored at the start, RE2's bounds on every match: a text none of whose
    // starts lies between them cannot match, and only its first characters are needed to tell.
    bool ranged = false;
    std::string rangeMin, rangeMax;
    std::string reply;
    int delayMs = 0;
};

// A message's other forms, each made the first time a rule asks for it: the text in the page's
// code page, the hex text "01 03 0A " as the display shows it, and the heads of both.
class CompiledRules::Forms {
public:
    Forms(const CompiledRules &rules, std::string_view message) : rules_(rules), message_(message) {}

    std::string_view text()
    {
        if (!haveText_) {
            haveText_ = true;
            // ASCII decodes to itself in the usual code pages (most protocols' text is ASCII):
            // the expressions then read the message in place rather than a copy.
            if (rules_.asciiKept_ && IsAsciiBytes(message_)) {
                text_ = message_;
            } else {
                decoded_ = rules_.codec_.decode(message_);
                text_ = decoded_;
            }
        }
        return text_;
    }

    std::string_view hex()
    {
        if (!haveHex_) {
            haveHex_ = true;
            hex_ = FormatPayload(reinterpret_cast<const uint8_t *>(message_.data()), message_.size(), true);
        }
        return hex_;
    }

    // The text's first `chars` characters (at most kRangeChars) when they are the message's own
    // ASCII bytes.
    std::optional<std::string_view> textHead(size_t chars)
    {
        if (!haveTextHead_) {
            haveTextHead_ = true;
            const std::string_view head = message_.substr(0, kRangeChars);
            asciiHead_ = rules_.asciiKept_ && IsAsciiBytes(head);
        }
        if (!asciiHead_)
            return std::nullopt;
        return message_.substr(0, std::min(chars, kRangeChars));
    }

    // The hex text's first `chars` characters (at most kRangeChars), without the rest.
    std::string_view hexHead(size_t chars)
    {
        if (!haveHexHead_) {
            haveHexHead_ = true;
            static constexpr char kDigits[] = "0123456789ABCDEF";
            const size_t bytes = std::min(message_.size(), kRangeChars / 3);
            for (size_t i = 0; i < bytes; ++i) {
                const auto b = uint8_t(message_[i]);
                hexHead_[3 * i] = kDigits[b >> 4];
                hexHead_[3 * i + 1] = kDigits[b & 15];
                hexHead_[3 * i + 2] = ' ';
            }
            hexHeadSize_ = 3 * bytes;
        }
        return std::string_view(hexHead_, std::min(chars, hexHeadSize_));
    }

    bool matches(const Rule &rule)
    {
        switch (rule.kind) {
        case MatchKind::Exact: return message_ == rule.literal;
        case MatchKind::Prefix: return message_.starts_with(rule.literal);
        case MatchKind::Contains:
            if (!rules_.shortcuts_)
                return ContainsBytesPlain(message_, rule.literal);
            if (rule.needle < rules_.needles_.size()) {
                if (!haveFound_) {
                    haveFound_ = true;
                    found_ = rules_.needles_.Found(message_);
                }
                return (found_ >> rule.needle & 1) != 0;
            }
            return ContainsBytes(message_, rule.literal);
        case MatchKind::Regex:
            if (rules_.shortcuts_ && rule.ranged) {
                const size_t chars = rule.rangeMin.size();
                const std::optional<std::string_view> head = rule.overHex ? hexHead(chars) : textHead(chars);
                if (head && !someStartInRange(*head, rule.rangeMin, rule.rangeMax))
                    return false;
            }
            return re2::RE2::PartialMatch(rule.overHex ? hex() : text(), *rule.regex);
        }
        return false;
    }

private:
    const CompiledRules &rules_;
    std::string_view message_;
    bool haveText_ = false;
    bool haveHex_ = false;
    bool haveFound_ = false;
    uint64_t found_ = 0;  // bits of the needles found
    bool haveTextHead_ = false;
    bool asciiHead_ = false;
    bool haveHexHead_ = false;
    size_t hexHeadSize_ = 0;
    std::string_view text_;
    std::string decoded_;
    std::string hex_;
    char hexHead_[kRangeChars];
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

CompiledRules::CompiledRules(const TextCodec &codec, RuleMatching matching)
    : codec_(codec),
      shortcuts_(matching == RuleMatching::Shortcuts)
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
    Forms forms(*this, message);
    for (size_t i = 0; i < rules_.size(); ++i) {
        const Rule &rule = *rules_[i];
        if (forms.matches(rule))
            return RuleAnswer{i, rule.reply, rule.delayMs};
    }
    return std::nullopt;
}

CompiledRulesResult CompileReplyRules(const ReplyRuleTable &table, const TextCodec &codec, RuleMatching matching)
{
    CompiledRulesResult result;
    auto compiled = std::shared_ptr<CompiledRules>(new CompiledRules(codec, matching));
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
            else if (anchoredAtStart(source.pattern)) {
                // An empty max is RE2's "no bound above"; a shorter min is still a bound below.
                rule->ranged = rule->regex->PossibleMatchRange(&rule->rangeMin, &rule->rangeMax, int(kRangeChars)) &&
                               !rule->rangeMax.empty();
                if (rule->rangeMin.size() > kRangeChars)
                    rule->rangeMin.resize(kRangeChars);
            }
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
    std::vector<std::string> needles;
    for (const std::unique_ptr<CompiledRules::Rule> &rule : compiled->rules_)
        if (rule->kind == MatchKind::Contains && needles.size() < NeedleScan::kMaxNeedles) {
            rule->needle = needles.size();
            needles.push_back(rule->literal);
        }
    compiled->needles_ = NeedleScan(std::move(needles));
    if (result.errors.empty())
        result.rules = std::move(compiled);
    return result;
}
