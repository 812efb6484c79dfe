// What a page may hand the text engine, case by case on small inputs with small limits.
#include <gtest/gtest.h>

#include <ostream>

#include "auxiliary/HtmlBounds.h"

namespace {

// Checks the functions that cut a page or plain text down to HtmlLimits, comparing their exact
// output for short inputs. The limits set here are so low that a line of markup can pass any of
// them, and the table of cases raises one again to keep its effect out of the way. The later tests
// use the limits as they are, for total size, paragraph length and plain text, and the last one
// checks the run counter that the pane's tests rely on.
HtmlLimits small()
{
    HtmlLimits l;
    l.maxChars = 200;
    l.maxDepth = 4;
    l.maxWordChars = 5;
    l.maxTableDepth = 2;
    l.maxBlockChars = 12;
    l.maxElements = 6;
    l.maxTableCells = 2;
    return l;
}

struct BoundCase {
    const char *name;
    // UTF-16 units, so a character such as U+1F600 takes two and a case can show that the pair
    // stays together.
    const char16_t *in;
    const char16_t *out;  // u'|' stands for the zero-width space
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoundHtmlTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundHtmlTest, KeepsThePageWithinTheLimits)
{
    HtmlLimits limits = small();
    // Raised so that no case gets extra paragraphs: "abcdefghijkl mno" alone has 16 characters,
    // over the small limit of 12.
    limits.maxBlockChars = 1000;
    QString expected = QString::fromUtf16(GetParam().out);
    expected.replace(u'|', QChar(0x200B));
    // Compared as UTF-8 strings so that a mismatch prints as readable text.
    EXPECT_EQ(BoundHtml(QString::fromUtf16(GetParam().in), limits).toStdString(), expected.toStdString());
}

// With words limited to 5, "abcdefghijkl" breaks after e and after j. An entity counts as one
// character, so "abcd&amp;" fills a word and the break comes before "&lt;". Two i and four br
// elements use up the limit of 6, so the third i and all text after it go.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundHtmlTest,
    ::testing::Values(BoundCase{"ShallowMarkupUntouched", u"<p class=\"a>b\">one <b>two</b></p>",
                                u"<p class=\"a>b\">one <b>two</b></p>"},
                      BoundCase{"DeepTagsLeftOutTextKept", u"<i><i><i><i><i><i>x</i></i></i></i></i></i>y",
                                u"<i><i><i><i>x</i></i></i></i>y"},
                      BoundCase{"ListItemsWithoutEndTagsAreSiblings", u"<ul><li>a<li>b<li>c<li>d<li>e</ul>",
                                u"<ul><li>a<li>b<li>c<li>d<li>e</ul>"},
                      BoundCase{"TablesInsideTablesCut",
                                u"<table><tr><td><table><tr><td><table>x</table></td></tr></table></td></tr></table>",
                                u"<table><tr><td><table>x</table></td></tr></table>"},
                      BoundCase{"LongWordBroken", u"abcdefghijkl mno", u"abcde|fghij|kl mno"},
                      BoundCase{"WordBreaksAcrossInlineTags", u"abc<b>defg</b>", u"abc<b>de|fg</b>"},
                      BoundCase{"EntityNeverSplit", u"abcd&amp;&lt;x", u"abcd&amp;|&lt;x"},
                      BoundCase{"SurrogatePairNeverSplit", u"abcd\U0001F600\U0001F600", u"abcd\U0001F600|\U0001F600"},
                      BoundCase{"ScriptLeftOut", u"a<script>if (a<b) x();</script>b", u"ab"},
                      BoundCase{"StyleKeptWhole", u"<style>p{color:red}</style>x", u"<style>p{color:red}</style>x"},
                      BoundCase{"LessThanAsText", u"1 < 2", u"1 < 2"},
                      BoundCase{"UnterminatedTagCut", u"ok<b class=\"x", u"ok"},
                      BoundCase{"CommentKept", u"<!-- <i><i><i><i><i> -->x", u"<!-- <i><i><i><i><i> -->x"},
                      BoundCase{"PageCutAtTheElementLimit", u"<i>a</i><i>b</i><br><br><br><br><i>c</i>d",
                                u"<i>a</i><i>b</i><br><br><br><br>"},
                      BoundCase{"PageCutAtTheTableCellLimit", u"<table><tr><td>a<td>b<td>c</table>z",
                                u"<table><tr><td>a<td>b"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoundHtml, CutsAfterTheSizeLimit)
{
    // 1507 characters go in, against a limit of 200; the check allows 8 more for markup.
    const QString page = QStringLiteral("<p>") + QStringLiteral("ab ").repeated(500) + QStringLiteral("</p>");
    const QString bounded = BoundHtml(page, small());
    EXPECT_LE(bounded.size(), small().maxChars + 8);
}

TEST(BoundHtml, LongParagraphGetsNewParagraphs)
{
    // "aaaa bbbb cc" is 12 characters with its spaces, so the new paragraph starts there, even in
    // the middle of a word.
    EXPECT_EQ(BoundHtml(u"<p>aaaa bbbb cccc dddd</p>", small()).toStdString(), "<p>aaaa bbbb cc<p>cc dddd</p>");
}

TEST(BoundPlainText, BreaksWordsAndLongLines)
{
    // A newline starts the line count afresh: the first line has 10 characters and only its long
    // word is broken, while the second is split after its twelfth.
    EXPECT_EQ(BoundPlainText(u"abcdefg hi\nabcd efgh ijkl", small()).toStdString(),
              QStringLiteral("abcde\u200Bfg hi\nabcd efgh ij\nkl").toStdString());
}

TEST(LongestUnbrokenRun, CountsBetweenBreakChances)
{
    // The runs are 2, 3, 4 and 2 long, ended by a space, a zero-width space and a newline, so the
    // longest is "fghi".
    EXPECT_EQ(LongestUnbrokenRun(u"ab cde\u200Bfghi\njk"), 4);
    EXPECT_EQ(LongestUnbrokenRun(u""), 0);
}

}  // namespace
