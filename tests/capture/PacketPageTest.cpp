// The packet page driven as a user drives it: the toggle, the rules and 清除 clicked by id, rows
// clicked in the list, messages read from the scripted prompts. Packets come from a small .pcap
// played through the real capture thread, or live on lo when CAP_NET_RAW is there.
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PacketPageFixture.h"
#include "capture/CDlg_Packet.h"
#include "capture/CHexView.h"
#include "codec/TextCodec.h"
#include "res/StringText.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/ProcessFlags.h"
#include "ui/SystemLog.h"

using namespace testing_support;
using namespace packet_page_test;

namespace {

TEST_F(PacketPageTest, StartsWithItsControlsAsAUserFindsThem)
{
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    for (int id : {1008, 1011, 1014, 1009})
        EXPECT_TRUE(ctl<QRadioButton>(id)->isChecked()) << id;
    for (int id = 1070; id <= 1074; ++id)
        EXPECT_EQ(counter(id), QStringLiteral("0"));
    ASSERT_EQ(list()->model()->columnCount(), 7);
    EXPECT_EQ(list()->model()->headerData(6, Qt::Horizontal).toString(), S(str::kColumnSizes));
    EXPECT_EQ(list()->horizontalHeader()->sectionSize(0), 150);
    EXPECT_EQ(hex()->layout().BytesPerRow(), 16);
}

TEST_F(PacketPageTest, ListsCountsAndRecordsTwoCaptures)
{
    Ipv4Fields header24;
    header24.protocol = 6;
    header24.ihl = 6;
    const std::vector<Bytes> first = {Frame(6), Frame(17), Frame(1), Frame(2), Frame(41),
                                      EthernetHeader({0x0806, 0, 0, 0, 0}),
                                      Concat(EthernetHeader({0x0800}), Ipv4Packet(header24))};
    capture(first, 6, PromptAnswer::Yes);

    ASSERT_EQ(list()->model()->rowCount(), 6);
    EXPECT_EQ(cell(0, 1), QStringLiteral("192.168.1.5"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("1042"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("80"));
    EXPECT_EQ(cell(0, 5), QStringLiteral("TCP "));
    EXPECT_EQ(cell(0, 6), QStringLiteral("20/28"));
    EXPECT_EQ(cell(2, 2), QString());  // ICMP: no ports
    EXPECT_EQ(cell(4, 5), QString());  // protocol 41: no name
    EXPECT_EQ(cell(5, 6), QStringLiteral("24/32"));
    EXPECT_EQ(cell(0, 0).size(), 23);
    EXPECT_EQ(counter(1070), QStringLiteral("6"));
    EXPECT_EQ(counter(1071), QStringLiteral("2"));
    EXPECT_EQ(counter(1072), QStringLiteral("1"));
    EXPECT_EQ(counter(1073), QStringLiteral("1"));
    EXPECT_EQ(counter(1074), QStringLiteral("1"));
    EXPECT_TRUE(PacketRecordingOn);
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kAskRecordPackets)});
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kPacketCaption));
    EXPECT_EQ(prompts_.shown[0].buttons, PromptButtons::YesNo);
    EXPECT_TRUE(log_->GetText(0).startsWith(QStringLiteral("2024-01-02 03:04:05 ")));
    EXPECT_TRUE(log_->GetText(0).endsWith(S(str::kCaptureStarted) + QStringLiteral("\r\n")));

    const std::string header = TextCodec::current().encode(str::kPacketRecordingHeader);
    std::string expected = "2024-01-02 03:04:05\r\n" + header + "\r\n" + recordLines(0);
    EXPECT_EQ(recording().toStdString(), expected);

    SetCurrentTimeText("2024-01-02 03:10:00");
    capture({Frame(17, 7)}, 7, PromptAnswer::Yes);
    expected += "\r\n\r\n\r\n\r\n\r\n2024-01-02 03:10:00\r\n" + header + "\r\n" + recordLines(6);
    EXPECT_EQ(recording().toStdString(), expected);

    // No keeps the file as it is, also after recorded captures.
    capture({Frame(17, 8)}, 8, PromptAnswer::No);
    EXPECT_FALSE(PacketRecordingOn);
    EXPECT_EQ(recording().toStdString(), expected);
}

