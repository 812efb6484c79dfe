#include "ui/LineMeasure.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "codec/TextCodec.h"

namespace {

bool hasTab(std::string_view s)
{
    return !s.empty() && std::memchr(s.data(), '\t', s.size());
}

template <size_t N>
int64_t fixedSum(std::string_view s, const std::array<int64_t, N> &table)
{
    const auto *p = reinterpret_cast<const uchar *>(s.data());
    const size_t n = s.size();
    int64_t a = 0, b = 0, c = 0, d = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a += table[p[i] % N];
        b += table[p[i + 1] % N];
        c += table[p[i + 2] % N];
        d += table[p[i + 3] % N];
    }
    for (; i < n; ++i)
        a += table[p[i] % N];
    return a + b + c + d;
}

// ASCII bytes two at a time from a table of every pair: half the loads of a byte table.
int64_t asciiPairSum(std::string_view s, const int32_t *pairs, const std::array<int64_t, 128> &single)
{
    const auto *p = reinterpret_cast<const uchar *>(s.data());
    const size_t n = s.size();
    int64_t a = 0, b = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a += pairs[size_t(p[i]) << 7 | p[i + 1]];
        b += pairs[size_t(p[i + 2]) << 7 | p[i + 3]];
    }
    for (; i < n; ++i)
        a += single[p[i] & 0x7F];
    return a + b;
}

// CR LF pairs: each is drawn as one mark, while the tables count a mark per byte.
int64_t crLfPairs(std::string_view s)
{
    int64_t pairs = 0;
    const char *p = s.data();
    const char *end = p + s.size();
    while (p < end && (p = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p))))) {
        if (++p < end && *p == '\n') {
            ++pairs;
            ++p;
        }
    }
    return pairs;
}

// The code points of a UTF-8 text (a malformed byte gives U+FFFD, as Qt reads it).
std::vector<char32_t> codePoints(std::string_view utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::vector<char32_t> out;
    for (char32_t c : text.toUcs4())
        out.push_back(c);
    return out;
}

bool isControl(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// The payload decoded as it is drawn: inside its line, followed by the line's own CR LF (a
// sequence cut short by the end of the payload decodes differently before a CR than at the end).
std::string decodeInLine(std::string_view bytes)
{
    std::string line(bytes);
    line += "\r\n";
    std::string out = TextCodec::current().decode(line);
    out.resize(out.size() - 2);  // ASCII decodes as itself
    return out;
}

std::string_view withoutLineEnd(std::string_view s)
{
    if (s.size() >= 2 && s[s.size() - 2] == '\r' && s.back() == '\n')
        s.remove_suffix(2);
    return s;
}

}  // namespace

LineMeasure::LineMeasure()
{
    setFont(QFont());
}

void LineMeasure::setFont(const QFont &font)
{
    font_ = font;
    tablesBuilt_ = false;
}

void LineMeasure::buildTables()
{
    tablesBuilt_ = true;
    metrics_.emplace(font_);
    for (auto &page : bmp_)
        page.reset();
    astral_.clear();
    pairs_.reset();
    codePage_.clear();  // the code-page tables follow at the next measure
    checked_ = false;
    kind_ = CodePage::Other;
    const QFontMetricsF fm(font_);
    maxGlyph_ = fm.maxWidth();
    for (int c = 0; c < 128; ++c)
        ascii_[size_t(c)] = qRound64(fm.horizontalAdvance(QChar(c)) * kOne);
    lineBreak_ = glyph(kLineBreakMark);
    control_ = glyph(kControlMark);
    for (int c = 0; c < 128; ++c) {
        if (c == '\r' || c == '\n')
            ascii_[size_t(c)] = lineBreak_;
        else if (c == '\t')
            ascii_[size_t(c)] = ascii_[' '];
        else if (c < 0x20 || c == 0x7F)
            ascii_[size_t(c)] = control_;
    }
    asciiPairs_.resize(128 * 128);
    for (size_t a = 0; a < 128; ++a)
        for (size_t b = 0; b < 128; ++b)
            asciiPairs_[a << 7 | b] = int32_t(std::min<int64_t>(ascii_[a] + ascii_[b], INT32_MAX));
    static const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b)
        hexByte_[size_t(b)] = ascii_[uchar(digits[b >> 4])] + ascii_[uchar(digits[b & 15])] + ascii_[' '];
    boundRaised_ = false;
    learnt_ = 0;
}

