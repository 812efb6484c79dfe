// The packet page driven as a user drives it: the toggle, the rules and 清除 clicked by id, rows
// clicked in the list, messages read from the scripted prompts. Packets come from a small .pcap
// played through the real capture thread.
#include "PacketPageFixture.h"
#include "res/CaptureHelperStrings.h"
#include "res/ControlIds.h"

using namespace packet_page_testing;

namespace {

constexpr int kCounters[] = {id::packet::kCountTotal, id::packet::kCountTcp, id::packet::kCountUdp,
                             id::packet::kCountIcmp, id::packet::kCountIgmp};

TEST_F(PacketPageTest, StartsWithItsControlsAsAUserFindsThem)
{
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    for (int id : {id::packet::kAllPorts, id::packet::kAllIp, id::packet::kAllProtocols, id::packet::kWhole})
        EXPECT_TRUE(ctl<QRadioButton>(id)->isChecked()) << id;
    for (int id : kCounters)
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
    const std::vector<Bytes> first = {Frame(6),
                                      Frame(17),
                                      Frame(1),
                                      Frame(2),
                                      Frame(41),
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
    EXPECT_EQ(counter(id::packet::kCountTotal), QStringLiteral("6"));
    EXPECT_EQ(counter(id::packet::kCountTcp), QStringLiteral("2"));
    EXPECT_EQ(counter(id::packet::kCountUdp), QStringLiteral("1"));
    EXPECT_EQ(counter(id::packet::kCountIcmp), QStringLiteral("1"));
    EXPECT_EQ(counter(id::packet::kCountIgmp), QStringLiteral("1"));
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
    EXPECT_EQ(counter(id::packet::kCountTotal), QStringLiteral("1002"));
    EXPECT_EQ(counter(id::packet::kCountTcp), QStringLiteral("999"));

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
    ctl<QPushButton>(id::packet::kClear)->click();
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kStopCaptureFirst)});
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kAppTitle));
    EXPECT_EQ(list()->model()->rowCount(), 2);

    toggle()->click();
    clickRow(0);
    EXPECT_EQ(shownLength(), 28);
    ctl<QPushButton>(id::packet::kClear)->click();
    EXPECT_EQ(prompts_.count(S(str::kStopCaptureFirst)), 1);
    EXPECT_EQ(list()->model()->rowCount(), 0);
    for (int id : kCounters)
        EXPECT_EQ(counter(id), QStringLiteral("0"));
    EXPECT_EQ(shownLength(), 0);
    // The radio buttons show nothing until a row is clicked again.
    for (int id : {id::packet::kHeader, id::packet::kPayload, id::packet::kWhole}) {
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
    QObject::connect(page_.get(), &CDlg_Packet::packetsApplied, page_.get(),
                     [&] { appliedDuringBox += prompts_.depth; });
    prompts_.modalMs = 300;  // the box runs its own event loop meanwhile, as a real one does
    ctl<QPushButton>(id::packet::kClear)->click();
    prompts_.modalMs = 0;
    EXPECT_EQ(appliedDuringBox, 0);
    EXPECT_TRUE(waitForTotal(2500));
    toggle()->click();
    EXPECT_EQ(list()->model()->rowCount(), 500);
    EXPECT_EQ(counter(id::packet::kCountUdp), QStringLiteral("2500"));
}

