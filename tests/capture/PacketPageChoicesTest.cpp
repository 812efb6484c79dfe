// The packet page beyond its rules: the capture files (.pcap) of listed packets, read back with
// libpcap and with tcpdump; the adapter list; the libpcap filter expression; the keys in the
// packet list; the list following its newest row. Packets are played from a small .pcap
// through the real capture thread.
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QWheelEvent>
#include <linux/capability.h>
#include <pcap/pcap.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PacketPageFixture.h"
#include "capture/PcapSave.h"
#include "res/ControlIds.h"
#include "support/ChildRun.h"

using namespace packet_page_testing;

namespace {

// A UDP packet whose length tells the rows apart.
Bytes Sized(uint8_t protocol, size_t total, int sourcePort = 1042)
{
    // Frame takes the source port before the total length, the other way round from this helper.
    return Frame(protocol, sourcePort, total);
}

// What a capture file held. `packets` and `times` run in parallel, one entry for each packet, and
// a link type of -1 means that the file could not be opened.
struct FileRead {
    int linkType = -1;
    std::vector<Bytes> packets;
    std::vector<timeval> times;
};

FileRead ReadWithLibpcap(const QString &path)
{
    FileRead out;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_open_offline(path.toStdString().c_str(), errbuf);
    EXPECT_NE(p, nullptr) << errbuf;
    if (!p)
        return out;
    out.linkType = pcap_datalink(p);
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    // pcap_next_ex returns 1 for each packet and another value at the end of the file or on an
    // error. The bound keeps a broken file from holding up the test.
    for (int i = 0; i < 5000 && pcap_next_ex(p, &header, &bytes) == 1; ++i) {
        // Both lengths are equal when the packet was written whole and not cut to a snap length.
        EXPECT_EQ(header->caplen, header->len);
        // The bytes are copied at once, as libpcap may reuse its buffer on the next read and gives
        // it up in pcap_close.
        out.packets.emplace_back(bytes, bytes + header->caplen);
        out.times.push_back(header->ts);
    }
    pcap_close(p);
    return out;
}

// tcpdump's own reading of the file: `-xx` prints every packet's bytes as hexadecimal lines
// under its summary line.
std::vector<Bytes> ReadWithTcpdump(const QString &path, QString *summaries)
{
    QProcess tcpdump;
    // -nn leaves addresses and ports as numbers, so no name lookup can slow the run or change the
    // summary lines.
    tcpdump.start(QStringLiteral("tcpdump"),
                  {QStringLiteral("-r"), path, QStringLiteral("-nn"), QStringLiteral("-xx")});
    EXPECT_TRUE(tcpdump.waitForFinished(10000));
    EXPECT_EQ(tcpdump.exitCode(), 0) << tcpdump.readAllStandardError().toStdString();
    std::vector<Bytes> packets;
    // A hex line is indented and starts with an offset such as 0x0010:, which tells it from a
    // summary line; the group captures what follows the colon.
    static const QRegularExpression hexLine(QStringLiteral("^\\s+0x[0-9a-f]{4}:\\s+(.*)$"));
    for (const QString &line : QString::fromLocal8Bit(tcpdump.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = hexLine.match(line);
        if (!m.hasMatch()) {
            if (!line.isEmpty()) {
                // A line that is not hex is a packet's summary and opens a new entry, which the
                // hex lines after it fill.
                packets.emplace_back();
                *summaries += line + QLatin1Char('\n');
            }
            continue;
        }
        // Hex before the first summary means the output is not in the expected form. The empty
        // result then fails the caller's comparison.
        if (packets.empty())
            return {};
        // tcpdump prints the bytes in groups such as "4500 001c". With the blanks removed, every
        // two digits are one byte, also in a last group of a single byte.
        const QString digits = m.captured(1).remove(QLatin1Char(' '));
        for (int i = 0; i + 1 < digits.size(); i += 2)
            packets.back().push_back(uint8_t(digits.mid(i, 2).toUInt(nullptr, 16)));
    }
    return packets;
}

// Tests ask this after their libpcap checks, because GTEST_SKIP returns from the test and those
// checks should run without tcpdump too.
bool HaveTcpdump()
{
    return !QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty();
}

class PacketPageChoices : public PacketPageTest {
protected:
    QComboBox *adapters() const { return ctl<QComboBox>(id::packet::kAdapter); }
    QLineEdit *expression() const { return ctl<QLineEdit>(id::packet::kCaptureFilter); }
    QAction *saveAction() const
    {
        for (QAction *a : list()->actions())
            if (a->text() == S(str::kSavePcapMenu))
                return a;
        return nullptr;
    }
    std::vector<Bytes> listedBytes() const
    {
        std::vector<Bytes> bytes;
        for (int row = 0; row < page_->store().rowCount(); ++row)
            bytes.emplace_back(page_->store().at(row).row.bytes.begin(), page_->store().at(row).row.bytes.end());
        return bytes;
    }
    Bytes shown() const
    {
        const auto &l = hex()->layout();
        return Bytes(l.data(), l.data() + l.length());
    }
    QScrollBar *rows() const { return list()->verticalScrollBar(); }
};

// Mixed traffic, of which the rule (UDP only) lists a part: the file holds exactly the listed
// packets, byte for byte and in order, for libpcap and for tcpdump alike.
TEST_F(PacketPageChoices, ACaptureRecordsItsListedPacketsInAPcapFile)
{
    page_->SetPcapFilePattern("cap-%Y%m%d-%H%M%S.pcap");
    // The rule is set before the capture starts, so it applies from the first packet on.
    ctl<QRadioButton>(id::packet::kUdp)->click();
    std::vector<Bytes> frames;
    // Every third packet is TCP, so 10 of the 30 are refused and 20 are UDP. The lengths run from
    // 28 to 57, and no two packets are alike, which makes a wrong order visible.
    for (int i = 0; i < 30; ++i)
        frames.push_back(Sized(i % 3 == 0 ? 6 : 17, 28 + size_t(i), 2000 + i));
    // The number is the total the list must reach, counted over all captures of the test, not just
    // this one.
    capture(frames, 20);

    const QStringList files = QDir(dir_.path()).entryList({QStringLiteral("cap-*.pcap")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cap-\\d{8}-\\d{6}\\.pcap$")).match(files[0]).hasMatch())
        << files[0].toStdString();
    const QString path = dir_.filePath(files[0]);
    EXPECT_EQ(logCount(S(str::kPcapFileRecording).arg(path)), 1);

    const FileRead read = ReadWithLibpcap(path);
    // The file holds bare IP packets, so its link type is raw IP; with any other type a reader
    // would look for a link header and misread the first bytes.
    EXPECT_EQ(read.linkType, DLT_RAW);
    ASSERT_EQ(read.packets.size(), 20u);
    EXPECT_EQ(read.packets, listedBytes());
    // The stamps agree to the microsecond, although the list's time text shows milliseconds only.
    for (size_t i = 0; i < read.times.size(); ++i) {
        const timeval stamp = page_->store().at(int(i)).row.stamp;
        EXPECT_EQ(read.times[i].tv_sec, stamp.tv_sec);
        EXPECT_EQ(read.times[i].tv_usec, stamp.tv_usec);
    }

    if (!HaveTcpdump())
        GTEST_SKIP() << "tcpdump is not installed (scripts/setup.sh installs it)";
    QString summaries;
    EXPECT_EQ(ReadWithTcpdump(path, &summaries), listedBytes());
    EXPECT_EQ(summaries.count(QStringLiteral(" UDP")), 20) << summaries.toStdString();

    // The next capture makes a file of its own (same second: the same name, replaced).
    page_->SetPcapFilePattern("");
    // With the pattern empty this capture lists its packet as the 21st but records none: there is
    // still one file, and it still has its 20 packets.
    capture({Sized(17, 40)}, 21);
    EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("cap-*.pcap")}, QDir::Files).size(), 1);
    EXPECT_EQ(ReadWithLibpcap(path).packets.size(), 20u);
}

TEST_F(PacketPageChoices, APcapFileThatCannotBeCreatedLeavesTheCaptureRunning)
{
    page_->SetPcapFilePattern("no-such-dir/cap.pcap");
    capture({Sized(17, 30), Sized(17, 31)}, 2);
    // A relative pattern is resolved against the test's directory, and the log names the full
    // path, once.
    EXPECT_EQ(logCount(S(str::kPcapFileFailed).arg(dir_.filePath(QStringLiteral("no-such-dir/cap.pcap")))), 1);
    EXPECT_EQ(list()->model()->rowCount(), 2);

    // A file that fills up stops being written; the list goes on and the log says why.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    page_->SetPcapFilePattern("/dev/full");
    // The device /dev/full can be opened, but writing to it fails for lack of space. 300 packets
    // of 1000 bytes are far more than an output buffer is likely to hold back. The 2 packets from
    // before make the total 302.
    capture(std::vector<Bytes>(300, Sized(17, 1000)), 302);
    const QString stopped = S(str::kPcapFileStopped).arg(QStringLiteral("/dev/full: "));
    // Waits up to 5 seconds and keeps the event loop running, without which a posted line would
    // not arrive.
    for (int i = 0; i < 500 && logCount(stopped) == 0; ++i)  // the thread's line is posted
        QTest::qWait(10);
    // One line for the whole capture, not one for each packet that could not be written.
    EXPECT_EQ(logCount(stopped), 1);
    EXPECT_EQ(list()->model()->rowCount(), 302);
}

// 保存为pcap文件… saves the store through the save dialog as 导出数据 exports a display.
TEST_F(PacketPageChoices, TheListsMenuSavesTheStoreAsAPcapFile)
{
    ASSERT_NE(saveAction(), nullptr);
    EXPECT_EQ(list()->contextMenuPolicy(), Qt::ActionsContextMenu);

    // With an empty store the user gets a message and no save dialog, which the empty list of file
    // filters shows.
    saveAction()->trigger();  // nothing listed yet
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kExportEmpty)});
    EXPECT_TRUE(prompts_.fileFilters.isEmpty());

    std::vector<Bytes> frames;
    for (int i = 0; i < 12; ++i)
        frames.push_back(Sized(i % 2 ? 17 : 1, 30 + size_t(i)));
    capture(frames, 12);
    prompts_.clear();

    const QString base = dir_.filePath(QStringLiteral("saved"));
    // One answer for each trigger below, in this order: a name without the extension, one that has
    // it, a cancelled dialog, and a directory that does not exist.
    prompts_.fileNames = {base, base + QStringLiteral("2.pcap"), std::nullopt, dir_.filePath(QStringLiteral("gone/x"))};
    saveAction()->trigger();
    saveAction()->trigger();
    saveAction()->trigger();  // cancelled
    saveAction()->trigger();
    // Four filters mean that the dialog opened all four times, but only three boxes follow, as
    // cancelling says nothing.
    EXPECT_EQ(prompts_.fileFilters, QStringList(4, S(str::kPcapFilter)));
    ASSERT_EQ(prompts_.shown.size(), 3u);
    EXPECT_EQ(prompts_.shown[0].text, S(str::kExportDone));
    EXPECT_EQ(prompts_.shown[1].text, S(str::kExportDone));
    // Only the start of the text is compared, because the system's own reason for the failure
    // comes after it.
    EXPECT_TRUE(prompts_.shown[2].text.startsWith(
        S(str::kWriteFileFailed).arg(dir_.filePath(QStringLiteral("gone/x.pcap")), QString())))
        << prompts_.shown[2].text.toStdString();
    EXPECT_EQ(QDir::currentPath(), dir_.path());

    EXPECT_EQ(ReadWithLibpcap(base + QStringLiteral(".pcap")).packets, listedBytes());
    EXPECT_EQ(ReadWithLibpcap(base + QStringLiteral("2.pcap")).packets, listedBytes());
    // The extension is added only when it is missing: "saved" becomes "saved.pcap", while
    // "saved2.pcap" stays as it is.
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("2.pcap.pcap")));
    if (!HaveTcpdump())
        GTEST_SKIP() << "tcpdump is not installed (scripts/setup.sh installs it)";
    QString summaries;
    EXPECT_EQ(ReadWithTcpdump(base + QStringLiteral(".pcap"), &summaries), listedBytes());
    EXPECT_EQ(summaries.count(QStringLiteral("ICMP")), 6) << summaries.toStdString();
}

