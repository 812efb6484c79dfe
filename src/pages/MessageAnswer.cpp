/*
 * Judges one message by its check, then by the rules, and builds the log line for a rule's reply.
 */
#include "pages/MessageAnswer.h"

#include "codec/MessageSettings.h"
#include "res/FramingStrings.h"

MessageAnswer AnswerOf(const ChecksumSetting &check, const CompiledRules *rules, std::string_view message,
                       FrameMark mark, bool answering)
{
    MessageAnswer answer;
    answer.checkBad = FailsCheck(check, message, mark);
    if (!answering || answer.checkBad)
        return answer;
    if (rules && !rules->empty()) {
        answer.rule = rules->Match(message);
        // The page's own reply stays possible only when no rule matched and the rules do not
        // forbid it.
        answer.otherwise = !answer.rule && !rules->noReplyOtherwise();
    } else {
        answer.otherwise = true;
    }
    return answer;
}

void RuleRepliedLine(std::string &line, std::string_view timeText, std::string_view peer, size_t rule)
{
    std::string_view text = str::kRuleReplied;
    // The number replaces the two characters %1 and counts from one: index 0 is logged as 1.
    const size_t at = text.find("%1");
    line.assign(timeText).append(" ").append(peer).append(text.substr(0, at)).append(std::to_string(rule + 1));
    line.append(text.substr(at + 2)).append("\r\n");
}
