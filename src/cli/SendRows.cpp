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
        SendRow row;
        if (name == "send-hex") {
            if (auto error = DecodeHexBytes(value, row.bytes))
                return error;
            row.recordText = HexDigitsOnly(value);
        } else {
            row.recordText = codec.encode(value);
            row.bytes = row.recordText;  // escapes and checks: ApplyRowOptions
        }
        if (!row.bytes.empty())
            out.rows.push_back(std::move(row));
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

std::optional<std::string> DecodeHexBytes(std::string_view hex, std::string &bytes)
{
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = char(c | 0x20);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    bytes.clear();
    int high = -1;
    for (const char c : hex) {
        if (c == ' ')
            continue;
        const int value = digit(c);
        if (value < 0)
            return std::string(PayloadErrorMessage(PayloadError::BadDigit));
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(char(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0)
        return std::string(PayloadErrorMessage(PayloadError::OddLength));
    return std::nullopt;
}