TEST_F(PacketPageChoices, TheAdapterListOffersLibpcapsAdaptersAndIsGreyedWhileCapturing)
{
    EXPECT_GE(adapters()->findText(QStringLiteral("lo")), 0);
    EXPECT_GE(adapters()->findText(QStringLiteral("any")), 0);
    EXPECT_EQ(adapters()->accessibleName(), S(str::kCaptureAdapter));
    EXPECT_EQ(expression()->accessibleName(), S(str::kCaptureFilter));
    // The host name's adapter is chosen unless one is named; a named one missing is added.
    const std::string hostAdapter = HostNameCaptureDevice();
    EXPECT_EQ(adapters()->currentText().toStdString(), hostAdapter);
    page_->SetCaptureInterface("lo");
    EXPECT_EQ(adapters()->currentText(), QStringLiteral("lo"));
    page_->SetCaptureInterface("nv-missing");
    EXPECT_EQ(adapters()->currentText(), QStringLiteral("nv-missing"));
    // Opening the list reads libpcap's again; the choice stays, also one that is not there.
    const int listed = int(ListCaptureAdapters(nullptr).size());
    // Opening the list is what makes it read the adapters again, so it is opened and closed at
    // once; F4 below does the same from the keyboard.
    QTest::mouseClick(adapters(), Qt::LeftButton);
    adapters()->hidePopup();
    // The extra entry is the named adapter that libpcap does not know. It survives the new reading
    // because it is the chosen one.
    EXPECT_EQ(adapters()->count(), listed + 1);
    EXPECT_EQ(adapters()->currentText(), QStringLiteral("nv-missing"));
    page_->SetCaptureInterface("lo");
    QTest::keyClick(adapters(), Qt::Key_F4);
    adapters()->hidePopup();
    // Once "lo" is chosen, the next reading leaves the missing adapter out and the count is
    // libpcap's own again.
    EXPECT_EQ(adapters()->count(), listed);
    EXPECT_EQ(adapters()->currentText(), QStringLiteral("lo"));

    adapters()->setCurrentIndex(adapters()->findText(QStringLiteral("any")));
    namesAdapter_ = true;
    willPlay({Sized(17, 30)});
    // Starting a capture asks whether to record the packets, so the answer has to be queued before
    // the click.
    prompts_.answers.push_back(PromptAnswer::No);
    toggle()->click();
    ASSERT_TRUE(page_->capturing());
    EXPECT_EQ(page_->captureInterface(), "any");
    // The adapter and the expression are taken when a capture starts; greying them keeps what is
    // shown in step with what is running.
    EXPECT_FALSE(adapters()->isEnabled());
    EXPECT_FALSE(expression()->isEnabled());
    EXPECT_TRUE(waitForTotal(1));
    toggle()->click();
    EXPECT_TRUE(adapters()->isEnabled());
    EXPECT_TRUE(expression()->isEnabled());
    EXPECT_TRUE(
        log_->GetText(0).endsWith(S(str::kCaptureStartedOn).arg(QStringLiteral("any")) + QStringLiteral("\r\n")))
        << log_->GetText(0).toStdString();
}

