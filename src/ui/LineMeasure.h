// How wide a stored line is when drawn, without shaping it: per-character advances of the list's
// font, cached, summed in fixed point (1/65536 px). Integer sums over a long line are several
// times faster than a chain of floating-point adds and drift by far less than a pixel.
//
// A line is walked as it is drawn (see CExtentListBox): its own final "\r\n" is not drawn; a line
// break inside it (CR LF, a lone CR or a lone LF) is one break mark, a tab a blank or the next tab
// stop, any other control character the control mark.
//
// The fast paths, each exact:
// - ASCII bytes and hex lines: a table of 256 advances;
// - a single-byte code page: the same table over all 256 byte values;
// - GBK: a lazily filled table of byte pairs (what each pair decodes to and how wide it is), since
//   a GBK decoder takes one or two bytes at a time and nothing before them matters;
// - anything else: the code page's decoder, then a walk over the UTF-8 it gives.
// The UI thread only: it holds the font's metrics.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/LineListModel.h"

class TextCodec;

class LineMeasure {
public:
    static constexpr char16_t kLineBreakMark = u'\u21B5';  // ↵
    static constexpr char16_t kControlMark = u'\u00B7';    // ·
    static constexpr int64_t kOne = 65536;                 // fixed point: 1 px

    LineMeasure();

    // No byte of s has its high bit set.
    static bool allAscii(std::string_view s)
    {
        uchar any = 0;
        for (char c : s)
            any |= uchar(c);
        return (any & 0x80) == 0;
    }

    // The font's tables are built when first needed: a list made and given its font before it
    // shows anything (every page at start-up) asks nothing of the font for them.
    void setFont(const QFont &font);
    void setTabStop(qreal width);  // 0: a tab is a blank

    // The drawn advance of the line, in px.
    qreal advance(const LineView &line);
    // No line of this kind and these sizes can be drawn wider: bytes (or hex digits) bound the
    // glyphs, each at most maxGlyph(). O(1). maxGlyph() starts at the font's widest advance and
    // grows with any wider character learnt (one from a fallback font), which takeBoundRaised()
    // then tells.
    qreal upperBound(const LineView &line);
    qreal maxGlyph()
    {
        ensureTables();
        return maxGlyph_;
    }
    // Set when a glyph wider than maxGlyph() was met (maxGlyph() has grown since): bounds given
    // before may have been short. Reading it clears it.
    bool takeBoundRaised();

    // Learning a character's advance from the font can take far longer than summing a line
    // (a glyph loaded for the first time): with a deadline (CLOCK_MONOTONIC, ns) set, a character
    // not learnt yet is not learnt after it, and the walk goes on with maxGlyph() in its place.
    // takeCut() tells (and clears) that an advance given since was not exact. 0: no deadline.
    // One thing is learnt after each setDeadline whatever the time, so that slices that each
    // run out of time still come to an end however slow the machine.
    // kNoLearning: no character is learnt at all, while a code page's byte pairs still are (the
    // decoder, not the font), so the walk keeps its exact steps and, cut, gives an upper bound:
    // every character it has not learnt counted at maxGlyph().
    static constexpr int64_t kNoLearning = -1;
    void setDeadline(int64_t ns)
    {
        deadlineNs_ = ns;
        learntBeforeDeadline_ = ns == kNoLearning;
    }
    bool takeCut() { return std::exchange(cut_, false); }
    // How many characters' advances have been asked of the font since setFont.
    int learntCharacters() const { return learnt_; }

    // What painting walks with, so that what is drawn is what was measured.
    qreal asciiAdvance(uchar c)
    {
        ensureTables();
        return qreal(ascii_[c & 0x7F]) / kOne;
    }
    qreal charAdvance(char32_t codePoint)
    {
        ensureTables();
        return qreal(glyph(codePoint)) / kOne;
    }

private:
    // What a GBK pair decodes to: the character << 2 | the bytes it takes (1 or 2; 0: not known yet).
    using PairStep = uint32_t;

    void ensureTables()
    {
        if (!tablesBuilt_)
            buildTables();
    }
    void buildTables();
    int64_t glyph(char32_t codePoint);  // a character that is not a control, as drawn
    bool pastDeadline();                // sets cut_ when it is
    int64_t drawn(char32_t codePoint);  // any character, marks and blanks included (not CR/LF/tab)
    int64_t tab(int64_t x) const;
    int64_t asciiStep(const uchar *p, size_t n, size_t &i, int64_t x) const;
    int64_t walkUtf8(std::string_view utf8, int64_t x);
    int64_t walkPlain(std::string_view utf8, int64_t x);  // a plain line's UTF-8, fast when ASCII
    int64_t walkQString(const QString &text, int64_t x);
    int64_t walkText(std::string_view bytes, int64_t x);  // code-page bytes
    int64_t walkPairs(std::string_view bytes, int64_t x);
    PairStep learnPair(uchar lead, uchar trail);
    void noteGlyph(int64_t advance);
    void followCodec();
    void followCodecNow(const TextCodec &codec);

    QFont font_;
    bool tablesBuilt_ = false;  // for font_
    std::optional<QFontMetricsF> metrics_;
    std::array<int64_t, 128> ascii_{};       // as drawn: controls are marks, CR and LF break marks
    std::vector<int32_t> asciiPairs_;        // two ASCII bytes by a << 7 | b
    std::array<int64_t, 256> hexByte_{};     // "%02X " of each byte value
    std::array<int64_t, 256> singleByte_{};  // each byte as drawn, for a single-byte code page
    std::array<std::unique_ptr<std::array<int32_t, 256>>, 256> bmp_{};  // -1: not measured yet
    QHash<char32_t, int64_t> astral_;
    std::unique_ptr<std::array<PairStep, 65536>> pairs_;  // GBK: by lead << 8 | trail
    int64_t lineBreak_ = 0;
    int64_t control_ = 0;
    int64_t tabStop_ = 0;
    qreal maxGlyph_ = 0;
    bool boundRaised_ = false;
    int64_t deadlineNs_ = 0;
    bool cut_ = false;
    bool learntBeforeDeadline_ = false;  // since setDeadline
    int learnt_ = 0;
    std::string codePage_;  // the code page the tables below were built for
    bool checked_ = false;  // and whether the check of its fast walk has ended
    enum class CodePage { Other, SingleByte, Gbk } kind_ = CodePage::Other;
};