TEST_F(PacketPageTest, The1000thPacketEmptiesTheListAndCountersGoOn)
{
    capture(std::vector<Bytes>(999, Frame(6)), 999);
    ASSERT_EQ(list()->model()->rowCount(), 999);
    clickRow(998);
    EXPECT_EQ(page_->selectedRow(), 998);

    capture({Frame(17)}, 1000);
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_EQ(page_->store().rowCount(), 0);
    EXPECT_EQ(page_->selectedRow(), -1);  // SelectedPacket is forgotten
    EXPECT_EQ(shownLength(), 28);         // the hex view keeps what it showed

    capture({Frame(1), Frame(2)}, 1002);
    ASSERT_EQ(list()->model()->rowCount(), 2);
    EXPECT_EQ(page_->store().at(0).rowId, 0);
    EXPECT_EQ(cell(0, 5), QStringLiteral("ICMP"));
    EXPECT_EQ(counter(1070), QStringLiteral("1002"));
    EXPECT_EQ(counter(1071), QStringLiteral("999"));

    // Many resets in one capture give the same as listing one by one.
    capture(std::vector<Bytes>(2500, Frame(17)), 3502);
    EXPECT_EQ(list()->model()->rowCount(), 3502 % 1000);
}

TEST_F(PacketPageTest, ClearIsRefusedWhileCapturingAndAcceptedAfter)
{
    willPlay({Frame(6), Frame(17)});
    prompts_.answers.push_back(PromptAnswer::No);
    toggle()->click();
    ASSERT_TRUE(waitForTotal(2));
    prompts_.clear();
    ctl<QPushButton>(1007)->click();
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kStopCaptureFirst)});
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kAppTitle));
    EXPECT_EQ(list()->model()->rowCount(), 2);

    toggle()->click();
    clickRow(0);
    EXPECT_EQ(shownLength(), 28);
    ctl<QPushButton>(1007)->click();
    EXPECT_EQ(prompts_.count(S(str::kStopCaptureFirst)), 1);
    EXPECT_EQ(list()->model()->rowCount(), 0);
    for (int id = 1070; id <= 1074; ++id)
        EXPECT_EQ(counter(id), QStringLiteral("0"));
    EXPECT_EQ(shownLength(), 0);
    // The radio buttons show nothing until a row is clicked again.
    for (int id : {1013, 1015, 1009}) {
        ctl<QRadioButton>(id)->click();
        EXPECT_EQ(shownLength(), 0) << id;
    }
}

TEST_F(PacketPageTest, BatchesWaitWhileABoxIsOpenAndNoneIsLost)
{
    willPlay(std::vector<Bytes>(2500, Frame(17)));
    prompts_.answers.push_back(PromptAnswer::No);
    toggle()->click();
    int appliedDuringBox = 0;
    QObject::connect(page_.get(), &CDlg_Packet::packetsApplied, page_.get(), [&] { appliedDuringBox += prompts_.depth; });
    prompts_.modalMs = 300;  // the box runs its own event loop meanwhile, as a real one does
    ctl<QPushButton>(1007)->click();
    prompts_.modalMs = 0;
    EXPECT_EQ(appliedDuringBox, 0);
    EXPECT_TRUE(waitForTotal(2500));
    toggle()->click();
    EXPECT_EQ(list()->model()->rowCount(), 500);
    EXPECT_EQ(counter(1072), QStringLiteral("2500"));
}

TEST_F(PacketPageTest, DetailShowsWholePacketHeaderOrPayload)
{
    Ipv4Fields exact;  // a packet that is all header
    exact.protocol = 17;
    exact.totalLength = 20;
    capture({Frame(6, 1042, 60), Concat(EthernetHeader({0x0800}), Ipv4Packet(exact))}, 2);

    clickRow(0);
    EXPECT_EQ(shownLength(), 60);
    ctl<QRadioButton>(1013)->click();
    EXPECT_EQ(shownLength(), 20);
    EXPECT_EQ(hex()->layout().data()[0], 0x45);
    ctl<QRadioButton>(1015)->click();
    ASSERT_EQ(shownLength(), 40);
    EXPECT_EQ(hex()->layout().data()[0], 0x04);  // the TCP header: source port 1042 = 0x0412
    EXPECT_EQ(hex()->layout().data()[1], 0x12);

    clickRow(1);  // the radio group's choice is read at the click: payload, which is empty
    EXPECT_EQ(shownLength(), 0);
    ctl<QRadioButton>(1013)->click();
    EXPECT_EQ(shownLength(), 20);

    // Below the last row nothing is selected: the detail stays.
    const QRect last = list()->visualRect(list()->model()->index(1, 1));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 40));
    EXPECT_EQ(shownLength(), 20);
    EXPECT_EQ(page_->selectedRow(), 1);
}

