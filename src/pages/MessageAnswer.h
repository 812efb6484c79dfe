// What a reader thread does with one received message (a framed message of a stream, or a
// datagram) before it is shown: its check, and who answers it. Qt-free, shared by the pages'
// readers, so that every page marks, counts and answers a message the same way.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/Checksum.h"
#include "codec/Framer.h"
#include "codec/ReplyRules.h"
#include "net/NetAddress.h"

struct MessageAnswer {
    bool checkBad = false;           // marked and counted; never answered (a device ignores a corrupted frame)
    std::optional<RuleAnswer> rule;  // the first rule that matches, when the page answers
    bool otherwise = false;          // no rule answers, and the page's own reply may
};

// `answering`: the page answers at all (自动回复, or its rules where it has no 自动回复).
MessageAnswer AnswerOf(const ChecksumSetting &check, const CompiledRules *rules, std::string_view message,
                       FrameMark mark, bool answering);

// The system log's line for a reply by rule (index from 0), as the window logs it: the time text,
// a blank, the peer, " 规则 N 应答" and CR LF.
void RuleRepliedLine(std::string &line, std::string_view timeText, std::string_view peer, size_t rule);

// How a server page's reader answers and shows what it reads; the window publishes it whenever a
// control it comes from changes. Rules answer before 透明回复/数据回复, and a message whose check
// fails is marked and left unanswered.
struct ServerReplyRule {
    bool reply = false;     // 自动回复
    bool echo = false;      // 透明回复; otherwise `bytes`
    bool rowFails = false;  // 数据回复 with a row 1 that does not encode: its box, once
    std::string bytes;
    bool hexDisplay = false;
    bool showSent = false;  // a reply is shown as a sent line
    ChecksumSetting check;
    std::shared_ptr<const CompiledRules> rules;
};

// A rule's reply whose delay is kept by the window's timer, so that a reader thread never waits.
struct DelayedRuleReply {
    std::string bytes;
    NetAddress to;     // a datagram's sender; unused on a stream
    std::string peer;  // PeerText, UTF-8
    int delayMs = 0;
};