TEST_F(PacketPageChoices, AFilterExpressionActsBeforeTheRules)
{
    expression()->setText(QStringLiteral("icmp"));
    const std::vector<Bytes> mixed = {Sized(6, 30), Sized(1, 31), Sized(17, 32), Sized(1, 33), Sized(2, 34)};
    // Two of the five packets are ICMP, so the wait is for 2.
    capture(mixed, 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(cell(row, 5), QStringLiteral("ICMP"));
    EXPECT_EQ(expression()->text(), QStringLiteral("icmp"));  // kept for the next capture

    // The engine's count of frames shows where the others went: had the rules refused them, it
    // would be 5.
    EXPECT_EQ(page_->engine().LastStats().frames, 2u);  // the others never reached the rules

    ctl<QRadioButton>(id::packet::kTcp)->click();  // TCP only, after the expression: nothing
    willPlay(mixed);
    prompts_.answers.push_back(PromptAnswer::No);
    toggle()->click();
    ASSERT_TRUE(page_->capturing());
    // The TCP rule refuses both ICMP packets, so the list's total can't be waited for. The frame
    // count is polled instead, for up to 10 seconds.
    for (int i = 0; i < 1000 && page_->engine().LastStats().frames < 2; ++i)
        QTest::qWait(10);
    toggle()->click();
    EXPECT_EQ(page_->engine().LastStats().frames, 2u);
    // The 2 are those of the first capture; nothing was added, as a packet must pass both the
    // expression and the rule.
    EXPECT_EQ(page_->store().counters().total, 2);
    ctl<QRadioButton>(id::packet::kAllProtocols)->click();
    expression()->setText(QString());  // empty: no filter
    // 2 packets from before plus all 5 of these make 7, which shows that an empty expression holds
    // nothing back.
    capture(mixed, 7);
}

TEST_F(PacketPageChoices, AWrongExpressionGivesOneBoxAndStartsNothing)
{
    // The expression ends in an operator with nothing after it, so libpcap can't compile it.
    expression()->setText(QStringLiteral("icmp and"));
    willPlay({Sized(1, 30)});
    // Taken before the click, to show that a refused start leaves no line in the log.
    const int logLines = log_->GetCount();
    toggle()->click();
    EXPECT_FALSE(page_->capturing());
    EXPECT_FALSE(page_->refusesClose());
    ASSERT_EQ(prompts_.shown.size(), 1u);  // not even the recording question
    EXPECT_EQ(prompts_.shown[0].caption, S(str::kPacketCaption));
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Exclamation);
    EXPECT_TRUE(prompts_.shown[0].text.startsWith(S(str::kCaptureFilterFailed).arg(QString())));
    EXPECT_TRUE(prompts_.shown[0].text.contains(QStringLiteral("syntax error")))
        << prompts_.shown[0].text.toStdString();
    EXPECT_EQ(log_->GetCount(), logLines);
    // The click itself checks the button, so the page has to put it back along with its text when
    // the start fails.
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_EQ(toggle()->text(), S(str::kCaptureListen));
    EXPECT_TRUE(expression()->isEnabled());

    expression()->setText(QStringLiteral("icmp"));
    // Clears the error box, so that the list below holds the recording question alone and shows
    // that the corrected expression raises no message.
    prompts_.clear();
    capture({Sized(1, 30), Sized(17, 31)}, 1);
    EXPECT_EQ(prompts_.texts(), QStringList{S(str::kAskRecordPackets)});
}

