#include "cli/SendRows.h"

#include "codec/PayloadCodec.h"
#include "res/Strings.h"

std::optional<std::string> ReadSendRows(const ParsedArgs &args, const TextCodec &codec, SendRows &out)
{
    for (const auto &[name, value] : args.options) {
        if (name != "send" && name != "send-hex")
            continue;
        if (value.empty())
            continue;  // an empty row sends nothing, as on the page
        const bool hex = name == "send-hex";
        const std::string rowBytes = hex ? value : codec.encode(value);
        EncodedPayload payload = EncodePayload(rowBytes, hex);
        if (payload.error != PayloadError::None)
            return std::string(PayloadErrorMessage(payload.error));
        out.rows.push_back({std::move(payload.bytes), hex ? HexDigitsOnly(rowBytes) : rowBytes});
    }
    if (const auto every = args.value("every")) {
        const auto value = ParseInteger(*every, 0, 86400000);
        if (!value)
            return "--every needs a number of milliseconds: " + *every;
        if (*value < SendRows::kMinIntervalMs)
            return std::string(str::kIntervalTooShort);
        out.everyMs = int(*value);
    }
    if (const auto count = args.value("count")) {
        out.count = ParseInteger(*count, 1, 1000000000);
        if (!out.count)
            return "--count needs a number from 1 on: " + *count;
    }
    if ((out.everyMs || out.count) && out.rows.empty())
        return std::string("--every and --count need a --send or --send-hex row");
    return std::nullopt;
}
