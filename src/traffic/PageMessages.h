// A traffic page's messages: its streams framed per connection, each message shown as one
// display line with its marks (incomplete, cut, bad length, check error), its check counted,
// and its automatic answer chosen, replies by rule first. The page hands each read in and says
// how to answer; its own path (one read, one line, the 透明回复/数据回复 reply) stays the page's,
// taken whenever nothing here is switched on. UI thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "codec/DataCommandFile.h"
#include "codec/Framer.h"
#include "codec/MessageSettings.h"
#include "codec/ReplyRules.h"

class TrafficPage;

class PageMessages : public QObject {
    Q_OBJECT
public:
    // The page's send to one of its connections, and its reply when no rule answers.
    using Send = std::function<void(int id, std::string_view bytes)>;
    using FallbackReply = std::function<void(int id, std::string_view message)>;

    PageMessages(TrafficPage &page, DataCommandPage section);

    DataCommandPage section() const { return section_; }
    const MessageSettings &settings() const { return settings_; }
    // New settings; streams already open keep what they hold and are framed anew from here on.
    void setSettings(const MessageSettings &settings);
    const std::shared_ptr<const CompiledRules> &rules() const { return rules_; }
    void setRules(std::shared_ptr<const CompiledRules> rules) { rules_ = std::move(rules); }
    bool hasRules() const { return rules_ && !rules_->empty(); }
    // Whether reads go through here rather than the page's own path.
    bool active() const { return settings_.framesOrChecks() || hasRules(); }

    void setAnswers(Send send, FallbackReply fallback, std::function<bool()> answering);

    // A read of connection id from peer; RX has been counted by the caller.
    void received(int id, const QString &peer, const uint8_t *bytes, size_t count);
    // The connection has ended: what it held is shown, marked as incomplete.
    void closed(int id);
    void closedAll();

    int64_t checkErrors() const { return checkErrors_; }
    int64_t ruleReplies() const { return ruleReplies_; }
    void resetCounts();
    // Counted where the messages were handled (a reader thread), handed over.
    void addCounts(int64_t checkErrors, int64_t ruleReplies);

    // The settings and rules of a page, from framing.ini and replyrules.ini in the directory.
    void load(const std::string &directory);

signals:
    void countsChanged();

private:
    struct Stream {
        explicit Stream(const FrameSettings &settings, QString peer) : framer(settings), peer(std::move(peer)) {}
        Framer framer;
        QString peer;
    };
    void show(int id, const QString &peer, std::string_view message, FrameMark mark, bool answer);
    void answer(int id, std::string_view message);
    // The rule that answers, logged and counted; nothing when none does.
    std::optional<RuleAnswer> ruleFor(const QString &peer, std::string_view message);
    void onTimer();
    void scheduleTimer();
    int64_t now() const { return clock_.elapsed(); }

    TrafficPage &page_;
    DataCommandPage section_;
    MessageSettings settings_;
    std::shared_ptr<const CompiledRules> rules_;
    std::map<int, Stream> streams_;
    Send send_;
    FallbackReply fallback_;
    std::function<bool()> answering_;
    QElapsedTimer clock_;
    QTimer timer_;
    int64_t checkErrors_ = 0;
    int64_t ruleReplies_ = 0;
};
