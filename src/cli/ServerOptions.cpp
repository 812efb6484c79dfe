#include "cli/ServerOptions.h"

#include <algorithm>

#include "cli/CliOutput.h"
#include "codec/PayloadCodec.h"
#include "net/LocalHostEntry.h"
#include "res/Strings.h"

const char kServerReplyHelp[] =
    "  --echo             send every received message back (透明回复)\n"
    "  --reply TEXT       answer every message with TEXT (数据回复); an empty TEXT sends the\n"
    "                     page's own reply text\n"
    "  --reply-hex HEX    answer with these hexadecimal bytes (at most 127)\n";

std::optional<std::string> ReadServerOptions(const ParsedArgs &args, int defaultPort, std::string_view fixedReplyUtf8,
                                             const TextCodec &codec, ServerOptions &out)
{
    const auto host = args.value("host");
    out.host = host ? *host : DefaultServerHost();
    out.port = defaultPort;
    if (const auto port = args.value("port")) {
        const auto value = ParseInteger(*port, 1, 65535);
        if (!value || out.host.empty())
            return std::string(str::kFillAllParams);
        out.port = int(*value);
    }
    if (out.host.empty())
        return std::string(str::kFillAllParams);
    return ReadReplyOptions(args, fixedReplyUtf8, codec, out);
}

std::optional<std::string> ReadReplyOptions(const ParsedArgs &args, std::string_view fixedReplyUtf8,
                                            const TextCodec &codec, ReplyOptions &out)
{
    const int replies = int(args.has("echo")) + int(args.has("reply")) + int(args.has("reply-hex"));
    if (replies > 1)
        return std::string("--echo, --reply and --reply-hex exclude each other");
    if (args.has("echo")) {
        out.reply = ServerOptions::Reply::Echo;
    } else if (const auto text = args.value("reply")) {
        out.reply = ServerOptions::Reply::Fixed;
        // Always the GBK bytes of the page's own text, whatever the code page of the rows.
        out.replyBytes = text->empty() ? TextCodec("GBK").encode(fixedReplyUtf8) : codec.encode(*text);
    } else if (const auto hex = args.value("reply-hex")) {
        EncodedPayload payload = EncodePayload(*hex, true);
        if (payload.error != PayloadError::None)
            return std::string(PayloadErrorMessage(payload.error));
        if (payload.bytes.empty())
            return std::string("--reply-hex needs at least one byte");
        out.reply = ServerOptions::Reply::Fixed;
        out.replyBytes = std::move(payload.bytes);
    }
    return std::nullopt;
}

std::string DefaultServerHost()
{
    std::vector<std::string> addresses = LookUpLocalHost().addresses;
    if (addresses.empty())
        return "127.0.0.1";
    return *std::min_element(addresses.begin(), addresses.end());
}

std::optional<int> ListenFailure(ListenResult result, std::string_view command)
{
    if (result == ListenResult::BadParameters)
        return UsageError(command, str::kFillAllParams);
    if (result != ListenResult::Ok) {
        PrintError(str::kBindFailed);
        return kExitFailure;
    }
    return std::nullopt;
}
