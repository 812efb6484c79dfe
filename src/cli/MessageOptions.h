// What the stream sub-commands share about messages: --frame, --check, --checksum, --rules and
// --escapes, read into the engines the pages use, and the framed streams of a run: each message
// printed as one line (its marks after the peer), checked, then handed to the command's answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <string_view>

#include "cli/CliArgs.h"
#include "cli/CliLoop.h"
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

// What answers a datagram: its bytes, and the delay of the rule that gave them (0 for the
// fallback).
struct DatagramAnswer {
    std::string_view bytes;
    int delayMs = 0;
};

// A datagram as one message: printed with its check mark; what answers it (a rule's reply, or
// `fallback` when no rule does and the table does not say "no reply otherwise"), or nothing.
std::optional<DatagramAnswer> AnswerDatagram(const MessageOptions &options, Printer &printer, const std::string &peer,
                                             std::string_view message, std::optional<std::string_view> fallback,
                                             long long &checkErrors);

// The earlier of two poll timeouts, -1 standing for none.
inline int EarlierTimeout(int a, int b)
{
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

// Replies by rule that wait for their delay, each for its target (a connection, a sender), sent
// in the order they fall due (those due at the same time in the order they came). At most
// kMaxWaiting wait, as on the pages: past that a flood of matching messages gets no more of them
// rather than memory without end.
template <typename Target>
class DelayedReplies {
public:
    static constexpr size_t kMaxWaiting = 10000;

    // False when kMaxWaiting already wait: the reply is dropped.
    bool Add(Target to, std::string_view bytes, int delayMs)
    {
        if (waiting_.size() >= kMaxWaiting)
            return false;
        waiting_.push({MonotonicMs() + delayMs, order_++, std::move(to), std::string(bytes)});
        return true;
    }
    // Milliseconds until the first one is due; -1 when none waits.
    int TimeoutMs() const
    {
        if (waiting_.empty())
            return -1;
        return int(std::clamp<int64_t>(waiting_.top().dueMs - MonotonicMs(), 0, 3600000));
    }
    // Hands each reply that is due to `send(target, bytes)` in order; one it returns false for
    // (the target cannot take it yet) stays first, and the rest wait behind it.
    template <typename Send>
    void SendDue(Send &&send)
    {
        const int64_t now = MonotonicMs();
        while (!waiting_.empty() && waiting_.top().dueMs <= now) {
            if (!send(waiting_.top().to, std::string_view(waiting_.top().bytes)))
                return;
            waiting_.pop();
        }
    }
    size_t size() const { return waiting_.size(); }

private:
    struct Reply {
        int64_t dueMs;
        uint64_t order;
        Target to;
        std::string bytes;
        bool operator>(const Reply &other) const
        {
            return dueMs != other.dueMs ? dueMs > other.dueMs : order > other.order;
        }
    };
    std::priority_queue<Reply, std::vector<Reply>, std::greater<Reply>> waiting_;
    uint64_t order_ = 0;
};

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
