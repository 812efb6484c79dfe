// What the template builder gives every control beyond its place: an accessible name that
// follows its caption, and single-line fields that stay on one line.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "res/ControlIds.h"
#include "res/DialogTemplate.h"
#include "ui/DialogBuilder.h"

namespace {

// As UTF-8, so that a failure prints the texts.
std::string accessibleName(QWidget *w)
{
    QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(w);
    return acc ? acc->text(QAccessible::Name).toStdString() : std::string();
}

struct TemplateCase {
    const char *name;
    const DialogTemplate *tmpl;
};

void PrintTo(const TemplateCase &c, std::ostream *os)
{
    *os << c.name;
}

class AccessibleNames : public ::testing::TestWithParam<TemplateCase> {};

// A screen reader reads what the control shows: after a page changes a caption (侦听 becomes 停止
// while capturing), the name is the new caption, not the template's.
TEST_P(AccessibleNames, FollowEveryCaptionChange)
{
    QWidget host;
    BuildDialog(&host, *GetParam().tmpl);
    int captioned = 0;
    for (const ControlTemplate &c : GetParam().tmpl->controls) {
        if (c.id == -1 || !c.text || !*c.text)
            continue;
        QWidget *w = Ctl<QWidget>(&host, c.id);
        ASSERT_NE(w, nullptr) << c.id;
        const QString changed = QStringLiteral("changed %1").arg(c.id);
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            EXPECT_EQ(accessibleName(w), QString::fromUtf8(c.text).remove(QLatin1Char('&')).toStdString()) << c.id;
            button->setText(changed);
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            if (!label->pixmap().isNull())
                continue;
            label->setText(changed);
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            group->setTitle(changed);
        } else {
            continue;
        }
        EXPECT_EQ(accessibleName(w), changed.toStdString()) << c.id;
        ++captioned;
    }
    EXPECT_GT(captioned, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, AccessibleNames,
    ::testing::Values(TemplateCase{"Packet153", &tmpl::kPacket153}, TemplateCase{"TcpServer133", &tmpl::kTcpServer133},
                      TemplateCase{"UdpServer134", &tmpl::kUdpServer134}, TemplateCase{"Client149", &tmpl::kClient149},
                      TemplateCase{"CmdEdit161", &tmpl::kCmdEdit161}, TemplateCase{"About100", &tmpl::kAbout100}),
    [](const auto &info) { return std::string(info.param.name); });

// An edit still takes its name from the label in front of it.
TEST(AccessibleNames, AnEditIsNamedByItsLabel)
{
    QWidget host;
    BuildDialog(&host, tmpl::kCmdEdit161);
    EXPECT_EQ(accessibleName(Ctl<QWidget>(&host, id::cmdedit::kTcpRow1)), "数据发送区1:");
}

struct PasteCase {
    const char *name;
    QString before;  // the field's text, the cursor at its end
    QString pasted;
    QString after;
};

void PrintTo(const PasteCase &c, std::ostream *os)
{
    *os << c.name;
}

class SingleLineField : public ::testing::TestWithParam<PasteCase> {};

TEST_P(SingleLineField, TakesPastedLineBreaksAsBlanks)
{
    QWidget host;
    BuildDialog(&host, tmpl::kCmdEdit161);
    auto *edit = Ctl<QLineEdit>(&host, id::cmdedit::kUdpRow1);
    ASSERT_NE(edit, nullptr);
    edit->setText(GetParam().before);
    QApplication::clipboard()->setText(GetParam().pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text().toStdString(), GetParam().after.toStdString());
    // Typing goes on where the paste ended.
    EXPECT_EQ(edit->cursorPosition(), GetParam().after.size());
}

INSTANTIATE_TEST_SUITE_P(Pastes, SingleLineField,
                         ::testing::Values(PasteCase{"SectionInjection", QString(),
                                                     QStringLiteral("line1\r\n[UDP]\r\ndata1=INJECTED"),
                                                     QStringLiteral("line1 [UDP] data1=INJECTED")},
                                           PasteCase{"BareLineFeedsAndCarriageReturns", QStringLiteral("a"),
                                                     QStringLiteral("b\nc\rd\n"), QStringLiteral("ab c d ")},
                                           PasteCase{"NoLineBreakIsLeftAlone", QStringLiteral("x"),
                                                     QStringLiteral(" y z"), QStringLiteral("x y z")}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
