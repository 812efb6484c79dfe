#include "ui/DrawnLine.h"

#include <algorithm>

#include "ui/LineMeasure.h"

namespace {
bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}
}  // namespace

QString DrawnLineText(const QString &text, bool tabStops)
{
    qsizetype n = text.size();
    if (n >= 2 && text.at(n - 2) == u'\r' && text.at(n - 1) == u'\n')
        n -= 2;  // the line's own end
    const QStringView kept = QStringView(text).first(n);
    const bool plain = std::none_of(
        kept.begin(), kept.end(), [tabStops](QChar c) { return isControl(c.unicode()) && !(c == u'\t' && tabStops); });
    if (plain)
        return n == text.size() ? text : kept.toString();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = kept.at(i).unicode();
        if (u == u'\r') {
            out += QChar(LineMeasure::kLineBreakMark);
            if (i + 1 < n && kept.at(i + 1) == u'\n')
                ++i;  // CR LF is one break
        } else if (u == u'\n') {
            out += QChar(LineMeasure::kLineBreakMark);
        } else if (u == u'\t') {
            out += tabStops ? QChar(u'\t') : QChar(u' ');
        } else if (isControl(u)) {
            out += QChar(LineMeasure::kControlMark);
        } else {
            out += QChar(u);
        }
    }
    return out;
}
