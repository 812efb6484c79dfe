// The packet page on a real adapter: the set-up's failures (in a child without capabilities,
// and with them on an adapter that does not exist), and live capture on lo when CAP_NET_RAW is
// there.
#include "PacketPageFixture.h"
#include "res/CaptureHelperStrings.h"
#include "res/ControlIds.h"
#include "support/ChildRun.h"

using namespace packet_page_testing;

namespace {

// The set-up failure, shown by the real set-up in a child that has dropped its capabilities.
TEST_F(PacketPageTest, SetUpFailureWithoutCapabilities)
{
    if (qgetenv("NORVALE_PACKET_CHILD") != "1")
        GTEST_SKIP() << "runs in the child of SetUpFailureShownWithoutPrivileges";
    ASSERT_TRUE(DropCapabilities());
    ASSERT_FALSE(HaveRawCapture());

    page_->SetCaptureInterface("lo");
    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    EXPECT_FALSE(page_->refusesClose());
    // The two boxes of step 1, then the fix where the user is looking.
    ASSERT_EQ(prompts_.texts().mid(0, 2),
              (QStringList{S(str::kCaptureSocketFailed), S(str::kCaptureSetUpFailed) + QString::number(EPERM)}));
    ASSERT_EQ(prompts_.texts().size(), 3);
    EXPECT_TRUE(prompts_.texts()[2].startsWith(S(str::kCapturePermissionBox).arg(QString())));
    EXPECT_TRUE(prompts_.texts()[2].contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip")))
        << prompts_.texts()[2].toStdString();
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kAppTitle));
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_EQ(toggle()->text(), S(str::kCaptureStop));
    EXPECT_TRUE(log_->GetText(0).contains(S(str::kCaptureSetUpFailedLog).arg(QStringLiteral("lo"), QString())));
    EXPECT_TRUE(log_->GetText(0).contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip")));
    ctl<QPushButton>(id::packet::kClear)->click();  // the toggle does not read 侦听
    EXPECT_EQ(prompts_.count(S(str::kStopCaptureFirst)), 1);

    prompts_.clear();
    toggle()->click();
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    EXPECT_TRUE(prompts_.shown.empty());
}

// With the permission there, an adapter that does not exist is named, and nobody is told to
// get a capability they already have.
TEST_F(PacketPageTest, SetUpFailureNamesTheAdapterAndHintsPermissionOnlyWhenItIsOne)
{
    if (!HaveRawCapture())
        GTEST_SKIP() << "skipped: no CAP_NET_RAW";
    page_->SetCaptureInterface("nosuch0");
    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    ASSERT_EQ(prompts_.texts().size(), 2);
    EXPECT_TRUE(prompts_.texts()[1].startsWith(S(str::kCaptureSetUpFailed)));
    const QString line = log_->GetText(0);
    EXPECT_TRUE(line.contains(S(str::kCaptureSetUpFailedLog).arg(QStringLiteral("nosuch0"), QString())))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("CAP_NET_RAW"))) << line.toStdString();
    toggle()->click();
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
}

TEST(PacketPageSetUp, SetUpFailureShownWithoutPrivileges)
{
    EXPECT_EQ(testing_support::RunTestInChild("NORVALE_PACKET_CHILD", "PacketPageTest.SetUpFailureWithoutCapabilities"),
              0);
}