void LineMeasure::setTabStop(qreal width)
{
    tabStop_ = qRound64(width * kOne);
}

bool LineMeasure::takeBoundRaised()
{
    return std::exchange(boundRaised_, false);
}

void LineMeasure::noteGlyph(int64_t advance)
{
    const qreal px = qreal(advance) / kOne;
    if (px > maxGlyph_) {
        maxGlyph_ = px;
        boundRaised_ = true;
    }
}

bool LineMeasure::pastDeadline()
{
    if (deadlineNs_ == 0)
        return false;
    if (deadlineNs_ == kNoLearning) {
        cut_ = true;
        return true;
    }
    if (!learntBeforeDeadline_) {
        learntBeforeDeadline_ = true;
        return false;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (int64_t(now.tv_sec) * 1000000000 + now.tv_nsec < deadlineNs_)
        return false;
    cut_ = true;
    return true;
}

int64_t LineMeasure::glyph(char32_t c)
{
    if (c < 128)
        return ascii_[c];
    if (c > 0xFFFF) {
        auto it = astral_.find(c);
        if (it == astral_.end()) {
            if (pastDeadline())
                return qRound64(maxGlyph_ * kOne);
            const char32_t one[] = {c};
            ++learnt_;
            it = astral_.insert(c, qRound64(metrics_->horizontalAdvance(QString::fromUcs4(one, 1)) * kOne));
            noteGlyph(*it);
        }
        return *it;
    }
    auto &page = bmp_[c >> 8];
    if (!page) {
        page = std::make_unique<std::array<int32_t, 256>>();
        page->fill(-1);
    }
    int32_t &slot = (*page)[c & 0xFF];
    if (slot < 0) {
        if (pastDeadline())
            return qRound64(maxGlyph_ * kOne);
        ++learnt_;
        const int64_t advance = qRound64(metrics_->horizontalAdvance(QChar(char16_t(c))) * kOne);
        slot = int32_t(std::min<int64_t>(advance, INT32_MAX));
        noteGlyph(slot);
    }
    return slot;
}

int64_t LineMeasure::drawn(char32_t c)
{
    return isControl(c) ? control_ : glyph(c);
}

int64_t LineMeasure::tab(int64_t x) const
{
    if (tabStop_ <= 0)
        return x + ascii_[' '];
    // A tab a hair before a stop (a rounding of the sum) still goes to that stop's successor.
    return ((x + tabStop_ / 1000000) / tabStop_ + 1) * tabStop_;
}

// One ASCII byte at p[i] (moved past, with the LF of a CR LF).
int64_t LineMeasure::asciiStep(const uchar *p, size_t n, size_t &i, int64_t x) const
{
    const uchar c = p[i++];
    if (c == '\r') {
        if (i < n && p[i] == '\n')
            ++i;  // CR LF is one break
        return x + lineBreak_;
    }
    return c == '\t' ? tab(x) : x + ascii_[c];
}

int64_t LineMeasure::walkUtf8(std::string_view s, int64_t x)
{
    const int64_t start = x;
    const auto *p = reinterpret_cast<const uchar *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uchar c = p[i];
        if (c < 0x80) {
            x = asciiStep(p, n, i, x);
            continue;
        }
        // Well-formed UTF-8 as Qt reads it; anything else (a code page's decoder may pass on
        // what Qt replaces) is walked as the QString that painting gets.
        size_t length = 0;
        char32_t cp = 0;
        const uchar c1 = i + 1 < n ? p[i + 1] : 0;
        auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            length = 2;
            cp = char32_t(c & 0x1F) << 6 | (c1 & 0x3F);
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2) && !(c == 0xE0 && c1 < 0xA0) &&
                   !(c == 0xED && c1 > 0x9F)) {
            length = 3;
            cp = char32_t(c & 0x0F) << 12 | char32_t(c1 & 0x3F) << 6 | (p[i + 2] & 0x3F);
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3) && !(c == 0xF0 && c1 < 0x90) &&
                   !(c == 0xF4 && c1 > 0x8F)) {
            length = 4;
            cp = char32_t(c & 0x07) << 18 | char32_t(c1 & 0x3F) << 12 | char32_t(p[i + 2] & 0x3F) << 6 |
                 (p[i + 3] & 0x3F);
        } else {
            return walkQString(QString::fromUtf8(s.data(), qsizetype(s.size())), start);
        }
        x += drawn(cp);
        i += length;
    }
    return x;
}

