// The packet page capturing through norvale-capture as an unprivileged program would: the real
// set-up in a child that has dropped its capabilities finds the helper and lists, counts and
// records the same rows as a capture of its own; a helper whose stream goes bad ends the capture
// with a log line; set-up failures through the helper keep the page's two boxes.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PacketBytes.h"
#include "PacketPageFixture.h"
#include "StandInStream.h"
#include "capture/CDlg_Packet.h"
#include "capture/HelperCapture.h"
#include "res/CaptureHelperStrings.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "ui/Clock.h"
#include "support/ChildRun.h"

using namespace testing_support;

namespace {

class HelperPageTest : public packet_page_testing::PacketPageTest {
protected:
    void TearDown() override
    {
        PacketPageTest::TearDown();
        SetCaptureHelperPath({});
    }

    bool waitForLog(const QString &part, int limitMs = 10000)
    {
        for (int waited = 0; waited < limitMs && logCount(part) == 0; waited += 10)
            QTest::qWait(10);
        return logCount(part) > 0;
    }
    std::string standIn(const std::string &body)
    {
        const std::string path = (dir_.path() + QStringLiteral("/helper")).toStdString();
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
};

void DropToNoCapabilities()
{
    ASSERT_TRUE(DropCapabilities());
    ASSERT_FALSE(HaveRawCapture());
}

// Runs one test of this file in a child (see NORVALE_HELPER_CHILD) and expects it to pass.
void RunInChild(const char *filter)
{
    EXPECT_EQ(testing_support::RunTestInChild("NORVALE_HELPER_CHILD", filter), 0) << filter;
}

bool InChild()
{
    return qgetenv("NORVALE_HELPER_CHILD") == "1";
}

// Without capabilities of its own the page's real set-up runs the helper (which, started by
// root, has them), and the capture is the one a privileged program makes.
TEST_F(HelperPageTest, UnprivilegedCaptureThroughTheHelper)
{
    if (!InChild())
        GTEST_SKIP() << "runs in the child of CaptureThroughTheHelperWithoutCapabilities";
    DropToNoCapabilities();
    SetCaptureHelperPath(NORVALE_CAPTURE_HELPER);
    const Socket receiver = udpPeer();
    ASSERT_TRUE(receiver.isValid());
    const QString port = QString::number(localPort(receiver));
    startLiveOnLoopback(port);
    ASSERT_TRUE(page_->capturing()) << prompts_.texts().join(QLatin1Char('|')).toStdString()
                                    << log_->GetText(0).toStdString();
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kAskRecordPackets)});
    EXPECT_EQ(logCount(S(str::kCaptureStarted)), 1);

    const Socket sender = udpPeer();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(sendDatagramTo(sender, localPort(receiver), "0123456789"));
    const bool all = waitForTotal(50);
    toggle()->click();
    ASSERT_TRUE(all) << page_->store().counters().total;
    EXPECT_FALSE(page_->capturing());
    for (int row = 0; row < 50; ++row) {
        EXPECT_EQ(cell(row, 1), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(cell(row, 4), port);
        EXPECT_EQ(cell(row, 6), QStringLiteral("20/38"));
    }
    EXPECT_EQ(ctl<QLabel>(id::packet::kCountUdp)->text(), QStringLiteral("50"));
    EXPECT_EQ(recording().count("\r\n"), 50 + 2);
}

TEST(HelperPageSetUp, CaptureThroughTheHelperWithoutCapabilities)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
    RunInChild("HelperPageTest.UnprivilegedCaptureThroughTheHelper");
}

// An unprivileged program whose helper cannot capture shows the two boxes of step 1 and logs why.
TEST_F(HelperPageTest, HelperWithoutCapabilitiesKeepsTheBoxes)
{
    if (!InChild())
        GTEST_SKIP() << "runs in the child of HelperFailureShownWithoutCapabilities";
    DropToNoCapabilities();
    SetCaptureHelperPath(standIn("echo 'norvale-capture: lo: Operation not permitted' >&2; exit 3"));
    page_->SetCaptureInterface("lo");
    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    // The two boxes of step 1, then the fix where the user is looking.
    ASSERT_EQ(prompts_.texts().mid(0, 2),
              (QStringList{S(str::kCaptureSocketFailed), S(str::kCaptureSetUpFailed) + QString::number(EPERM)}));
    ASSERT_EQ(prompts_.texts().size(), 3);
    EXPECT_TRUE(prompts_.texts()[2].startsWith(S(str::kCapturePermissionBox).arg(QString())));
    EXPECT_TRUE(prompts_.texts()[2].contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip")))
        << prompts_.texts()[2].toStdString();
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kAppTitle));
    EXPECT_EQ(toggle()->text(), S(str::kCaptureStop));
    const QString line = log_->GetText(0);
    EXPECT_TRUE(line.contains(QStringLiteral("norvale-capture: lo: Operation not permitted"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("sudo setcap cap_net_raw,cap_net_admin=eip"))) << line.toStdString();
    prompts_.clear();
    toggle()->click();
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST(HelperPageSetUp, HelperFailureShownWithoutCapabilities)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs capabilities to drop";
    RunInChild("HelperPageTest.HelperWithoutCapabilitiesKeepsTheBoxes");
}

// A stream that goes bad mid-capture: the rows before it stay, the log says why, the toggle
// still stops the capture.
TEST_F(HelperPageTest, MalformedStreamEndsTheCaptureWithALogLine)
{
    Ipv4Fields f;
    const Bytes frame = Concat(EthernetHeader({0x0800}), Ipv4Packet(f));
    Bytes stream = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0};
    stream =
        Concat(stream, Bytes{1, 0, 0, 0, 0, 0, 0, 0, uint8_t(frame.size()), 0, 0, 0, uint8_t(frame.size()), 0, 0, 0});
    stream = Concat(stream, frame);
    stream = Concat(stream, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f});
    const std::string helper = standIn(FedToRing("printf '" + OctalEscapes(stream) + "'") + "; cat >/dev/null");
    page_->SetSetUpFunction([helper] { return SetUpCaptureWithHelper(helper, "lo"); });
    prompts_.answers.push_back(PromptAnswer::No);
    toggle()->click();
    ASSERT_TRUE(page_->capturing()) << log_->GetText(0).toStdString();
    const QString failed = S(str::kCaptureSourceFailed).arg(QString());
    ASSERT_TRUE(waitForLog(failed));
    EXPECT_TRUE(waitForTotal(1));
    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    EXPECT_EQ(logCount(failed), 1);
}

}  // namespace