TEST_F(PacketPageTest, DetailShowsWholePacketHeaderOrPayload)
{
    Ipv4Fields exact;  // a packet that is all header
    exact.protocol = 17;
    exact.totalLength = 20;
    capture({Frame(6, 1042, 60), Concat(EthernetHeader({0x0800}), Ipv4Packet(exact))}, 2);

    clickRow(0);
    EXPECT_EQ(shownLength(), 60);
    ctl<QRadioButton>(id::packet::kHeader)->click();
    EXPECT_EQ(shownLength(), 20);
    EXPECT_EQ(hex()->layout().data()[0], 0x45);
    ctl<QRadioButton>(id::packet::kPayload)->click();
    ASSERT_EQ(shownLength(), 40);
    EXPECT_EQ(hex()->layout().data()[0], 0x04);  // the TCP header: source port 1042 = 0x0412
    EXPECT_EQ(hex()->layout().data()[1], 0x12);

    clickRow(1);  // the radio group's choice is read at the click: payload, which is empty
    EXPECT_EQ(shownLength(), 0);
    ctl<QRadioButton>(id::packet::kHeader)->click();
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
    ctl<QRadioButton>(id::packet::kPayload)->click();
    EXPECT_EQ(shownLength(), 20);
    const QByteArray file = recording();
    const QByteArray line = file.mid(file.lastIndexOf("\r\n", file.size() - 3) + 2);
    EXPECT_TRUE(line.contains("/TCP /20/40/45 00 00 28 ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" 26 27 \r\n")) << line.toStdString();  // byte 39, no padding after it
    EXPECT_EQ(line.count(' '), 2 + 1 + 40);                           // two in the time, one after "TCP", one per byte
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
    EXPECT_EQ(counter(id::packet::kCountUdp), QStringLiteral("3"));
    EXPECT_EQ(recording().count("/192.168.1.5//192.168.1.1//UDP /"), 2);

    clickRow(1);
    ctl<QRadioButton>(id::packet::kHeader)->click();
    EXPECT_EQ(shownLength(), 16);  // the header as it claims to be
    ctl<QRadioButton>(id::packet::kWhole)->click();

    ctl<QRadioButton>(id::packet::kSourcePort)->click();
    ctl<QLineEdit>(id::packet::kSourcePortField)->setText(QStringLiteral("1042"));
    capture(frames, 4);
    EXPECT_EQ(cell(3, 2), QStringLiteral("1042"));
    EXPECT_EQ(cell(3, 6), QStringLiteral("20/28"));
}

TEST_F(PacketPageTest, RulesActOnTheNextPacket)
{
    ctl<QRadioButton>(id::packet::kSourcePort)->click();  // 源端口, field empty: only port 0
    capture({Frame(6, 80), Frame(17, 0), Frame(1)}, 2);
    EXPECT_EQ(cell(0, 5), QStringLiteral("UDP "));
    ctl<QLineEdit>(id::packet::kSourcePortField)->setText(QStringLiteral("80"));
    capture({Frame(6, 80), Frame(6, 81)}, 3);
    EXPECT_EQ(cell(2, 2), QStringLiteral("80"));
    ctl<QRadioButton>(id::packet::kAllPorts)->click();
    ctl<QRadioButton>(id::packet::kUdp)->click();  // UDP only
    capture({Frame(6), Frame(17)}, 4);
    ctl<QRadioButton>(id::packet::kAllProtocols)->click();
    ctl<QRadioButton>(id::packet::kSourceIp)->click();  // 源地址, control empty: nothing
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
        const int refusals = logCount(QStringLiteral("ippacket.txt: ") + S(str::kNotARegularFile));
        willPlay({Frame(17)});
        prompts_.answers.push_back(PromptAnswer::Yes);
        toggle()->click();
        started.set_value();
        watchdog.join();
        EXPECT_TRUE(page_->capturing());
        EXPECT_EQ(logCount(S(str::kPacketRecordingStopped).arg(QString())), before + 1);
        EXPECT_EQ(logCount(QStringLiteral("ippacket.txt: ") + S(str::kNotARegularFile)), refusals + 1);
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
    const QList<QLineEdit *> boxes = ctl<CIPAddressCtrl>(id::packet::kSourceIpField)->findChildren<QLineEdit *>();
    ASSERT_EQ(boxes.size(), 4);
    const char *typed[] = {"127", "0", "0", "02"};
    for (int i = 0; i < 4; ++i)
        QTest::keyClicks(boxes[i], QString::fromLatin1(typed[i]));
    ASSERT_EQ(boxes[3]->text(), QStringLiteral("02"));
    ctl<QRadioButton>(id::packet::kSourceIp)->click();  // 源地址

    Ipv4Fields from2, from20;
    for (int i = 0; i < 4; ++i) {
        from2.src[i] = i == 0 ? 127 : i == 3 ? 2 : 0;
        from20.src[i] = i == 0 ? 127 : i == 3 ? 20 : 0;
    }
    capture({Concat(EthernetHeader({0x0800}), Ipv4Packet(from20)), Concat(EthernetHeader({0x0800}), Ipv4Packet(from2))},
            1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("127.0.0.2"));
}

}  // namespace