int64_t LineMeasure::walkQString(const QString &text, int64_t x)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t u = text.at(i).unicode();
        ++i;
        if (u == u'\r') {
            x += lineBreak_;
            if (i < n && text.at(i) == u'\n')
                ++i;
        } else if (u == u'\n') {
            x += lineBreak_;
        } else if (u == u'\t') {
            x = tab(x);
        } else if (QChar::isHighSurrogate(u) && i < n && text.at(i).isLowSurrogate()) {
            x += glyph(QChar::surrogateToUcs4(u, text.at(i).unicode()));
            ++i;
        } else {
            x += drawn(u);
        }
    }
    return x;
}

// Learns every pair of one lead byte with one call of the decoder (a call costs far more than
// the bytes it converts): the lead alone before a byte that cannot trail it, then the lead with
// each byte from 0x40 up, each pair followed by a CR, which no GBK pair takes as its trail and
// which ends whatever the pair began. Then answers for the pair asked.
LineMeasure::PairStep LineMeasure::learnPair(uchar lead, uchar trail)
{
    std::string probe;
    probe += char(lead);
    probe += '\r';
    for (int t = 0x40; t < 0x100; ++t) {
        probe += char(lead);
        probe += char(t);
        probe += '\r';
    }
    const std::vector<char32_t> cps = codePoints(TextCodec::current().decode(probe));
    std::vector<std::vector<char32_t>> parts(1);
    for (char32_t c : cps) {
        if (c == U'\r')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    auto stepOf = [](const std::vector<char32_t> &part, bool pair) {
        // One character from both bytes, or the lead byte's own character (a replacement) and
        // the trail byte starts afresh. Its advance is looked up when drawn: measuring every
        // glyph of a lead byte at once would stall the window.
        const uint32_t taken = pair && part.size() == 1 ? 2 : 1;
        const char32_t c = part.empty() ? U'\uFFFD' : std::min<char32_t>(part.front(), 0x10FFFF);
        return PairStep(uint32_t(c) << 2 | taken);
    };
    PairStep *row = pairs_->data() + (size_t(lead) << 8);
    if (parts.size() != 2 + 0xC0) {
        // Not the shape a pair decoder gives: learn this pair alone.
        const char bytes[] = {char(lead), char(trail), '\r'};
        std::vector<char32_t> one = codePoints(TextCodec::current().decode({bytes, 3}));
        one.pop_back();
        return row[trail] = stepOf(one, true);
    }
    for (int t = 0; t < 0x40; ++t)
        row[t] = stepOf(parts[0], false);
    for (int t = 0x40; t < 0x100; ++t)
        row[t] = stepOf(parts[size_t(t - 0x40 + 1)], true);
    return row[trail];
}

int64_t LineMeasure::walkPairs(std::string_view s, int64_t x)
{
    const PairStep *pairs = pairs_->data();
    const auto *p = reinterpret_cast<const uchar *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uchar c = p[i];
        if (c < 0x80) {
            x = asciiStep(p, n, i, x);
            continue;
        }
        // The last byte of the payload is followed by the line's own CR.
        const uchar trail = i + 1 < n ? p[i + 1] : uchar('\r');
        PairStep step = pairs[size_t(c) << 8 | trail];
        if (step == 0) {
            // Learning a lead byte's pairs takes a call of the decoder: one more thing a
            // deadline can cut. Without learning, the pairs are still learnt: a bound needs the
            // decoder's steps, and a call costs far less than a glyph.
            if (deadlineNs_ != kNoLearning && pastDeadline()) {
                x += qRound64(maxGlyph_ * kOne);
                ++i;
                continue;
            }
            step = learnPair(c, trail);
        }
        x += drawn(char32_t(step >> 2));
        i += step & 3;
    }
    return x;
}

// Which fast path the current code page allows. A candidate is checked once against the
// decoder itself on bytes of every kind; any difference leaves the general path.
void LineMeasure::followCodec()
{
    const TextCodec &codec = TextCodec::current();
    if (codec.codePage() == codePage_ && checked_)
        return;
    if (codec.codePage() != codePage_) {
        codePage_ = codec.codePage();
        pairs_.reset();
    }
    // The checks below compare exact walks, which learn the advances of some hundreds of
    // characters and the pairs of many lead bytes: under a deadline they learn what the slice
    // allows and, cut, conclude nothing and go on in the next slice with what they have learnt
    // (the pairs learnt are the decoder's, whatever the check concludes).
    const bool cutBefore = std::exchange(cut_, false);
    followCodecNow(codec);
    checked_ = !cut_;
    if (cut_)
        kind_ = CodePage::Other;
    cut_ = cut_ || cutBefore;
}

