#include <QComboBox>
#include <gtest/gtest.h>

#include "auxiliary/CDlg_IpInfo.h"
#include "support/ScriptedPrompts.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/DialogBuilder.h"

namespace {

QString addressOf(const CDlg_IpInfo &dialog, int id)
{
    return Ctl<CIPAddressCtrl>(&dialog, id)->text();
}

// Every Linux machine has the loopback adapter, so the dialog is checked against it.
TEST(IpInfoOnThisMachine, ListsLoopbackAndShowsItsAddressWhenChosen)
{
    ScriptedPrompts prompts;
    CDlg_IpInfo dialog;
    EXPECT_TRUE(prompts.shown.empty());
    auto *combo = Ctl<QComboBox>(&dialog, 1020);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), static_cast<int>(dialog.adapters().size()));
    const int lo = combo->findText(QStringLiteral("lo"));
    ASSERT_GE(lo, 0);

    // The first adapter is chosen and shown when the dialog opens.
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(addressOf(dialog, 1021), QString::fromStdString(dialog.adapters().front().address));
    EXPECT_EQ(addressOf(dialog, 1022), QString::fromStdString(dialog.adapters().front().mask));

    // Choosing another adapter first makes choosing loopback a real change of selection.
    if (combo->count() > 1) {
        combo->setCurrentIndex(lo == 0 ? 1 : 0);
        EXPECT_NE(addressOf(dialog, 1021), QStringLiteral("127.0.0.1"));
    }
    combo->setCurrentIndex(lo);
    EXPECT_EQ(addressOf(dialog, 1021), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(addressOf(dialog, 1022), QStringLiteral("255.0.0.0"));
    EXPECT_EQ(addressOf(dialog, 1023), QString());  // no default route leaves through loopback
}

// A drop-down list's template height is that of its open list; closed it is one line high and
// leaves the address field below it free.
TEST(IpInfoOnThisMachine, AdapterListDoesNotCoverTheAddressField)
{
    ScriptedPrompts prompts;
    CDlg_IpInfo dialog;
    dialog.show();
    const QWidget *combo = Ctl<QComboBox>(&dialog, 1020);
    const QWidget *address = Ctl<CIPAddressCtrl>(&dialog, 1021);
    EXPECT_FALSE(combo->geometry().intersects(address->geometry()));
    EXPECT_GE(combo->height(), combo->fontMetrics().height());
}

TEST(IpInfoOnThisMachine, CaptionAndExitButton)
{
    ScriptedPrompts prompts;
    CDlg_IpInfo dialog;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("IP 地址信息"));
    dialog.show();
    auto *exit = dialog.findChild<QWidget *>(QStringLiteral("1"));
    ASSERT_NE(exit, nullptr);
    QMetaObject::invokeMethod(exit, "click");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
