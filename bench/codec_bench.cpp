// The per-read helpers of the receive path: formatting a 1536-byte read for display.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "codec/PayloadCodec.h"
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
    // 200 ASCII letters and then 11 Chinese characters, so one decoded line holds both single-byte
    // and double-byte sequences.
    const std::string line = gbk.encode(std::string(200, 'x') + "服务器自己进行数据回复");
    for (auto _ : state)
        benchmark::DoNotOptimize(gbk.decode(line));
}
BENCHMARK(DecodeGbkLine);
}  // namespace
