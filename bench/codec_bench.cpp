// The per-read helpers of the receive path: formatting a 1536-byte read for display, and the
// reply rules' matching of one message against a table that no message matches.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "codec/PayloadCodec.h"
#include "codec/ReplyRules.h"
#include "codec/TextCodec.h"

namespace {
std::vector<uint8_t> read1536()
{
    std::vector<uint8_t> bytes(1536);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t('a' + i % 26);
    return bytes;
}

void FormatHex(benchmark::State &state)
{
    const auto bytes = read1536();
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatPayload(bytes.data(), bytes.size(), true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(FormatHex);

void FormatText(benchmark::State &state)
{
    const auto bytes = read1536();
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatPayload(bytes.data(), bytes.size(), false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(FormatText);

void DecodeGbkLine(benchmark::State &state)
{
    const TextCodec gbk("GBK");
    const std::string line = gbk.encode(std::string(200, 'x') + "服务器自己进行数据回复");
    for (auto _ : state)
        benchmark::DoNotOptimize(gbk.decode(line));
}
BENCHMARK(DecodeGbkLine);

// The framing bench's 20 rules: 4 each of exact text, prefix hex, contains text, regex text and
// regex hex; state.range(0) picks which kinds are in the table (a bit per kind), so that each
// kind's share can be read off; state.range(2) is 1 for the plain matching, the reference the
// shortcuts are measured against.
void MatchTwentyRules(benchmark::State &state)
{
    const auto kinds = state.range(0);
    const RuleMatching matching = state.range(2) != 0 ? RuleMatching::Plain : RuleMatching::Shortcuts;
    ReplyRuleTable table;
    auto add = [&](int kind, MatchKind match, bool hex, std::string pattern) {
        if (kinds & (1 << kind))
            table.rules.push_back({match, hex, std::move(pattern), false, "x", {}, 0});
    };
    for (int i = 0; i < 4; ++i) {
        add(0, MatchKind::Exact, false, "STATUS " + std::to_string(i));
        add(1, MatchKind::Prefix, true, "7E 0" + std::to_string(i));
        add(2, MatchKind::Contains, false, "ERROR" + std::to_string(i));
        add(3, MatchKind::Regex, false, "^AT\\+C[A-Z]{2}" + std::to_string(i) + "=");
        add(4, MatchKind::Regex, true, "^01 0" + std::to_string(i) + " .. 00");
    }
    const auto rules = CompileReplyRules(table, TextCodec("UTF-8"), matching).rules;
    std::string message(size_t(state.range(1)), 'A');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = char('A' + i % 26);
    for (auto _ : state)
        benchmark::DoNotOptimize(rules->Match(message));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(MatchTwentyRules)
    ->ArgNames({"kinds", "bytes", "plain"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 31}, {128, 1024}, {0, 1}});
}  // namespace