// The keys move the selection and show its packet exactly as a click on that row does.
TEST_F(PacketPageChoices, KeysShowTheSelectedPacketAsAClickDoes)
{
    std::vector<Bytes> frames;
    // Row n has 28 + n bytes, so the length shown is enough to tell which packet is on display.
    for (int i = 0; i < 120; ++i)
        frames.push_back(Sized(17, 28 + size_t(i)));
    capture(frames, 120);
    list()->setFocus();
    struct Step {
        Qt::Key key;
        int row;  // -1: only "further down than before"
    };
    // Nothing is selected at first, so the first Down goes to row 0. How far the page keys go
    // depends on the height of the list, so for those the row must just differ from the one
    // before.
    const Step steps[] = {{Qt::Key_Down, 0},  {Qt::Key_Down, 1},    {Qt::Key_Up, 0},  {Qt::Key_PageDown, -1},
                          {Qt::Key_End, 119}, {Qt::Key_PageUp, -1}, {Qt::Key_Home, 0}};
    int before = -1;
    for (const Step &step : steps) {
        QTest::keyClick(list(), step.key);
        const int row = page_->selectedRow();
        if (step.row >= 0)
            EXPECT_EQ(row, step.row) << step.key;
        else
            EXPECT_NE(row, before) << step.key;
        ASSERT_GE(row, 0);
        EXPECT_EQ(list()->selectionModel()->selectedRows().front().row(), row);
        EXPECT_EQ(shownLength(), 28 + row) << step.key;
        const Bytes byKey = shown();
        // Clicking the row the key has just reached must leave the same bytes on display; it also
        // leaves that row current, so the next key starts from there.
        clickRow(row);
        EXPECT_EQ(shown(), byKey);
        before = row;
    }
    ctl<QRadioButton>(id::packet::kHeader)->click();  // 包头信息 applies to the next key as to a click
    // Home left the selection on row 0, so Down goes to row 1. Its packet has 29 bytes, of which
    // only the 20 of the header are shown.
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(page_->selectedRow(), 1);
    EXPECT_EQ(shownLength(), 20);
}

