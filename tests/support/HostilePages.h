// Web pages well under the pane's 4 MiB reply limit whose layout alone, taken whole, keeps a
// text engine busy for seconds to minutes: an endless word, deep nesting, long flat markup. Shared by the web pane's
// tests and its stall benchmark.
#pragma once

#include <QByteArray>
#include <QList>
#include <ostream>

namespace testing_support {

struct HostilePage {
    const char *name;
    QByteArray html;
};

inline void PrintTo(const HostilePage &p, std::ostream *os)
{
    *os << p.name;
}

inline QList<HostilePage> hostilePages()
{
    QByteArray word = "<html><body><p>";
    word += QByteArray(3 * 1024 * 1024, 'W');
    word += "</p></body></html>";

    QByteArray tables = "<html><body>";
    for (int i = 0; i < 60000; ++i)
        tables += "<table><tr><td>";
    tables += "deep";
    for (int i = 0; i < 60000; ++i)
        tables += "</td></tr></table>";
    tables += "</body></html>";

    QByteArray lists = "<html><body>";
    for (int i = 0; i < 200000; ++i)
        lists += "<ul><li>";
    lists += "deep";
    for (int i = 0; i < 200000; ++i)
        lists += "</li></ul>";
    lists += "</body></html>";

    QByteArray rows = "<table>";
    for (int i = 0; i < 30000; ++i)
        rows += "<tr><td>r</td><td>c</td></tr>";
    rows += "</table>";
    QByteArray paras;
    for (int i = 0; i < 60000; ++i)
        paras += "<p>para</p>";
    return {{"OneThreeMiBWord", word},
            {"SixtyThousandNestedTables", tables},
            {"TwoHundredThousandNestedLists", lists},
            {"ThirtyThousandTableRows", rows},
            {"SixtyThousandParagraphs", paras}};
}

}  // namespace testing_support
