#include "auxiliary/HtmlBounds.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {

constexpr QChar kBreakChance(0x200B);  // zero-width space
constexpr int kMaxEntityChars = 32;

bool isBreak(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == kBreakChance;
}

bool isNameChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u':' ||
           c == u'_';
}

// Elements without content: they never stay open.
bool isVoid(const QString &name)
{
    static const QSet<QString> names = {
        QStringLiteral("area"),  QStringLiteral("base"), QStringLiteral("br"),    QStringLiteral("col"),
        QStringLiteral("embed"), QStringLiteral("hr"),   QStringLiteral("img"),   QStringLiteral("input"),
        QStringLiteral("link"),  QStringLiteral("meta"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr"),
    };
    return names.contains(name);
}

// Starts of these end an open paragraph, and they begin a new line of text.
bool isBlock(const QString &name)
{
    static const QSet<QString> names = {
        QStringLiteral("address"), QStringLiteral("blockquote"), QStringLiteral("center"), QStringLiteral("dd"),
        QStringLiteral("div"),     QStringLiteral("dl"),         QStringLiteral("dt"),     QStringLiteral("h1"),
        QStringLiteral("h2"),      QStringLiteral("h3"),         QStringLiteral("h4"),     QStringLiteral("h5"),
        QStringLiteral("h6"),      QStringLiteral("hr"),         QStringLiteral("li"),     QStringLiteral("ol"),
        QStringLiteral("p"),       QStringLiteral("pre"),        QStringLiteral("table"),  QStringLiteral("td"),
        QStringLiteral("th"),      QStringLiteral("tr"),         QStringLiteral("ul"),     QStringLiteral("br"),
    };
    return names.contains(name);
}

class Bounder {
public:
    Bounder(QStringView in, const HtmlLimits &limits) : in_(in), limits_(limits)
    {
        out_.reserve(qMin(in.size(), limits.maxChars) + in.size() / qMax(1, limits.maxWordChars) + 16);
    }

    QString plain()
    {
        plain_ = true;
        for (qsizetype i = 0; i < in_.size() && !full(); ++i)
            text(in_[i]);
        return out_;
    }

    QString html()
    {
        qsizetype i = 0;
        while (i < in_.size() && !full()) {
            if (in_[i] == u'<') {
                const qsizetype next = markup(i);
                if (next > i) {
                    i = next;
                    continue;
                }
            } else if (in_[i] == u'&') {
                i = entity(i);
                continue;
            }
            text(in_[i]);
            ++i;
        }
        return out_;
    }

private:
    bool full() const { return cut_ || out_.size() >= limits_.maxChars; }

    void text(QChar c)
    {
        if (plain_ && (c == u'\n' || c == u'\r')) {
            block_ = run_ = 0;
            out_ += c;
            return;
        }
        if (block_ >= limits_.maxBlockChars && !c.isLowSurrogate()) {
            out_ += plain_ ? QStringLiteral("\n") : QStringLiteral("<p>");
            block_ = 0;
        }
        ++block_;
        if (isBreak(c)) {
            run_ = 0;
        } else {
            // Never between the two halves of a surrogate pair.
            if (run_ >= limits_.maxWordChars && !c.isLowSurrogate()) {
                out_ += kBreakChance;
                run_ = 0;
            }
            ++run_;
        }
        out_ += c;
    }

    // A character reference counts as one character and is never split.
    qsizetype entity(qsizetype at)
    {
        qsizetype end = at + 1;
        while (end < in_.size() && end - at < kMaxEntityChars && (isNameChar(in_[end]) || in_[end] == u'#'))
            ++end;
        if (end < in_.size() && in_[end] == u';' && end > at + 1) {
            if (run_ >= limits_.maxWordChars) {
                out_ += kBreakChance;
                run_ = 0;
            }
            ++run_;
            out_ += in_.mid(at, end + 1 - at);
            return end + 1;
        }
        text(in_[at]);
        return at + 1;
    }

    // The end of the tag that starts at at, quoted attribute values included; -1 when it never ends.
    qsizetype tagEnd(qsizetype from) const
    {
        QChar quote;
        for (qsizetype k = from; k < in_.size(); ++k) {
            const QChar c = in_[k];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                return k;
            }
        }
        return -1;
    }

    // Past the end tag of a raw-text element (script, style, title), or the end of the input.
    qsizetype rawTextEnd(qsizetype from, const QString &name) const
    {
        const QString close = QStringLiteral("</") + name;
        const qsizetype at = in_.indexOf(close, from, Qt::CaseInsensitive);
        if (at < 0)
            return in_.size();
        const qsizetype end = tagEnd(at + close.size());
        return end < 0 ? in_.size() : end + 1;
    }

    // Copies or drops the markup at at; returns the index after it, or at when the '<' is text.
    qsizetype markup(qsizetype at)
    {
        if (in_.mid(at, 4) == u"<!--") {
            const qsizetype end = in_.indexOf(u"-->", at + 4);
            const qsizetype next = end < 0 ? in_.size() : end + 3;
            out_ += in_.mid(at, next - at);
            return next;
        }
        qsizetype j = at + 1;
        if (j < in_.size() && (in_[j] == u'!' || in_[j] == u'?')) {
            const qsizetype end = tagEnd(j);
            const qsizetype next = end < 0 ? in_.size() : end + 1;
            out_ += in_.mid(at, next - at);
            return next;
        }
        const bool closing = j < in_.size() && in_[j] == u'/';
        if (closing)
            ++j;
        const qsizetype nameStart = j;
        while (j < in_.size() && isNameChar(in_[j]))
            ++j;
        if (j == nameStart || !(in_[nameStart].isLetter()))
            return at;  // "a < b": text
        const QString name = in_.mid(nameStart, j - nameStart).toString().toLower();
        const qsizetype end = tagEnd(j);
        if (end < 0)
            return in_.size();  // a tag cut off by the end of the page: nothing more to show
        const QStringView tag = in_.mid(at, end + 1 - at);
        const bool selfClosing = in_[end - 1] == u'/';
        if (isBlock(name))
            run_ = block_ = 0;

        if (closing) {
            // Inside markup cut for depth every end tag closes one of the cut elements.
            if (flattened_ > 0) {
                --flattened_;
                return end + 1;
            }
            for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
                if (open_[size_t(k)] == name) {
                    open_.resize(size_t(k));
                    break;
                }
            }
            out_ += tag;
            return end + 1;
        }
        // Scripts never run here, so they are left out; style sheets and titles are not text.
        if (name == u"script")
            return rawTextEnd(end + 1, name);
        if (name == u"style" || name == u"title") {
            const qsizetype next = rawTextEnd(end + 1, name);
            out_ += in_.mid(at, next - at);
            return next;
        }
        // A page with more elements or table cells than the bounds is cut there, like one that
        // is too long: its later text would land in the last element kept.
        const bool cell = name == u"td" || name == u"th";
        if (!closing && flattened_ == 0 &&
            (elements_ >= limits_.maxElements || (cell && cells_ >= limits_.maxTableCells))) {
            cut_ = true;
            return in_.size();
        }
        if (isVoid(name) || selfClosing) {
            if (flattened_ == 0) {
                ++elements_;
                out_ += tag;
            }
            return end + 1;
        }
        // Below the deepest element kept, the markup is flattened: no tag of it stays, its text
        // does, until its elements have ended again.
        if (flattened_ > 0) {
            ++flattened_;
            return end + 1;
        }
        closeImplied(name);
        if (int(open_.size()) >= limits_.maxDepth || (name == u"table" && tables() >= limits_.maxTableDepth)) {
            flattened_ = 1;
            return end + 1;
        }
        ++elements_;
        if (cell)
            ++cells_;
        open_.push_back(name);
        out_ += tag;
        return end + 1;
    }

    int tables() const { return int(std::count(open_.begin(), open_.end(), QStringLiteral("table"))); }

    // Elements whose end tag may be left out end where the next of their kind begins.
    void closeImplied(const QString &name)
    {
        auto closeUpTo = [this](std::initializer_list<const char16_t *> ends,
                                std::initializer_list<const char16_t *> scopes) {
            for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
                const QString &open = open_[size_t(k)];
                for (const char16_t *scope : scopes)
                    if (open == QStringView(scope))
                        return;
                for (const char16_t *e : ends) {
                    if (open == QStringView(e)) {
                        open_.resize(size_t(k));
                        return;
                    }
                }
            }
        };
        if (name == u"li")
            closeUpTo({u"li"}, {u"ul", u"ol", u"menu"});
        else if (name == u"dt" || name == u"dd")
            closeUpTo({u"dt", u"dd"}, {u"dl"});
        else if (name == u"td" || name == u"th")
            closeUpTo({u"td", u"th"}, {u"tr", u"table"});
        else if (name == u"tr")
            closeUpTo({u"tr"}, {u"table"});
        else if (name == u"option")
            closeUpTo({u"option"}, {u"select"});
        if (isBlock(name) && !open_.empty() && open_.back() == u"p")
            open_.pop_back();
    }

    QStringView in_;
    const HtmlLimits &limits_;
    QString out_;
    std::vector<QString> open_;
    int flattened_ = 0;  // elements open below the depth limit, whose tags are left out
    int elements_ = 0;
    int cells_ = 0;
    int run_ = 0;    // characters since the last break chance
    int block_ = 0;  // characters since the last paragraph began
    bool plain_ = false;
    bool cut_ = false;
};

}  // namespace

QString BoundHtml(QStringView html, const HtmlLimits &limits)
{
    return Bounder(html, limits).html();
}

QString BoundPlainText(QStringView text, const HtmlLimits &limits)
{
    return Bounder(text, limits).plain();
}

int LongestUnbrokenRun(QStringView text)
{
    int longest = 0, run = 0;
    for (QChar c : text) {
        run = isBreak(c) ? 0 : run + 1;
        longest = qMax(longest, run);
    }
    return longest;
}