// A flood scrolls the chosen row away; it stays chosen and shown.
TEST_F(PacketPageChoices, ASelectionScrolledAwayStaysSelected)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 10; ++i)
        frames.push_back(Sized(17, 28 + size_t(i)));
    capture(frames, 10);
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Down);
    ASSERT_EQ(page_->selectedRow(), 1);
    // A selection further up could have stopped the list from following; from the last row it
    // scrolls on with new packets, which is what takes row 9 out of sight.
    QTest::keyClick(list(), Qt::Key_End);  // the bottom: the list follows again
    ASSERT_EQ(page_->selectedRow(), 9);
    // 410 rows stay below the 1000 at which the list is reset, so row 9 is still the same packet
    // afterwards. Its 37 bytes (28 + 9) tell it from the new ones, which have 60.
    capture(std::vector<Bytes>(400, Sized(6, 60)), 410);
    EXPECT_TRUE(page_->following());
    EXPECT_EQ(page_->selectedRow(), 9);
    EXPECT_EQ(list()->selectionModel()->selectedRows().front().row(), 9);
    EXPECT_EQ(shownLength(), 37);
    // The row really is out of view; otherwise the checks above would prove nothing about
    // scrolling.
    EXPECT_FALSE(list()->viewport()->rect().intersects(list()->visualRect(list()->model()->index(9, 0))));
}

