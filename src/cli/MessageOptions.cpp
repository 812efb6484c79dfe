#include "cli/MessageOptions.h"

#include <chrono>

#include "codec/Escapes.h"
#include "codec/PayloadCodec.h"
#include "codec/ReplyRulesFile.h"

const char kMessageHelp[] =
    "  --frame MODE       split each stream into messages: read (the default), delimiter:HEX[:strip],\n"
    "                     fixed:N, length:OFFSET:WIDTH[:be|le[:payload|frame[:ADJUST]]], idle:MS\n"
    "  --check ALG[:be|le]     mark received messages whose last bytes are not their check\n"
    "  --checksum ALG[:be|le]  append the check to every send and reply (sum8, xor8, lrc, crc8,\n"
    "                     crc16-modbus, crc16-ccitt-false, crc16-xmodem, crc32)\n"
    "  --rules FILE       answer by the rules of FILE (replyrules.ini format), before any other reply\n"
    "  --escapes          \\r \\n \\t \\0 \\\\ \\xHH in text rows and replies are those bytes\n";

std::optional<std::string> ReadMessageOptions(const ParsedArgs &args, DataCommandPage page, const TextCodec &codec,
                                              MessageOptions &out)
{
    std::string error;
    if (const auto frame = args.value("frame")) {
        const std::optional<FrameSettings> f = ParseFrameOption(*frame, error);
        if (!f)
            return "--frame: " + error;
        out.settings.frame = *f;
    }
    if (const auto check = args.value("check")) {
        const std::optional<ChecksumSetting> c = ParseChecksumOption(*check, error);
        if (!c)
            return "--check: " + error;
        out.settings.receiveCheck = *c;
    }
    if (const auto checksum = args.value("checksum")) {
        const std::optional<ChecksumSetting> c = ParseChecksumOption(*checksum, error);
        if (!c)
            return "--checksum: " + error;
        out.settings.sendCheck = *c;
    }
    out.settings.escapes = args.has("escapes");
    if (const auto path = args.value("rules")) {
        const std::optional<std::string> text = ReadProfileText(*path);
        if (!text)
            return "--rules: cannot read " + *path;
        CompiledRulesResult compiled = CompileReplyRules(ReplyRulesFromText(*text, codec).page(page), codec);
        if (!compiled.rules) {
            const RuleError &e = compiled.errors.front();
            return "--rules: rule " + std::to_string(e.rule + 1) + ": " + e.reason;
        }
        out.rules = std::move(compiled.rules);
    }
    return std::nullopt;
}

std::optional<std::string> TypedBytes(const MessageSettings &settings, std::string_view utf8, bool hex,
                                      const TextCodec &codec, std::string &error)
{
    std::string bytes;
    if (hex) {
        // No bound on the length here (the page stops hex rows at 127 bytes).
        if (auto bad = DecodeHexBytes(utf8, bytes)) {
            error = *bad;
            return std::nullopt;
        }
    } else if (settings.escapes) {
        const EscapedText parsed = ParseEscapes(utf8);
        if (!parsed.ok()) {
            error = "bad escape at character " + std::to_string(parsed.errorAt + 1) + ": " + std::string(utf8);
            return std::nullopt;
        }
        bytes = JoinEscaped(parsed, [&](std::string_view run) { return codec.encode(run); });
    } else {
        bytes = codec.encode(utf8);
    }
    return AppendChecksum(settings.sendCheck, bytes);
}

std::optional<std::string> ApplyReplyOptions(const ParsedArgs &args, const MessageSettings &settings,
                                             const TextCodec &codec, ReplyOptions &reply)
{
    if (reply.reply != ReplyOptions::Reply::Fixed)
        return std::nullopt;
    const std::optional<std::string> text = args.value("reply");
    std::string error;
    const std::optional<std::string> bytes = text && !text->empty()
                                                 ? TypedBytes(settings, *text, false, codec, error)
                                                 : std::optional(AppendChecksum(settings.sendCheck, reply.replyBytes));
    if (!bytes)
        return error;
    reply.replyBytes = *bytes;
    return std::nullopt;
}