void LineMeasure::followCodecNow(const TextCodec &codec)
{
    kind_ = CodePage::Other;
    std::string sample;
    uint32_t seed = 12345;
    for (int i = 0; i < 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char c = char(seed >> 16);
        sample += c == '\t' ? 'x' : c;  // tabs depend on where they stand, not on the code page
    }
    sample += "\x81";  // a lead byte at the very end
    const int64_t reference = walkUtf8(decodeInLine(sample), 0);
    if (cut_)
        return;

    if (codePage_ == "GBK" || codePage_ == "gbk" || codePage_ == "CP936" || codePage_ == "cp936") {
        if (!pairs_)
            pairs_ = std::make_unique<std::array<PairStep, 65536>>();
        kind_ = CodePage::Gbk;
        const int64_t pairs = walkPairs(sample, 0);
        if (cut_ || pairs == reference)
            return;
        kind_ = CodePage::Other;
        pairs_.reset();
    }
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        const char one = char(b);
        const std::vector<char32_t> cps = codePoints(codec.decode({&one, 1}));
        single = cps.size() == 1;
        if (single)
            singleByte_[size_t(b)] = b < 128 ? ascii_[size_t(b)] : drawn(cps.front());
    }
    if (single && fixedSum(sample, singleByte_) - crLfPairs(sample) * lineBreak_ == reference)
        kind_ = CodePage::SingleByte;
}

int64_t LineMeasure::walkText(std::string_view bytes, int64_t x)
{
    const bool tabsMove = tabStop_ > 0 && hasTab(bytes);
    if (LineMeasure::allAscii(bytes) && !tabsMove)
        return x + asciiPairSum(bytes, asciiPairs_.data(), ascii_) - crLfPairs(bytes) * lineBreak_;
    // Without learning, the check of a code page's fast walk could never end (it needs the
    // advances of its sample), and each try costs a millisecond: the decoder's own walk gives
    // the same bound.
    if (deadlineNs_ == kNoLearning && !(checked_ && TextCodec::current().codePage() == codePage_))
        return walkUtf8(decodeInLine(bytes), x);
    followCodec();
    switch (kind_) {
    case CodePage::SingleByte:
        if (!tabsMove)
            return x + fixedSum(bytes, singleByte_) - crLfPairs(bytes) * lineBreak_;
        break;
    case CodePage::Gbk: return walkPairs(bytes, x);
    case CodePage::Other: break;
    }
    return walkUtf8(decodeInLine(bytes), x);
}

int64_t LineMeasure::walkPlain(std::string_view utf8, int64_t x)
{
    if (LineMeasure::allAscii(utf8) && !(tabStop_ > 0 && hasTab(utf8)))
        return x + asciiPairSum(utf8, asciiPairs_.data(), ascii_) - crLfPairs(utf8) * lineBreak_;
    return walkUtf8(utf8, x);
}

qreal LineMeasure::advance(const LineView &line)
{
    ensureTables();
    int64_t x = 0;
    if (line.kind == ListLine::Plain)
        return qreal(walkPlain(withoutLineEnd(line.text), 0)) / kOne;
    // The time text ends with a blank, so the rest walks on from where it stops.
    if (line.kind == ListLine::PlainParts)
        return qreal(walkPlain(withoutLineEnd(line.payload), walkPlain(line.text, 0))) / kOne;
    // The peer text is drawn as the code page gives it back.
    if (LineMeasure::allAscii(line.text)) {
        x = walkUtf8(line.text, 0);
    } else {
        const TextCodec &codec = TextCodec::current();
        x = walkUtf8(codec.decode(codec.encode(line.text)), 0);
    }
    x = walkUtf8(" ", x);
    if (line.kind == ListLine::DataHex)
        x += fixedSum(line.payload, hexByte_);
    else
        x = walkText(line.payload, x);
    return qreal(x) / kOne;
}

qreal LineMeasure::upperBound(const LineView &line)
{
    ensureTables();
    size_t glyphs = line.text.size();
    if (line.kind == ListLine::PlainParts)
        glyphs += line.payload.size();
    else if (line.kind != ListLine::Plain)
        glyphs += 1 + line.payload.size() * (line.kind == ListLine::DataHex ? 3 : 1);
    return qreal(glyphs) * std::max(maxGlyph_, qreal(tabStop_) / kOne);
}