TEST_F(PacketPageChoices, TheListFollowsItsNewestRowUntilScrolledUp)
{
    // 300 rows are more than the list can show, so the scroll bar has a range and its maximum is
    // the newest row.
    capture(std::vector<Bytes>(300, Sized(17, 30)), 300);
    ASSERT_GT(rows()->maximum(), 0);
    EXPECT_EQ(rows()->value(), rows()->maximum());
    EXPECT_TRUE(page_->following());

    rows()->setValue(5);  // the user scrolls up
    EXPECT_FALSE(page_->following());
    capture(std::vector<Bytes>(100, Sized(17, 30)), 400);
    // 100 more rows arrive and the position stays at 5, so what the user is reading does not move
    // away.
    EXPECT_EQ(rows()->value(), 5);

    rows()->setValue(rows()->maximum());  // and back to the bottom
    EXPECT_TRUE(page_->following());
    // Remembered so that the test can tell a list that moved on with its new rows from one that
    // stayed at the old bottom.
    const int oldMaximum = rows()->maximum();
    capture(std::vector<Bytes>(100, Sized(17, 30)), 500);
    EXPECT_GT(rows()->maximum(), oldMaximum);
    EXPECT_EQ(rows()->value(), rows()->maximum());
}

// Rows arriving while the user wheels back down: reaching the last row resumes following,
// however the rows and the wheel interleave.
TEST_F(PacketPageChoices, WheelingToTheLastRowResumesFollowing)
{
    capture(std::vector<Bytes>(300, Sized(17, 30)), 300);
    rows()->setValue(rows()->maximum() - 30);  // the user scrolls up a little
    ASSERT_FALSE(page_->following());
    int total = 300;
    for (int i = 0; i < 100 && rows()->value() < rows()->maximum(); ++i) {
        total += 2;
        capture(std::vector<Bytes>(2, Sized(17, 30)), total);
        QWheelEvent wheel(QPointF(5, 5), list()->viewport()->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list()->viewport(), &wheel);
    }
    ASSERT_EQ(rows()->value(), rows()->maximum());
    capture(std::vector<Bytes>(50, Sized(17, 30)), total + 50);
    EXPECT_TRUE(page_->following());
    EXPECT_EQ(rows()->value(), rows()->maximum());
}

// The boxes of the address rules are named to a screen reader by their rule and place.
TEST_F(PacketPageChoices, AddressBoxesAreNamedByTheirRule)
{
    for (auto [id, rule] : {std::pair{id::packet::kSourceIpField, str::kSourceAddressRule},
                            std::pair{id::packet::kDestinationIpField, str::kDestinationAddressRule}}) {
        const QList<QLineEdit *> parts = ctl<QWidget>(id)->findChildren<QLineEdit *>();
        ASSERT_EQ(parts.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(parts[i]);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->text(QAccessible::Name), S(rule) + QStringLiteral(" 第%1段").arg(i + 1));
        }
    }
}

// Without any capture permission the adapters are still listed: a child without capabilities
// lists them.
TEST(PacketPageAdapters, ListedInAChildWithoutCapabilities)
{
    if (qgetenv("NORVALE_ADAPTER_CHILD") != "1")
        GTEST_SKIP() << "runs in the child of ListedWithoutCapabilities";
    ASSERT_TRUE(DropCapabilities(true));
    ASSERT_FALSE(HaveRawCapture());
    const std::vector<std::string> names = ListCaptureAdapters(nullptr);
    EXPECT_NE(std::find(names.begin(), names.end(), "lo"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "any"), names.end());
    // libpcap's sources that carry no IPv4 frames are not offered.
    for (const char *other : {"nflog", "nfqueue", "dbus-system", "dbus-session", "bluetooth-monitor", "usbmon0"})
        EXPECT_EQ(std::find(names.begin(), names.end(), other), names.end()) << other;
}

TEST(PacketPageAdapters, ListedWithoutCapabilities)
{
    // Runs the test above in a child process with the variable set; an exit code of 0 means that
    // it passed there.
    EXPECT_EQ(testing_support::RunTestInChild("NORVALE_ADAPTER_CHILD",
                                              "PacketPageAdapters.ListedInAChildWithoutCapabilities"),
              0);
}

}  // namespace
