// The per-read helpers of the receive path: formatting a 1536-byte read for display, and the
// reply rules' matching of one message against a table that no message matches.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "codec/Checksum.h"
#include "codec/PayloadCodec.h"
#include "codec/ReplyRules.h"
#include "codec/TextCodec.h"

namespace {
// Times turning received bytes into display text. Each benchmark builds its input once, before its
// loop, so only the formatting or decoding call is timed; the two formatting ones also report
// throughput, as iterations times 1536 bytes.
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
ReplyRuleTable twentyRules(int64_t kinds)
{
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
    return table;
}

std::string letters(size_t bytes)
{
    std::string message(bytes, 'A');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = char('A' + i % 26);
    return message;
}

RuleMatching matchingOf(int64_t plain)
{
    return plain != 0 ? RuleMatching::Plain : RuleMatching::Shortcuts;
}

void MatchTwentyRules(benchmark::State &state)
{
    const auto rules =
        CompileReplyRules(twentyRules(state.range(0)), TextCodec("UTF-8"), matchingOf(state.range(2))).rules;
    const std::string message = letters(size_t(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rules->Match(message));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(MatchTwentyRules)
    ->ArgNames({"kinds", "bytes", "plain"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 31}, {128, 1024}, {0, 1}});

// Where the shortcuts help least, 1 KiB messages: (0) the table above against a Modbus-like
// message "01 03 ..." whose start every hex expression's range lets through, so the hex text is
// built and RE2 runs; (1) a table a user might write without thinking of speed: contains literals
// that share no first bytes ("ERROR", "FAIL", "BUSY", "TIMEOUT") and regular expressions that are
// not anchored ("AT\\+C..=", "03 .. 00"), with the exact and prefix rules as above.
void MatchTwentyRulesHardCases(benchmark::State &state)
{
    ReplyRuleTable table = twentyRules(31);
    std::string message = letters(1024);
    if (state.range(0) == 0) {
        message[0] = '\x01';
        message[1] = '\x03';
    } else {
        const char *contains[] = {"ERROR", "FAIL", "BUSY", "TIMEOUT"};
        int c = 0;
        for (ReplyRule &r : table.rules) {
            if (r.kind == MatchKind::Contains)
                r.pattern = contains[c++];
            else if (r.kind == MatchKind::Regex)
                r.pattern = r.matchHex ? r.pattern.substr(4) : r.pattern.substr(1);  // no ^ (nor "01 ")
        }
    }
    const auto rules = CompileReplyRules(table, TextCodec("UTF-8"), matchingOf(state.range(1))).rules;
    for (auto _ : state)
        benchmark::DoNotOptimize(rules->Match(message));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(MatchTwentyRulesHardCases)->ArgNames({"case", "plain"})->ArgsProduct({{0, 1}, {0, 1}});

// The receive check of the framing bench's third variant, on one 1 KiB message.
void CheckCrc16Modbus(benchmark::State &state)
{
    const std::string message = letters(1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeChecksum(ChecksumKind::Crc16Modbus, message));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(CheckCrc16Modbus);
}  // namespace
