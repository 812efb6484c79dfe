// What the stream sub-commands share about messages: --frame, --check, --checksum, --rules and
// --escapes, read into the engines the pages use, and the framed streams of a run: each message
// printed as one line (its marks after the peer), checked, then handed to the command's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CliArgs.h"
#include "cli/CliOutput.h"
#include "cli/SendRows.h"
#include "cli/ServerOptions.h"
#include "codec/DataCommandFile.h"
#include "codec/Framer.h"
#include "codec/MessageSettings.h"
#include "codec/ReplyRules.h"
#include "codec/TextCodec.h"

inline constexpr KnownOption kMessageOptions[] = {
    {"frame", true}, {"check", true}, {"checksum", true}, {"rules", true}, {"escapes", false}};
// A datagram is one message: everything but --frame.
inline constexpr KnownOption kDatagramMessageOptions[] = {
    {"check", true}, {"checksum", true}, {"rules", true}, {"escapes", false}};
extern const char kMessageHelp[];

struct MessageOptions {
    MessageSettings settings;
    std::shared_ptr<const CompiledRules> rules;
};

// `page` names the section of the rules file. A bad value, a rules file that cannot be read or a
// rule that does not compile gives the message to show.
std::optional<std::string> ReadMessageOptions(const ParsedArgs &args, DataCommandPage page, const TextCodec &codec,
                                              MessageOptions &out);

// Text typed for a send or a reply as bytes: escapes (with --escapes) and the code page, then the
// --checksum bytes. Nothing, with the reason, when an escape is bad.
std::optional<std::string> TypedBytes(const MessageSettings &settings, std::string_view utf8, bool hex,
                                      const TextCodec &codec, std::string &error);

// The fixed --reply with escapes and the --checksum bytes, as a typed row goes out.
std::optional<std::string> ApplyReplyOptions(const ParsedArgs &args, const MessageSettings &settings,
                                             const TextCodec &codec, ReplyOptions &reply);

// The --send rows with --escapes (text rows) and --checksum, in the order ReadSendRows took them.
std::optional<std::string> ApplyRowOptions(const ParsedArgs &args, const MessageSettings &settings,
                                           const TextCodec &codec, std::vector<SendRow> &rows);

// A datagram as one message: printed with its check mark; the bytes that answer it (a rule's, or
// `fallback` when no rule does and the table does not say "no reply otherwise"), or nothing.
std::optional<std::string_view> AnswerDatagram(const MessageOptions &options, Printer &printer, const std::string &peer,
                                               std::string_view message, std::optional<std::string_view> fallback,
                                               long long &checkErrors);

class MessageStreams {
public:
    // A message to answer, and the rule that answers it (null when none does).
    using Answer = std::function<void(int id, std::string_view message, const RuleAnswer *rule)>;

    MessageStreams(const MessageOptions &options, Printer &printer);

    // Framing, checks or rules: reads go through here rather than straight to the printer.
    bool active() const;
    void Received(int id, const std::string &peer, const uint8_t *bytes, size_t count, const Answer &answer);
    void Closed(int id);
    void Tick(const Answer &answer);
    // Milliseconds until Tick has something to do; -1 when nothing waits.
    int TimeoutMs() const;
    long long checkErrors() const { return checkErrors_; }

private:
    struct Stream {
        Framer framer;
        std::string peer;
    };
    void show(int id, const std::string &peer, std::string_view message, FrameMark mark, const Answer *answer);
    int64_t now() const;

    const MessageOptions &options_;
    Printer &printer_;
    std::map<int, Stream> streams_;
    long long checkErrors_ = 0;
};
