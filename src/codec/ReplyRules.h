// Replies by rule: a page's table of rules, tried in order against each received message; the
// first that matches gives the reply. Rules are compiled once (regular expressions by RE2, whose
// matching time grows linearly with the message, so a crafted message cannot stall the caller;
// replies encoded and their check bytes appended) and the compiled table is immutable: share it
// with reader threads through the shared_ptr, match from any thread.
#pragma once

#include "codec/ByteSearch.h"
#include "codec/Checksum.h"
#include "codec/TextCodec.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class MatchKind { Exact, Prefix, Contains, Regex };

inline constexpr size_t kMaxRuleText = 4095;  // bytes of a pattern or a reply as typed
inline constexpr int kMaxRuleDelayMs = 60000;
inline constexpr size_t kMaxReplyRules = 200;  // per page

struct ReplyRule {
    MatchKind kind = MatchKind::Contains;
    // Over the message's hex: the pattern is hex digits (exact, prefix, contains) compared with
    // the bytes, or a regular expression over the hex text "01 03 0A " (upper case, a blank
    // after each byte, as the display shows it; matched without regard to case). Otherwise over
    // the text: literal patterns go through escapes and the code page and are compared with the
    // bytes; a regular expression is matched against the message decoded from the code page.
    bool matchHex = false;
    std::string pattern;  // UTF-8 as typed
    // Text with escapes (\r \n \t \0 \\ \xHH), or hex digits.
    bool replyHex = false;
    std::string reply;
    ChecksumSetting checksum;  // appended to the reply
    int delayMs = 0;
};

struct ReplyRuleTable {
    std::vector<ReplyRule> rules;
    // What no rule matches gets no reply at all, rather than the page's 透明回复/数据回复.
    bool noReplyOtherwise = false;
};

std::string_view MatchKindName(MatchKind kind);  // "exact", "prefix", "contains", "regex"
std::optional<MatchKind> MatchKindNamed(std::string_view name);

struct RuleAnswer {
    size_t rule = 0;         // from 0
    std::string_view bytes;  // the reply, check bytes included; valid while the table lives
    int delayMs = 0;
};

class CompiledRules;

struct RuleError {
    size_t rule = 0;     // from 0
    std::string reason;  // UTF-8, for a box or the command line
};

struct CompiledRulesResult {
    std::shared_ptr<const CompiledRules> rules;  // null when any rule was refused
    std::vector<RuleError> errors;
};

// How a compiled table finds its answer. With shortcuts (what pages use), a message is not
// turned into its hex text or decoded unless a rule needs more than its first bytes, and
// "contains" uses a vector scan; Plain tries each rule on the message's full forms. Both give
// the same answer to every message: Plain is the reference the shortcuts are tested against.
enum class RuleMatching { Shortcuts, Plain };

// Compiles the table with the code page of the page's text. Every rule is checked: all errors
// are reported, each with its reason (a regular expression's comes from RE2).
CompiledRulesResult CompileReplyRules(const ReplyRuleTable &table, const TextCodec &codec,
                                      RuleMatching matching = RuleMatching::Shortcuts);

class CompiledRules {
public:
    ~CompiledRules();
    CompiledRules(const CompiledRules &) = delete;
    CompiledRules &operator=(const CompiledRules &) = delete;

    bool empty() const;
    bool noReplyOtherwise() const { return noReplyOtherwise_; }
    // The first rule that matches the message, or nothing.
    std::optional<RuleAnswer> Match(std::string_view message) const;

private:
    friend CompiledRulesResult CompileReplyRules(const ReplyRuleTable &, const TextCodec &, RuleMatching);
    struct Rule;
    class Forms;
    CompiledRules(const TextCodec &codec, RuleMatching matching);

    TextCodec codec_;
    std::vector<std::unique_ptr<Rule>> rules_;
    NeedleScan needles_;  // the first "contains" rules' literals, looked for in one pass
    bool noReplyOtherwise_ = false;
    bool shortcuts_ = true;
    bool asciiKept_ = false;  // the code page decodes ASCII bytes to themselves
};