TEST_F(PacketPageTest, RulesActOnTheNextPacket)
{
    ctl<QRadioButton>(1024)->click();  // 源端口, field empty: only port 0
    capture({Frame(6, 80), Frame(17, 0), Frame(1)}, 2);
    EXPECT_EQ(cell(0, 5), QStringLiteral("UDP "));
    ctl<QLineEdit>(1010)->setText(QStringLiteral("80"));
    capture({Frame(6, 80), Frame(6, 81)}, 3);
    EXPECT_EQ(cell(2, 2), QStringLiteral("80"));
    ctl<QRadioButton>(1008)->click();
    ctl<QRadioButton>(1027)->click();  // UDP only
    capture({Frame(6), Frame(17)}, 4);
    ctl<QRadioButton>(1014)->click();
    ctl<QRadioButton>(1022)->click();  // 源地址, control empty: nothing
    capture({Frame(6), Frame(17)}, 4);
}

// The set-up failure, shown by the real set-up in a child that has dropped its capabilities.
TEST_F(PacketPageTest, SetUpFailureWithoutCapabilities)
{
    if (qgetenv("NORVALE_PACKET_CHILD") != "1")
        GTEST_SKIP() << "runs in the child of SetUpFailureShownWithoutPrivileges";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[0].effective = data[1].effective = 0;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    ASSERT_FALSE(HaveRawCapture());

    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    EXPECT_FALSE(CaptureRunning);
    ASSERT_EQ(prompts_.texts(), (QStringList{S(str::kCaptureSocketFailed),
                                             S(str::kCaptureSetUpFailed) + QString::number(EPERM)}));
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kAppTitle));
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_EQ(toggle()->text(), S(str::kCaptureStop));
    EXPECT_TRUE(log_->GetText(0).contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip")));
    ctl<QPushButton>(1007)->click();  // the toggle does not read 侦听
    EXPECT_EQ(prompts_.count(S(str::kStopCaptureFirst)), 1);

    prompts_.clear();
    toggle()->click();
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST(PacketPageSetUp, SetUpFailureShownWithoutPrivileges)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("NORVALE_PACKET_CHILD", "1", 1);
        execl("/proc/self/exe", "packet_page_test",
              "--gtest_filter=PacketPageTest.SetUpFailureWithoutCapabilities", nullptr);
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        usleep(50000);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PacketPageTest, LiveOnLoopbackListsAHundredDatagrams)
{
    if (!HaveRawCapture())
        GTEST_SKIP() << "skipped: no CAP_NET_RAW";
    const Socket receiver = udpPeer();
    ASSERT_TRUE(receiver.isValid());
    const QString port = QString::number(localPort(receiver));

    // Only our datagrams, whatever else the suite sends over lo meanwhile.
    ctl<QRadioButton>(1025)->click();
    ctl<QLineEdit>(1012)->setText(port);
    ctl<QRadioButton>(1027)->click();
    page_->SetCaptureInterface("lo");
    prompts_.answers.push_back(PromptAnswer::Yes);
    toggle()->click();
    ASSERT_TRUE(page_->capturing()) << prompts_.texts().join(QLatin1Char('|')).toStdString();

    const Socket sender = udpPeer();
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(sendDatagramTo(sender, localPort(receiver), "0123456789"));
    const bool all = waitForTotal(100);
    toggle()->click();
    ASSERT_TRUE(all) << page_->store().counters().total;
    ASSERT_EQ(list()->model()->rowCount(), 100);
    for (int row = 0; row < 100; ++row) {
        EXPECT_EQ(cell(row, 1), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(cell(row, 4), port);
        EXPECT_EQ(cell(row, 6), QStringLiteral("20/38"));
    }
    EXPECT_EQ(counter(1072), QStringLiteral("100"));
    const QByteArray file = recording();
    EXPECT_EQ(file.count("\r\n"), 100 + 2);
}

}  // namespace
