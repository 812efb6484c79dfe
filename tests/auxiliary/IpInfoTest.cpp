#include <QComboBox>
#include <QListWidget>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ostream>
#include <vector>

#include "auxiliary/CDlg_IpInfo.h"
#include "net/Adapters.h"
#include "res/ControlIds.h"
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
    auto *combo = Ctl<QComboBox>(&dialog, id::ipinfo::kAdapter);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), static_cast<int>(dialog.adapters().size()));
    const int lo = combo->findText(QStringLiteral("lo"));
    ASSERT_GE(lo, 0);

    // The first adapter is chosen and shown when the dialog opens.
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(addressOf(dialog, id::ipinfo::kAddress), QString::fromStdString(dialog.adapters().front().address));
    EXPECT_EQ(addressOf(dialog, id::ipinfo::kMask), QString::fromStdString(dialog.adapters().front().mask));

    // Choosing another adapter first makes choosing loopback a real change of selection.
    if (combo->count() > 1) {
        combo->setCurrentIndex(lo == 0 ? 1 : 0);
        EXPECT_NE(addressOf(dialog, id::ipinfo::kAddress), QStringLiteral("127.0.0.1"));
    }
    combo->setCurrentIndex(lo);
    EXPECT_EQ(addressOf(dialog, id::ipinfo::kAddress), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(addressOf(dialog, id::ipinfo::kMask), QStringLiteral("255.0.0.0"));
    EXPECT_EQ(addressOf(dialog, id::ipinfo::kGateway), QString());  // no default route leaves through loopback
}

// A drop-down list's template height is that of its open list; closed it is one line high and
// leaves the address field below it free.
TEST(IpInfoOnThisMachine, AdapterListDoesNotCoverTheAddressField)
{
    ScriptedPrompts prompts;
    CDlg_IpInfo dialog;
    dialog.show();
    const QWidget *combo = Ctl<QComboBox>(&dialog, id::ipinfo::kAdapter);
    const QWidget *address = Ctl<CIPAddressCtrl>(&dialog, id::ipinfo::kAddress);
    EXPECT_FALSE(combo->geometry().intersects(address->geometry()));
    EXPECT_GE(combo->height(), combo->fontMetrics().height());
}

// Whether this machine's loopback carries ::1 (IPv6 may be switched off in a container).
bool loopbackHasIpv6()
{
    std::vector<AdapterInfo> adapters;
    LoadAdapters(adapters);
    for (const AdapterInfo &a : adapters)
        if (a.description == "lo")
            return !a.ipv6.empty();
    return false;
}

TEST(IpInfoOnThisMachine, ListsTheIpv6AddressesWithTheirPrefixBesideTheIpv4Ones)
{
    if (!loopbackHasIpv6())
        GTEST_SKIP() << "loopback has no IPv6 address here";
    ScriptedPrompts prompts;
    CDlg_IpInfo dialog;
    dialog.show();
    auto *combo = Ctl<QComboBox>(&dialog, id::ipinfo::kAdapter);
    combo->setCurrentIndex(combo->findText(QStringLiteral("lo")));
    auto *ipv6 = Ctl<QListWidget>(&dialog, id::ipinfo::kIpv6List);
    ASSERT_NE(ipv6, nullptr);
    ASSERT_EQ(ipv6->count(), 1);
    EXPECT_EQ(ipv6->item(0)->text(), QStringLiteral("::1/128"));
    EXPECT_EQ(addressOf(dialog, id::ipinfo::kAddress), QStringLiteral("127.0.0.1"));
    // The list sits below the gateway and beside its label, inside the dialog.
    EXPECT_GT(ipv6->geometry().top(), Ctl<CIPAddressCtrl>(&dialog, id::ipinfo::kGateway)->geometry().bottom());
    EXPECT_TRUE(dialog.rect().contains(ipv6->geometry()));
    EXPECT_EQ(ipv6->accessibleName(), QString::fromUtf8("IPv6地址:"));
}

struct PrefixCase {
    const char *name;
    const char *mask;
    int bits;
};

void PrintTo(const PrefixCase &c, std::ostream *os)
{
    *os << c.name;
}

class PrefixLength : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixLength, CountsTheLeadingOnes)
{
    in6_addr mask{};
    ASSERT_EQ(inet_pton(AF_INET6, GetParam().mask, &mask), 1);
    EXPECT_EQ(Ipv6PrefixLength(mask), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrefixLength,
                         ::testing::Values(PrefixCase{"Host", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
                                           PrefixCase{"Link", "ffff:ffff:ffff:ffff::", 64},
                                           PrefixCase{"OddBits", "ffff:fe00::", 23}, PrefixCase{"None", "::", 0},
                                           // A mask with a hole counts to its first zero bit.
                                           PrefixCase{"Hole", "ff00:ff00::", 8}),
                         [](const auto &info) { return std::string(info.param.name); });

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
