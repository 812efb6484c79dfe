// The address control types as users expect: straight through with dots, on by itself after a
// third digit, back across boxes with Backspace; text() is "" only when every box is empty.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

#include "ui/CIPAddressCtrl.h"

namespace {

// Shows the control as the active window with its first box focused, as a click would leave it.
QLineEdit *focusFirstBox(CIPAddressCtrl &ctrl)
{
    ctrl.show();
    QApplication::setActiveWindow(&ctrl);
    QLineEdit *first = ctrl.findChildren<QLineEdit *>().at(0);
    first->setFocus();
    return first;
}

// Types into whichever box has the focus now, as the keyboard does.
void type(const std::string &keys)
{
    for (char c : keys)
        QTest::keyClick(QApplication::focusWidget(), c);
}

struct TypingCase {
    const char *name;
    const char *keys;
    const char *text;
};

void PrintTo(const TypingCase &c, std::ostream *os)
{
    *os << c.name;
}

class IpAddressTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(IpAddressTyping, GivesTheDottedText)
{
    CIPAddressCtrl ctrl;
    ASSERT_TRUE(focusFirstBox(ctrl)->hasFocus());
    type(GetParam().keys);
    EXPECT_EQ(ctrl.text().toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, IpAddressTyping,
                         ::testing::Values(TypingCase{"DotsMoveOn", "127.0.0.1", "127.0.0.1"},
                                           TypingCase{"ThirdDigitMovesOn", "1921681.20", "192.168.1.20"},
                                           TypingCase{"BlanksMoveOnToo", "10 1 2 3", "10.1.2.3"},
                                           TypingCase{"ADotInAnEmptyBoxStays", "..5", "5.0.0.0"},
                                           TypingCase{"AFourthDotIsNotTyped", "1.2.3.4.", "1.2.3.4"},
                                           TypingCase{"OverRangeBecomes255", "999", "255.0.0.0"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IpAddressCtrl, BackspaceCrossesIntoThePreviousBox)
{
    CIPAddressCtrl ctrl;
    ASSERT_TRUE(focusFirstBox(ctrl)->hasFocus());
    type("12.34");
    for (int i = 0; i < 3; ++i)  // "34", then across the edge, then the 2 of "12"
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(ctrl.text(), QStringLiteral("1.0.0.0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(ctrl.text(), QString());
}

}  // namespace