TEST_F(PacketPageTest, LiveOnLoopbackListsAHundredDatagrams)
{
    if (!HaveRawCapture())
        GTEST_SKIP() << "skipped: no CAP_NET_RAW";
    const Socket receiver = udpPeer();
    ASSERT_TRUE(receiver.isValid());
    const QString port = QString::number(localPort(receiver));

    startLiveOnLoopback(port);
    ASSERT_TRUE(page_->capturing()) << prompts_.texts().join(QLatin1Char('|')).toStdString();

    // Each datagram has passed lo (and so the capture) once the receiver holds it; the rows then
    // arrive through the page's own wake-up. The bound is only against a hang.
    const Socket sender = udpPeer();
    std::string taken;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sendDatagramTo(sender, localPort(receiver), "0123456789"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return takeDatagram(receiver, taken); }, 10000)) << i;
    }
    const bool all = QTest::qWaitFor([&] { return page_->store().counters().total >= 100; }, 30000);
    toggle()->click();
    const CaptureEngine::Stats stats = page_->engine().LastStats();
    ASSERT_TRUE(all) << page_->store().counters().total << " listed; kernel received " << stats.kernelReceived
                     << ", dropped " << stats.kernelDropped;
    ASSERT_EQ(page_->store().counters().total, 100);
    ASSERT_EQ(list()->model()->rowCount(), 100);
    for (int row = 0; row < 100; ++row) {
        EXPECT_EQ(cell(row, 1), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(cell(row, 4), port);
        EXPECT_EQ(cell(row, 6), QStringLiteral("20/38"));
    }
    EXPECT_EQ(counter(id::packet::kCountUdp), QStringLiteral("100"));
    const QByteArray file = recording();
    EXPECT_EQ(file.count("\r\n"), 100 + 2);
    // The stop says what libpcap counted (lo's other traffic included).
    ASSERT_TRUE(stats.kernelCounted);
    EXPECT_GE(stats.kernelReceived, 100u);
    EXPECT_TRUE(log_->GetText(0).endsWith(
        S(str::kCaptureStoppedCounts).arg(stats.kernelReceived).arg(stats.kernelDropped) + QStringLiteral("\r\n")));
}

// Packets the kernel had to drop are said while capturing, and counted in the stop line. The
// drops are made before the capture thread runs: the set-up floods lo with large datagrams
// until they are more than the ring holds.
TEST_F(PacketPageTest, KernelDropsAreSaidWhileCapturingAndWhenItStops)
{
    if (!HaveRawCapture())
        GTEST_SKIP() << "skipped: no CAP_NET_RAW";
    const Socket receiver = udpPeer();
    ASSERT_TRUE(receiver.isValid());
    const int port = localPort(receiver);
    ctl<QRadioButton>(id::packet::kDestinationPort)->click();
    ctl<QLineEdit>(id::packet::kDestinationPortField)->setText(QString::number(port));
    int flooded = 0;
    page_->SetSetUpFunction([&] {
        CaptureSetUp setUp = SetUpCaptureSocket("lo");
        const Socket sender = udpPeer();
        const std::string big(60000, 'd');
        // Each datagram takes 60 KB of the ring twice over (lo shows it going out and coming in).
        for (int i = 0; i < 2 * kCaptureBufferBytes / 60000; ++i)
            flooded += sendDatagramTo(sender, port, big) ? 1 : 0;
        return setUp;
    });
    prompts_.answers.push_back(PromptAnswer::No);
    toggle()->click();
    ASSERT_TRUE(page_->capturing()) << prompts_.texts().join(QLatin1Char('|')).toStdString();
    const QString dropped = S(str::kCaptureKernelDropped).section(QStringLiteral("%1"), 0, 0);
    bool said = false;
    for (int i = 0; i < 500 && !said; ++i) {
        QTest::qWait(10);
        said = logCount(dropped) > 0;
    }
    EXPECT_TRUE(said);
    toggle()->click();
    ASSERT_GT(flooded, 0);
    const CaptureEngine::Stats stats = page_->engine().LastStats();
    ASSERT_TRUE(stats.kernelCounted);
    EXPECT_GT(stats.kernelDropped, 0u);
    EXPECT_LT(stats.kernelDropped, stats.kernelReceived);
    // The lines while capturing each say the drops since the one before (lo's other traffic may
    // add some later): together never more than the stop line's count.
    uint64_t said_total = 0;
    int lines = 0;
    for (int i = 0; i < log_->GetCount(); ++i) {
        const QString line = log_->GetText(i);
        const int at = line.indexOf(dropped);
        if (at < 0)
            continue;
        ++lines;
        said_total += line.mid(at + dropped.size()).section(QLatin1Char(' '), 0, 0).toULongLong();
    }
    EXPECT_GE(lines, 1);
    EXPECT_GT(said_total, 0u);
    EXPECT_LE(said_total, stats.kernelDropped);
    EXPECT_TRUE(
        log_->GetText(0).contains(S(str::kCaptureStoppedCounts).arg(stats.kernelReceived).arg(stats.kernelDropped)));
}

}  // namespace
