// Arbitrary replyrules.ini contents through the rules reader, the writer and the rules compiler.
// Checked: the one-pass profile reader answers as the key-by-key reader; a table read back from
// its own image is the same table; a table that compiles matches a message without failing.
#include "codec/ReplyRules.h"
#include "codec/ReplyRulesFile.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameTables(const ReplyRulesFile &a, const ReplyRulesFile &b)
{
    for (size_t p = 0; p < a.pages.size(); ++p) {
        const ReplyRuleTable &x = a.pages[p], &y = b.pages[p];
        if (x.noReplyOtherwise != y.noReplyOtherwise || x.rules.size() != y.rules.size())
            return false;
        for (size_t i = 0; i < x.rules.size(); ++i) {
            const ReplyRule &r = x.rules[i], &s = y.rules[i];
            if (r.kind != s.kind || r.matchHex != s.matchHex || r.replyHex != s.replyHex ||
                r.checksum.kind != s.checksum.kind || r.checksum.order != s.checksum.order ||
                r.checksum.offset != s.checksum.offset || r.delayMs != s.delayMs)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ProfileText profile(text, 64);
    for (const char *section : {"TCP", "tcp.1", "UDP.2", "CLIENT"})
        for (const char *key : {"count", "pattern", "REPLY", "match"})
            check(profile.entry(section, key) == ProfileEntryFromText(text, section, key, 64));

    const TextCodec codec("GBK");
    const ReplyRulesFile file = ReplyRulesFromText(text, codec);
    const ReplyRulesFile again = ReplyRulesFromText(ReplyRulesImage(file, codec), codec);
    check(sameTables(file, again));
    for (const ReplyRuleTable &table : file.pages) {
        const CompiledRulesResult compiled = CompileReplyRules(table, codec);
        check(bool(compiled.rules) == compiled.errors.empty());
        if (compiled.rules)
            (void)compiled.rules->Match(text.substr(0, 256));
    }
    return 0;
}
