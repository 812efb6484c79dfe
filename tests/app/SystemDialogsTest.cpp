// Qt's own dialogs in Chinese, and message boxes wide enough for their caption.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

#include "app/SystemDialogs.h"
#include "res/StringText.h"

namespace {

// One character from U+4E00 to U+9FFF is enough, so 是(&Y) counts as Chinese despite its Latin
// letter, while a text of only Latin letters and digits does not.
bool HasChinese(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

// GoogleTest calls the inherited SetUpTestSuite once for each suite built on this class, not once
// per test. translated_ is static because a static function sets it; the tests read it to tell a
// missing translation from a wrong one.
class SystemDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Whatever the session's locale says.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        translated_ = InstallQtTranslations();
        CaptionFitter::install();
    }
    static inline bool translated_ = false;
};

struct ButtonCase {
    const char *name;
    QMessageBox::StandardButton button;
    const char *text;
};

void PrintTo(const ButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

class MessageBoxButtons : public SystemDialogs, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MessageBoxButtons, ReadChinese)
{
    // Stops here when the translations did not load, so the failure names the folder in question
    // instead of showing an English button text.
    ASSERT_TRUE(translated_) << "qtbase_zh_CN.qm not in " << QtTranslationsDir().toStdString();
    QMessageBox box;
    box.setStandardButtons(GetParam().button);
    // Qt's translation gives the accelerator after the word, as Windows does: 是(&Y).
    const QString text = box.button(GetParam().button)->text();
    EXPECT_TRUE(text.startsWith(S(GetParam().text))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, MessageBoxButtons,
                         ::testing::Values(ButtonCase{"Yes", QMessageBox::Yes, "是"},
                                           ButtonCase{"No", QMessageBox::No, "否"},
                                           ButtonCase{"Ok", QMessageBox::Ok, "确定"},
                                           ButtonCase{"Cancel", QMessageBox::Cancel, "取消"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SystemDialogs, SaveDialogIsChinese)
{
    ASSERT_TRUE(translated_);
    QFileDialog dialog;
    // Qt then builds the dialog from its own widgets, which findChildren can look through; a
    // native dialog would offer no labels or buttons to read.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), S("另存为"));
    // Offending texts are gathered and printed together, joined by '|', so one failure names each
    // of them. Empty texts are passed over, because HasChinese is false for them too.
    QStringList english;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        if (!label->text().isEmpty() && !HasChinese(label->text()))
            english << label->text();
    // Tool buttons are not QPushButtons, so this search does not look at them.
    for (const QAbstractButton *button : dialog.findChildren<QPushButton *>())
        if (!button->text().isEmpty() && !HasChinese(button->text()))
            english << button->text();
    EXPECT_TRUE(english.isEmpty()) << english.join(QLatin1Char('|')).toStdString();
    dialog.close();
}

struct CaptionCase {
    const char *name;
    const char *caption;
    const char *text;
};

void PrintTo(const CaptionCase &c, std::ostream *os)
{
    *os << c.name;
}

class MessageBoxCaption : public SystemDialogs, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(MessageBoxCaption, BoxIsWideEnoughForItsWholeCaption)
{
    QMessageBox box;
    box.setWindowTitle(S(GetParam().caption));
    box.setText(S(GetParam().text));
    box.setStandardButtons(QMessageBox::Ok);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Events still queued after the box is exposed are run first, so that a resize among them is
    // part of the width read below.
    QApplication::processEvents();
    const int needed = CaptionFitter::neededWidth(box.windowTitle());
    EXPECT_GE(box.width(), needed);
    // Qt alone gives the caption only 50 pixels besides its text, which a title bar outgrows.
    EXPECT_GT(needed, QFontMetrics(QApplication::font()).horizontalAdvance(box.windowTitle()) + 50);
    // Shown again, it does not grow any further.
    const int first = box.width();
    box.hide();
    box.show();
    QApplication::processEvents();
    // Equality catches a fit that adds to the box's current width on each show, which the lower
    // bound alone would let through.
    EXPECT_EQ(box.width(), first);
    // A box whose layout was rebuilt in between (new informative text) is fitted again.
    box.hide();
    box.setInformativeText(QStringLiteral("x"));
    box.show();
    QApplication::processEvents();
    EXPECT_GE(box.width(), needed);
    box.close();
}

// The TcpCaption text is a single x, so that box cannot owe its width to its text.
INSTANTIATE_TEST_SUITE_P(Table, MessageBoxCaption,
                         ::testing::Values(CaptionCase{"AppTitleShortText", str::kAppTitle, "socket创建失败"},
                                           CaptionCase{"PacketCaption", str::kPacketCaption,
                                                       "是否需要系统记录协议数据包？"},
                                           CaptionCase{"TcpCaption", "TCP Server提示", "x"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