std::optional<DatagramAnswer> AnswerDatagram(const MessageOptions &options, Printer &printer, const std::string &peer,
                                             std::string_view message, std::optional<std::string_view> fallback,
                                             long long &checkErrors)
{
    const bool checkBad = FailsCheck(options.settings.receiveCheck, message, FrameMark::Complete);
    checkErrors += checkBad ? 1 : 0;
    printer.Data(peer, reinterpret_cast<const uint8_t *>(message.data()), message.size(),
                 {FrameMark::Complete, checkBad});
    if (checkBad)
        return std::nullopt;
    if (options.rules) {
        if (const std::optional<RuleAnswer> rule = options.rules->Match(message))
            return DatagramAnswer{rule->bytes, rule->delayMs};
        if (options.rules->noReplyOtherwise())
            return std::nullopt;
    }
    if (!fallback)
        return std::nullopt;
    return DatagramAnswer{*fallback, 0};
}

std::optional<std::string> ApplyRowOptions(const ParsedArgs &args, const MessageSettings &settings,
                                           const TextCodec &codec, std::vector<SendRow> &rows)
{
    size_t index = 0;
    for (const auto &[name, value] : args.options) {
        if ((name != "send" && name != "send-hex") || value.empty() || index >= rows.size())
            continue;
        std::string error;
        const std::optional<std::string> bytes = TypedBytes(settings, value, name == "send-hex", codec, error);
        if (!bytes)
            return error;
        rows[index++].bytes = *bytes;
    }
    return std::nullopt;
}

MessageStreams::MessageStreams(const MessageOptions &options, Printer &printer) : options_(options), printer_(printer)
{
}

bool MessageStreams::active() const
{
    return options_.settings.framesOrChecks() || (options_.rules && !options_.rules->empty());
}

int64_t MessageStreams::now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MessageStreams::Received(int id, const std::string &peer, const uint8_t *bytes, size_t count, const Answer &answer)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        it = streams_.emplace(id, Stream{Framer(options_.settings.frame), peer}).first;
    it->second.framer.Feed({reinterpret_cast<const char *>(bytes), count}, now(),
                           [&](std::string_view message, FrameMark mark) { show(id, peer, message, mark, &answer); });
}

void MessageStreams::Closed(int id)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    const std::string peer = it->second.peer;
    it->second.framer.Finish([&](std::string_view message, FrameMark mark) { show(id, peer, message, mark, nullptr); });
    streams_.erase(it);
}

void MessageStreams::Tick(const Answer &answer)
{
    const int64_t at = now();
    for (auto &[id, stream] : streams_) {
        const int streamId = id;
        const std::string peer = stream.peer;
        stream.framer.Tick(
            at, [&](std::string_view message, FrameMark mark) { show(streamId, peer, message, mark, &answer); });
    }
}

int MessageStreams::TimeoutMs() const
{
    std::optional<int64_t> first;
    for (const auto &[id, stream] : streams_)
        if (const std::optional<int64_t> d = stream.framer.Deadline(); d && (!first || *d < *first))
            first = d;
    if (!first)
        return -1;
    return int(std::clamp<int64_t>(*first - now(), 0, 3600000));
}

void MessageStreams::show(int id, const std::string &peer, std::string_view message, FrameMark mark,
                          const Answer *answer)
{
    const bool checkBad = FailsCheck(options_.settings.receiveCheck, message, mark);
    checkErrors_ += checkBad ? 1 : 0;
    printer_.Data(peer, reinterpret_cast<const uint8_t *>(message.data()), message.size(), {mark, checkBad});
    if (!answer || checkBad)
        return;
    std::optional<RuleAnswer> rule;
    if (options_.rules)
        rule = options_.rules->Match(message);
    if (!rule && options_.rules && options_.rules->noReplyOtherwise())
        return;
    (*answer)(id, message, rule ? &*rule : nullptr);
}
