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
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PacketBytes.h"
#include "capture/CDlg_Packet.h"
#include "capture/CHexView.h"
#include "codec/TextCodec.h"
#include "res/StringText.h"
#include "support/LoopbackDatagrams.h"
#include "support/PageFixture.h"
#include "support/ScriptedPrompts.h"
#include "ui/CExtentListBox.h"
#include "ui/CIPAddressCtrl.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/ProcessFlags.h"
#include "ui/SystemLog.h"

using namespace testing_support;

namespace {

constexpr int kEn10mb = 1;

Bytes Frame(uint8_t protocol, int sourcePort = 1042, size_t total = 0)
{
    Ipv4Fields s;
    s.protocol = protocol;
    s.sourcePort = sourcePort;
    s.totalLength = total;
    return Concat(EthernetHeader({0x0800}), Ipv4Packet(s));
}

class PacketPageTest : public PageTest<CDlg_Packet> {
protected:
    void beforePage() override { SetCurrentTimeText("2024-01-02 03:04:05"); }
    void SetUp() override
    {
        PageTest::SetUp();
        page_->resize(page_->sizeHint());
        page_->show();
    }

    void TearDown() override
    {
        PageTest::TearDown();
        CaptureRunning = false;
    }

    QPushButton *toggle() const { return ctl<QPushButton>(1054); }
    QTableView *list() const { return ctl<QTableView>(1056); }
    CHexView *hex() const { return ctl<CHexView>(1086); }
    QString counter(int id) const { return ctl<QLabel>(id)->text(); }
    QString cell(int row, int column) const
    {
        return list()->model()->index(row, column).data().toString();
    }

    // The next start plays these frames instead of a live adapter.
    void willPlay(const std::vector<Bytes> &frames)
    {
        const std::string path = (dir_.path() + QStringLiteral("/in%1.pcap").arg(plays_++)).toStdString();
        ASSERT_TRUE(WritePcap(path, kEn10mb, frames));
        page_->SetSetUpFunction([path] {
            CaptureSetUp s;
            std::string error;
            s.source = CaptureSource::OpenOffline(path, &error);
            s.failedStep = s.source ? CaptureSetUp::kDone : CaptureSetUp::kOptions;
            return s;
        });
    }

    bool waitForTotal(int total, int limitMs = 10000)
    {
        for (int waited = 0; waited < limitMs; waited += 10) {
            page_->applyPendingBatches();
            if (page_->store().counters().total >= total)
                return page_->store().counters().total == total;
            QTest::qWait(10);
        }
        return false;
    }

    // Plays the frames through one whole capture: start (answering the recording question),
    // wait until `listed` packets are counted, stop.
    void capture(const std::vector<Bytes> &frames, int listedTotal, PromptAnswer record = PromptAnswer::No)
    {
        willPlay(frames);
        prompts_.answers.push_back(record);
        toggle()->click();
        ASSERT_TRUE(page_->capturing());
        EXPECT_TRUE(CaptureRunning);
        EXPECT_EQ(toggle()->text(), S(str::kCaptureStop));
        EXPECT_TRUE(waitForTotal(listedTotal));
        toggle()->click();
        EXPECT_FALSE(page_->capturing());
        EXPECT_FALSE(CaptureRunning);
        EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    }

