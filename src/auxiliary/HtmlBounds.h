// What a web page may hand the text engine. Laying out a document costs far more than its size
// suggests for some shapes (one endless word, thousands of nested tables or lists), and the
// layout runs on the user-interface thread, so every page is bounded before it reaches the
// document: its size, the nesting depth of its elements and the length of an unbroken word.
// Pure functions on text; the limits are small enough for the advert pane and the news page.
#pragma once

#include <QString>
#include <QStringView>

struct HtmlLimits {
    qsizetype maxChars = 512 * 1024;  // of the decoded page; the rest is cut
    int maxDepth = 64;                // open elements at once; deeper tags are dropped, their text kept
    int maxWordChars = 256;           // a zero-width space (a line-break chance) after this many
    int maxTableDepth = 6;            // tables inside tables: each level costs the layout dearly
    int maxBlockChars = 8192;         // text of one paragraph: it is laid out in one piece
    int maxElements = 4096;           // the page is cut before the element after these
    int maxTableCells = 256;          // ... and before this cell: a table is laid out in one piece
};

// The page's markup with only the elements up to maxDepth deep and tables up to maxTableDepth
// inside each other (the start and end tags of deeper ones are left out, their text stays), cut
// before its element after maxElements or its table cell after maxTableCells, scripts removed,
// every run of text without a break chance broken every maxWordChars characters, a new paragraph
// begun after maxBlockChars characters of one, and everything after maxChars cut.
QString BoundHtml(QStringView html, const HtmlLimits &limits = {});
// A plain-text page: cut and broken the same way (a line end after maxBlockChars of one line).
QString BoundPlainText(QStringView text, const HtmlLimits &limits = {});

// The longest run of characters without a line-break chance (blank, line end or zero-width
// space) in text. For checking what reached a document.
int LongestUnbrokenRun(QStringView text);
