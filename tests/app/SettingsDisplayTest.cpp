// Settings shown in the window: as the text they are, and whole.
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "app/CDlg_About.h"
#include "app/CDlg_Main.h"
#include "app/ProductSettings.h"
#include "net/LocalHostEntry.h"
#include "res/ControlIds.h"
#include "support/ScriptedPrompts.h"
#include "ui/DialogBuilder.h"

namespace {

// Qt draws a label's text as markup when told to, or when told nothing and the text looks like it.
bool drawnAsMarkup(const QLabel *label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Product settings are shared by the whole process, so each test starts by saving the current ones
// and ends by putting them back; a test can then change them through use() without affecting the
// tests that follow.
class SettingsShown : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed loopback entry stands in for the machine's own, so the windows do not depend on
        // the network setup of the computer that runs the test.
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        saved_ = ProductSettings::current();
    }
    void TearDown() override { ProductSettings::setCurrent(saved_); }

    void use(const QString &email, const QString &number, const QString &about)
    {
        // Built on the saved copy, so the fields not set here keep their values.
        ProductSettings s = saved_;
        s.supportEmail = email;
        s.contactNumber = number;
        s.aboutLine = about;
        ProductSettings::setCurrent(s);
    }

    ScriptedPrompts prompts_;
    ProductSettings saved_;
};

TEST_F(SettingsShown, MarkupInASettingIsShownAsText)
{
    use(QStringLiteral("<b>bold</b>@x.example"), QStringLiteral("<i>8</i>"), QStringLiteral("<h1>Big</h1>"));
    {
        CDlg_Main main;
        auto *part0 = main.statusBar()->findChild<QLabel *>(QStringLiteral("part0"));
        ASSERT_NE(part0, nullptr);
        // text() gives back the tags whichever format the label uses, so these two checks prove
        // only that nothing was stripped or escaped; drawnAsMarkup then proves that the label will
        // not interpret them.
        EXPECT_TRUE(part0->text().contains(QStringLiteral("E-Mail:<b>bold</b>@x.example")));
        EXPECT_TRUE(part0->text().contains(QStringLiteral("QQ:<i>8</i>")));
        EXPECT_FALSE(drawnAsMarkup(part0));
    }
    CDlg_About about;
    auto *line = Ctl<QLabel>(&about, id::about::kProductLine);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("<h1>Big</h1>"));
    EXPECT_FALSE(drawnAsMarkup(line));
}

struct AboutCase {
    const char *name;
    const char *line;
};

void PrintTo(const AboutCase &c, std::ostream *os)
{
    *os << c.name;
}

class AboutLine : public SettingsShown, public ::testing::WithParamInterface<AboutCase> {};

// The whole line is on screen: nothing cut at the label's edge, the label inside the box and clear
// of the OK button.
TEST_P(AboutLine, ShowsWhole)
{
    use(saved_.supportEmail, saved_.contactNumber, QString::fromUtf8(GetParam().line));
    CDlg_About about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    auto *line = Ctl<QLabel>(&about, id::about::kProductLine);
    auto *ok = Ctl<QPushButton>(&about, id::about::kOk);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(line->text(), QString::fromUtf8(GetParam().line));
    // A wrapping label needs more height as its text grows, so the height for its actual width is
    // compared; a label on one line grows sideways, so its width is compared instead.
    if (line->wordWrap())
        EXPECT_LE(line->heightForWidth(line->width()), line->height());
    else
        EXPECT_LE(line->sizeHint().width(), line->width());
    // geometry() is relative to the parent widget, so these two checks are meaningful for controls
    // that sit directly in the dialog. Rectangles that only touch do not intersect.
    EXPECT_TRUE(about.rect().contains(line->geometry()));
    EXPECT_FALSE(line->geometry().intersects(ok->geometry()));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AboutLine,
    ::testing::Values(AboutCase{"ReadmeExample", "Norvale Tools, all rights reserved"},
                      AboutCase{"BuiltIn", "网络调试助手 版权所有(C) 2026"},
                      AboutCase{"LongLatin", "Norvale Tools for network and device engineers, all rights reserved by "
                                             "the makers of this program, 2026, and then some more words"},
                      AboutCase{"LongChinese", "网络调试助手 版权所有 网络调试助手 版权所有 网络调试助手 版权所有 "
                                               "网络调试助手 版权所有 网络调试助手 版权所有"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