    QByteArray recording() const
    {
        QFile f(dir_.path() + QStringLiteral("/ippacket.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::string recordLines(int fromRow) const
    {
        std::string lines;
        for (int row = fromRow; row < page_->store().rowCount(); ++row)
            AppendRecordLine(lines, page_->store().at(row).row);
        return lines;
    }

    void clickRow(int row)
    {
        const QRect r = list()->visualRect(list()->model()->index(row, 1));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, r.center());
    }

    int shownLength() const { return hex()->layout().length(); }

    int plays_ = 0;
};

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

// Every Ethernet adapter pads a 40-byte ACK to a 60-byte frame: the packet is still 40 bytes,
// in the list, the detail and the recording.
TEST_F(PacketPageTest, EthernetPaddingIsNotPartOfThePacket)
{
    Ipv4Fields ack;
    ack.protocol = 6;
    ack.totalLength = 40;
    const Bytes packet = Ipv4Packet(ack);
    capture({Concat(Concat(EthernetHeader({0x0800}), packet), Bytes(6, 0))}, 1, PromptAnswer::Yes);

    EXPECT_EQ(cell(0, 6), QStringLiteral("20/40"));
    clickRow(0);
    EXPECT_EQ(shownLength(), 40);
    ctl<QRadioButton>(1015)->click();
    EXPECT_EQ(shownLength(), 20);
    const QByteArray file = recording();
    const QByteArray line = file.mid(file.lastIndexOf("\r\n", file.size() - 3) + 2);
    EXPECT_TRUE(line.contains("/TCP /20/40/45 00 00 28 ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" 26 27 \r\n")) << line.toStdString();  // byte 39, no padding after it
    EXPECT_EQ(line.count(' '), 2 + 1 + 40);  // two in the time, one after "TCP", one per byte
}

// A later fragment and a header length under 20 (IHL 4) have bytes where ports would be, but
// no ports: listed with empty port columns, and never by a port rule.
TEST_F(PacketPageTest, LaterFragmentsAndShortHeadersHaveNoPorts)
{
    Ipv4Fields fragment;
    fragment.fragment = 185;  // offset 1480
    Ipv4Fields ihl4;
    ihl4.ihl = 4;
    ihl4.headerBytes = 20;
    const std::vector<Bytes> frames = {Concat(EthernetHeader({0x0800}), Ipv4Packet(fragment)),
                                       Concat(EthernetHeader({0x0800}), Ipv4Packet(ihl4)), Frame(17)};
    capture(frames, 3, PromptAnswer::Yes);
    ASSERT_EQ(list()->model()->rowCount(), 3);
    for (int row : {0, 1}) {
        EXPECT_EQ(cell(row, 2), QString()) << row;
        EXPECT_EQ(cell(row, 4), QString()) << row;
        EXPECT_EQ(cell(row, 5), QStringLiteral("UDP ")) << row;
    }
    EXPECT_EQ(cell(0, 6), QStringLiteral("20/28"));
    EXPECT_EQ(cell(1, 6), QStringLiteral("16/28"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("1042"));
    EXPECT_EQ(counter(1072), QStringLiteral("3"));
    EXPECT_EQ(recording().count("/192.168.1.5//192.168.1.1//UDP /"), 2);

    clickRow(1);
    ctl<QRadioButton>(1013)->click();
    EXPECT_EQ(shownLength(), 16);  // the header as it claims to be
    ctl<QRadioButton>(1009)->click();

    ctl<QRadioButton>(1024)->click();
    ctl<QLineEdit>(1010)->setText(QStringLiteral("1042"));
    capture(frames, 4);
    EXPECT_EQ(cell(3, 2), QStringLiteral("1042"));
    EXPECT_EQ(cell(3, 6), QStringLiteral("20/28"));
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

// An ippacket.txt that is a FIFO is refused at once, with or without a reader on the other end,
// and the capture goes on without recording. Should the open wait anyway, a watchdog opens the
// FIFO's reading end after a while, so that this fails instead of hanging.
TEST_F(PacketPageTest, ARecordingFileThatIsAFifoIsRefusedWithoutWaiting)
{
    const QByteArray fifo = QFile::encodeName(dir_.path() + QStringLiteral("/ippacket.txt"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0644), 0);
    for (bool withReader : {true, false}) {
        SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
        const int reader = withReader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
        std::promise<void> started;
        std::thread watchdog([&, done = started.get_future()]() mutable {
            if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
                const int unblock = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
                done.wait();
                ::close(unblock);
            }
        });
        const int before = logCount(S(str::kPacketRecordingStopped).arg(QString()));
        const int refusals = logCount(QStringLiteral("ippacket.txt: not a regular file"));
        willPlay({Frame(17)});
        prompts_.answers.push_back(PromptAnswer::Yes);
        toggle()->click();
        started.set_value();
        watchdog.join();
        EXPECT_TRUE(page_->capturing());
        EXPECT_FALSE(PacketRecordingOn);
        EXPECT_EQ(logCount(S(str::kPacketRecordingStopped).arg(QString())), before + 1);
        EXPECT_EQ(logCount(QStringLiteral("ippacket.txt: not a regular file")), refusals + 1);
        EXPECT_TRUE(waitForTotal(withReader ? 1 : 2));
        toggle()->click();
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LT(::read(reader, &byte, 1), 1);  // nothing went into the FIFO
            ::close(reader);
        }
    }
}

// An address typed with a leading zero in a box names the same address.
TEST_F(PacketPageTest, AnAddressRuleReadsEachBoxAsANumber)
{
    const QList<QLineEdit *> boxes = ctl<CIPAddressCtrl>(1052)->findChildren<QLineEdit *>();
    ASSERT_EQ(boxes.size(), 4);
    const char *typed[] = {"127", "0", "0", "02"};
    for (int i = 0; i < 4; ++i)
        QTest::keyClicks(boxes[i], QString::fromLatin1(typed[i]));
    ASSERT_EQ(boxes[3]->text(), QStringLiteral("02"));
    ctl<QRadioButton>(1022)->click();  // 源地址

    Ipv4Fields from2, from20;
    for (int i = 0; i < 4; ++i) {
        from2.src[i] = i == 0 ? 127 : i == 3 ? 2 : 0;
        from20.src[i] = i == 0 ? 127 : i == 3 ? 20 : 0;
    }
    capture({Concat(EthernetHeader({0x0800}), Ipv4Packet(from20)),
             Concat(EthernetHeader({0x0800}), Ipv4Packet(from2))}, 1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("127.0.0.2"));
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

    page_->SetCaptureInterface("lo");
    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    EXPECT_FALSE(CaptureRunning);
    ASSERT_EQ(prompts_.texts(), (QStringList{S(str::kCaptureSocketFailed),
                                             S(str::kCaptureSetUpFailed) + QString::number(EPERM)}));
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kAppTitle));
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_EQ(toggle()->text(), S(str::kCaptureStop));
    EXPECT_TRUE(log_->GetText(0).contains(S(str::kCaptureSetUpFailedLog).arg(QStringLiteral("lo"), QString())));
    EXPECT_TRUE(log_->GetText(0).contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip")));
    ctl<QPushButton>(1007)->click();  // the toggle does not read 侦听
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
    EXPECT_TRUE(line.contains(S(str::kCaptureSetUpFailedLog).arg(QStringLiteral("nosuch0"), QString()))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("CAP_NET_RAW"))) << line.toStdString();
    toggle()->click();
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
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
    EXPECT_EQ(counter(1072), QStringLiteral("100"));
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
    ctl<QRadioButton>(1025)->click();
    ctl<QLineEdit>(1012)->setText(QString::number(port));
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
    EXPECT_TRUE(log_->GetText(0).contains(S(str::kCaptureStoppedCounts).arg(stats.kernelReceived).arg(stats.kernelDropped)));
}

}  // namespace
