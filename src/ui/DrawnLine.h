// What a list draws for a stored line's text, kept in one place so that the accessible text of a
// row (what a screen reader or UI automation reads) is the same as what the eye sees.
#pragma once

#include <QString>

// The line's own final "\r\n" left off; inside it a line break (CR LF, a lone CR or a lone LF)
// as one "↵", a tab as a blank (kept as a tab with tab stops), any other control character as
// "·". Nothing else changes, so the text is never cut short at a zero byte.
QString DrawnLineText(const QString &text, bool tabStops);
