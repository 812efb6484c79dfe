/*
 * Takes the raw reads of a page's connections, cuts them into messages with one framer per
 * connection, and shows, checks and answers each message. Reads, timer ticks and closings all end
 * in show(), which may go on to answer(). One single-shot timer serves all the streams and is set
 * to the earliest deadline among them, so it is set again after each read and each tick. The send
 * function must be set before rules can answer.
 */
#include "traffic/PageMessages.h"

#include <QPointer>

#include "codec/ReplyRulesFile.h"
#include "codec/TextCodec.h"
#include "res/FramingStrings.h"
#include "res/StringText.h"
#include "traffic/TrafficPage.h"
#include "ui/SystemLog.h"

PageMessages::PageMessages(TrafficPage &page, DataCommandPage section) : QObject(&page), page_(page), section_(section)
{
    // now() is the time elapsed on this clock, so it has to run before the first read arrives.
    clock_.start();
    timer_.setObjectName(QStringLiteral("framing"));
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PageMessages::onTimer);
}

void PageMessages::setSettings(const MessageSettings &settings)
{
    settings_ = settings;
    // What the old framing holds goes out as it is, so nothing is lost across the change.
    closedAll();
}

// Without an answering function, or while it returns false, nothing is answered. The fallback may
// be empty, but send is called unchecked when a rule matches.
void PageMessages::setAnswers(Send send, FallbackReply fallback, std::function<bool()> answering)
{
    send_ = std::move(send);
    fallback_ = std::move(fallback);
    answering_ = std::move(answering);
}

void PageMessages::load(const std::string &directory)
{
    const MessageSettings settings = ReadMessageSettingsFile(MessageSettingsPath(directory))[size_t(section_)];
    // With the framing unchanged, the open streams stay as they are, so a new check or escape
    // setting does not cut a half-received message in two.
    if (settings.frame == settings_.frame)
        settings_ = settings;
    else
        setSettings(settings);
    const ReplyRulesFile file = ReadReplyRulesFile(ReplyRulesPath(directory), TextCodec::current());
    CompiledRulesResult compiled = CompileReplyRules(file.page(section_), TextCodec::current());
    // A table edited by hand that does not compile answers nothing until it is mended: said once.
    if (!compiled.errors.empty())
        AppendLogLine(LogLine(S(str::kRuleRefused)
                                  .arg(compiled.errors.front().rule + 1)
                                  .arg(QString::fromStdString(compiled.errors.front().reason))));
    rules_ = std::move(compiled.rules);  // a file with a bad rule answers nothing until it is mended
}

void PageMessages::received(int id, const QString &peer, const uint8_t *bytes, size_t count)
{
    auto it = streams_.find(id);
    // A stream starts with a connection's first read and takes the framing in force then; after
    // closedAll() the next read starts a fresh one.
    if (it == streams_.end())
        it = streams_.try_emplace(id, settings_.frame, peer).first;
    it->second.framer.Feed({reinterpret_cast<const char *>(bytes), count}, now(),
                           [&](std::string_view message, FrameMark mark) { show(id, peer, message, mark, true); });
    scheduleTimer();
}

void PageMessages::closed(int id)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    const QString peer = it->second.peer;
    // The last false keeps the remainder from being answered, since the connection has ended.
    it->second.framer.Finish([&](std::string_view message, FrameMark mark) { show(id, peer, message, mark, false); });
    // The timer is left alone: if it was set for this stream, it fires once and onTimer() sets it
    // for those that remain.
    streams_.erase(id);
}

void PageMessages::closedAll()
{
    // closed() erases the entry, so the first one is looked up anew each time instead of advancing
    // an iterator.
    while (!streams_.empty())
        closed(streams_.begin()->first);
}

void PageMessages::addCounts(int64_t checkErrors, int64_t ruleReplies)
{
    if (checkErrors == 0 && ruleReplies == 0)
        return;
    checkErrors_ += checkErrors;
    ruleReplies_ += ruleReplies;
    emit countsChanged();
}

void PageMessages::resetCounts()
{
    checkErrors_ = 0;
    ruleReplies_ = 0;
    emit countsChanged();
}

void PageMessages::show(int id, const QString &peer, std::string_view message, FrameMark mark, bool answerIt)
{
    const bool checkBad = FailsCheck(settings_.receiveCheck, message, mark);
    if (checkBad) {
        ++checkErrors_;
        emit countsChanged();
    }
    page_.ShowReceivedLine(reinterpret_cast<const uint8_t *>(message.data()), message.size(),
                           peer + QString::fromStdString(MessageMarks(mark, checkBad)));
    // A message that fails its check is still shown, but neither a rule nor the fallback answers
    // it.
    if (answerIt && !checkBad)
        answer(id, message);
}

std::optional<RuleAnswer> PageMessages::ruleFor(const QString &peer, std::string_view message)
{
    if (!hasRules())
        return std::nullopt;
    std::optional<RuleAnswer> a = rules_->Match(message);
    if (a) {
        ++ruleReplies_;
        emit countsChanged();
        AppendLogLine(LogLine(peer + S(str::kRuleReplied).arg(a->rule + 1)));
    }
    return a;
}

void PageMessages::answer(int id, std::string_view message)
{
    if (!answering_ || !answering_())
        return;
    if (hasRules()) {
        auto it = streams_.find(id);
        if (const std::optional<RuleAnswer> a = ruleFor(it != streams_.end() ? it->second.peer : QString(), message)) {
            if (a->delayMs <= 0) {
                send_(id, a->bytes);
                return;
            }
            // The table may change before the delay ends: the reply keeps its own bytes.
            page_.sendAfterDelay(a->delayMs, [this, id, bytes = std::string(a->bytes)] { send_(id, bytes); });
            return;
        }
        // Reached when no rule matched; the table can then silence the fallback as well.
        if (rules_->noReplyOtherwise())
            return;
    }
    if (fallback_)
        fallback_(id, message);
}

void PageMessages::scheduleTimer()
{
    std::optional<int64_t> first;
    for (const auto &[id, stream] : streams_)
        if (const std::optional<int64_t> d = stream.framer.Deadline(); d && (!first || *d < *first))
            first = d;
    if (!first) {
        timer_.stop();
        return;
    }
    // A deadline already past gives 0, so the timer fires at once. With deadlines 1500 and 1200,
    // the wait is 200 at time 1000 and 0 at time 1300.
    timer_.start(int(std::max<int64_t>(0, *first - now())));
}

void PageMessages::onTimer()
{
    const int64_t at = now();
    for (auto &[id, stream] : streams_) {
        const int streamId = id;
        const QString peer = stream.peer;
        stream.framer.Tick(
            at, [&](std::string_view message, FrameMark mark) { show(streamId, peer, message, mark, true); });
    }
    scheduleTimer();
}
