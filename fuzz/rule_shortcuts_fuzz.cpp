// A rule and messages made from the input, matched with the shortcuts the pages use and with
// plain matching: the answers must be the same. The input is a flags byte (the kind; over hex),
// the pattern up to a NUL byte, then the message; the message is also tried cut short and with its
// first bytes dropped, so that the first bytes the shortcuts judge by meet the pattern's start.
#include "codec/ReplyRules.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::optional<size_t> answer(const CompiledRules &rules, std::string_view message)
{
    const std::optional<RuleAnswer> a = rules.Match(message);
    return a ? std::optional<size_t>(a->rule) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t end = std::min(input.find('\0'), input.size());
    ReplyRule rule;
    rule.kind = MatchKind(data[0] % 4);
    rule.matchHex = (data[0] & 4) != 0;
    rule.pattern = std::string(input.substr(0, std::min<size_t>(end, 200)));
    rule.reply = "x";
    const std::string_view message = end < input.size() ? input.substr(end + 1) : std::string_view();
    // A second rule before it, of the other form, so the two share one message's forms.
    ReplyRule before = rule;
    before.matchHex = !rule.matchHex;
    before.kind = MatchKind::Regex;
    before.pattern = "^\\x7E\\x7E\\x7E";
    const ReplyRuleTable table{{before, rule}};
    const TextCodec codec("GBK");
    const CompiledRulesResult fast = CompileReplyRules(table, codec, RuleMatching::Shortcuts);
    const CompiledRulesResult plain = CompileReplyRules(table, codec, RuleMatching::Plain);
    if (!fast.rules || !plain.rules)
        return 0;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{3}})
        for (size_t keep : {message.size(), size_t{8}, size_t{9}, size_t{40}}) {
            const std::string_view m = message.substr(std::min(cut, message.size())).substr(0, keep);
            if (answer(*fast.rules, m) != answer(*plain.rules, m))
                std::abort();
        }
    return 0;
}
