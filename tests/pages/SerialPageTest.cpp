// The serial page driven as a user drives it, against a pty pair of the test's own: the slave is
// the device typed into the page, the master the device's side of the line.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "codec/TextCodec.h"
#include "pages/CDlg_Serial.h"
#include "traffic/PageMessages.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "support/Loopback.h"
#include "support/PageFixture.h"
#include "support/PtyPair.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"

using namespace testing_support;
namespace ids = id::serial;

namespace {

QString gSettingsPath, gDevRoot;

// The page with a settings file and a device tree of the test's own.
class SerialPage : public CDlg_Serial {
public:
    SerialPage() : CDlg_Serial(nullptr, gSettingsPath.toStdString(), gDevRoot.toStdString()) {}
};

// What the far end reads within the bound.
std::string readFar(int fd, size_t count)
{
    std::string got;
    waitFor(
        [&] {
            char buffer[4096];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    got.append(buffer, size_t(n));
            }
            return got.size() >= count;
        },
        10000);
    return got;
}

class SerialPageTest : public PageTest<SerialPage> {
protected:
    void beforePage() override
    {
        SetCurrentTimeText("27-01-04 23:59:58");
        gSettingsPath = dir_.filePath(QStringLiteral("config/norvale/serial.conf"));
        gDevRoot = dir_.filePath(QStringLiteral("dev"));
        QDir().mkpath(gDevRoot);
    }
    SerialPage &page() { return *page_; }
    QComboBox *combo(int id) { return ctl<QComboBox>(id); }

    // The pty's slave typed in as the device, the settings chosen, 打  开 pressed; the recording
    // question answered `record`.
    void openPty(bool record = false, const QString &baud = QStringLiteral("115200"))
    {
        ASSERT_TRUE(pty.ok());
        combo(ids::kDevice)->setEditText(QString::fromStdString(pty.slavePath()));
        combo(ids::kBaud)->setEditText(baud);
        prompts_.answers.push_back(record ? PromptAnswer::Yes : PromptAnswer::No);
        click(ids::kOpen);
    }
    // The newest display line's bytes.
    QByteArray newestLine() const { return page_->display()->lines()->lineBytes(0); }
    int boxCount(const QString &part) const
    {
        int n = 0;
        for (const auto &shown : prompts_.shown)
            n += shown.text.contains(part) ? 1 : 0;
        return n;
    }

    PtyPair pty;
};

TEST_F(SerialPageTest, OpensWithTheChosenSettingsAndGreysThem)
{
    combo(ids::kStopBits)->setCurrentIndex(1);
    combo(ids::kFlow)->setCurrentIndex(1);
    openPty(false, QStringLiteral("250000"));
    ASSERT_TRUE(page().isOpen()) << (prompts_.shown.empty() ? "" : prompts_.shown.back().text.toStdString());
    LineState line;
    ASSERT_TRUE(pty.lineState(line));
    EXPECT_EQ(line.ospeed, 250000u);
    EXPECT_TRUE(line.cflag & 0100) << "CSTOPB";
    EXPECT_TRUE(line.cflag & 020000000000) << "CRTSCTS";
    EXPECT_EQ(logCount(S(str::kSerialOpened).arg(QString::fromStdString(pty.slavePath()), "250000 8N2 RTS/CTS")), 1);
    for (int id : {ids::kDevice, ids::kBaud, ids::kDataBits, ids::kParity, ids::kStopBits, ids::kFlow, ids::kOpen})
        EXPECT_FALSE(ctl<QWidget>(id)->isEnabled()) << id;
    EXPECT_TRUE(ctl<QWidget>(ids::kClose)->isEnabled());
    click(ids::kClose);
    EXPECT_FALSE(page().isOpen());
    EXPECT_TRUE(ctl<QWidget>(ids::kOpen)->isEnabled());
    EXPECT_EQ(logCount(S(str::kSerialClosed).arg(QString::fromStdString(pty.slavePath()))), 1);
}

// Rows as text and as hex go to the device byte for byte; what the device sends is one line per
// read, counted.
TEST_F(SerialPageTest, BytesBothWaysWithCounters)
{
    openPty();
    ASSERT_TRUE(page().isOpen());
    setText(ids::kRowEdit1, QStringLiteral("AT+GMR"));
    click(ids::kRowSend1);
    EXPECT_EQ(readFar(pty.master(), 6), "AT+GMR");
    ctl<QCheckBox>(ids::kHexSend)->setChecked(true);
    setText(ids::kRowEdit2, QStringLiteral("00 FF 0D 0A"));
    click(ids::kRowSend2);
    EXPECT_EQ(readFar(pty.master(), 4), std::string("\x00\xff\r\n", 4));

    const std::string fromDevice("OK\r\n\x00\xfe", 6);
    ASSERT_EQ(::write(pty.master(), fromDevice.data(), fromDevice.size()), 6);
    ASSERT_TRUE(waitFor([&] { return page().RxCount() == 6; }, 10000));
    EXPECT_TRUE(newestLine().contains(QByteArray(fromDevice.data(), 6)));
    EXPECT_EQ(page().TxCount(), 10);
}

// With 显示发送 on, what went to the device is a line of its own, before the answer it brought.
TEST_F(SerialPageTest, SentBytesAreShownBeforeTheirAnswer)
{
    openPty();
    ASSERT_TRUE(page().isOpen());
    page().setDisplayOptions({true, false, false, TimeFormat::Absolute});
    setText(ids::kRowEdit1, QStringLiteral("AT"));
    click(ids::kRowSend1);
    EXPECT_EQ(readFar(pty.master(), 2), "AT");
    ASSERT_EQ(::write(pty.master(), "OK", 2), 2);
    ASSERT_TRUE(waitFor([&] { return page().RxCount() == 2; }, 10000));
    const LineListModel *lines = page().display()->lines();
    ASSERT_EQ(lines->count(), 2);
    EXPECT_EQ(lines->line(1).direction, LineDirection::Sent);
    EXPECT_EQ(std::string(lines->line(1).payload), "AT");
    EXPECT_EQ(lines->line(0).direction, LineDirection::Received);
    EXPECT_EQ(lines->line(0).text, lines->line(1).text);  // the device's name on both
    EXPECT_LE(lines->line(1).micros, lines->line(0).micros);
}

// 透明回复 sends back what came; 数据回复 with an empty row 1 sends the page's fixed reply in GBK.
TEST_F(SerialPageTest, AutomaticReplies)
{
    openPty();
    ASSERT_TRUE(page().isOpen());
    click(ids::kAutoReply);
    EXPECT_FALSE(ctl<QWidget>(ids::kHexSend)->isEnabled());
    ctl<QRadioButton>(ids::kEchoReply)->setChecked(true);
    ASSERT_EQ(::write(pty.master(), "\x01ping\xff", 6), 6);
    EXPECT_EQ(readFar(pty.master(), 6), "\x01ping\xff");
    ctl<QRadioButton>(ids::kDataReply)->setChecked(true);
    ASSERT_EQ(::write(pty.master(), "?", 1), 1);
    const std::string fixed = TextCodec("GBK").encode(str::kSerialFixedReply);
    EXPECT_EQ(readFar(pty.master(), fixed.size()), fixed);
}

// The device goes away while open: one box, one log line, the port closed, nothing more after.
TEST_F(SerialPageTest, DeviceGoneClosesWithOneBoxAndOneLine)
{
    openPty();
    ASSERT_TRUE(page().isOpen());
    ctl<QCheckBox>(ids::kTimedSend)->setChecked(false);
    setText(ids::kRowEdit1, QStringLiteral("x"));
    pty.closeMaster();
    const QString gone = S(str::kSerialGone).arg(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return !page().isOpen(); }, 10000));
    pump(300);
    EXPECT_EQ(boxCount(gone), 1);
    EXPECT_EQ(logCount(gone), 1);
    EXPECT_TRUE(ctl<QWidget>(ids::kOpen)->isEnabled());
    // A send now says the port is not open, and nothing crashes.
    click(ids::kRowSend1);
    ASSERT_FALSE(prompts_.shown.empty());
    EXPECT_EQ(prompts_.shown.back().text, S(str::kSerialNotOpen));
}

struct OpenRefusal {
    const char *name;
    const char *device;
    const char *baud;
    const char *inBox;
};

void PrintTo(const OpenRefusal &c, std::ostream *os)
{
    *os << c.name;
}

class SerialPageRefusal : public SerialPageTest, public ::testing::WithParamInterface<OpenRefusal> {};

// Each refusal is one box, and a refused open of a device also a log line with the same text.
TEST_P(SerialPageRefusal, SaysWhyAndStaysClosed)
{
    const OpenRefusal &c = GetParam();
    combo(ids::kDevice)->setEditText(QString::fromUtf8(c.device));
    combo(ids::kBaud)->setEditText(QString::fromUtf8(c.baud));
    click(ids::kOpen);
    EXPECT_FALSE(page().isOpen());
    ASSERT_EQ(prompts_.shown.size(), 1u);
    const QString box = prompts_.shown[0].text;
    EXPECT_TRUE(box.contains(S(c.inBox))) << box.toStdString();
    if (std::string_view(c.inBox) != str::kParamsIncomplete && std::string_view(c.baud) != "0") {
        EXPECT_EQ(logCount(box), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialPageRefusal,
                         ::testing::Values(OpenRefusal{"NotATerminal", "/dev/null", "9600", "不是串口设备"},
                                           OpenRefusal{"Missing", "/dev/ttyUSB-nv34-none", "9600", "不存在"},
                                           OpenRefusal{"NoDevice", "", "9600", str::kParamsIncomplete},
                                           OpenRefusal{"BadRate", "/dev/null", "0", "波特率无效"}),
                         [](const auto &info) { return std::string(info.param.name); });

// 是 to the question: logserial.txt gets the time, the header with the device and its settings,
// then each line both ways in logclient.txt's form.
TEST_F(SerialPageTest, RecordingHoldsTheSessionBytes)
{
    combo(ids::kParity)->setCurrentIndex(2);
    openPty(true, QStringLiteral("9600"));
    ASSERT_TRUE(page().recordingOn());
    setText(ids::kRowEdit1, QStringLiteral("hi"));
    click(ids::kRowSend1);
    EXPECT_EQ(readFar(pty.master(), 2), "hi");
    ASSERT_EQ(::write(pty.master(), "ok\xff", 3), 3);
    ASSERT_TRUE(waitFor([&] { return page().RxCount() == 3; }, 10000));
    const QByteArray shown = newestLine();
    click(ids::kClose);

    QFile file(dir_.filePath(QStringLiteral("logserial.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = QByteArray("27-01-04 23:59:58\r\n*---SERIAL ") +
                                QByteArray::fromStdString(pty.slavePath()) + " 9600 8E1---*\r\nPC->SERIAL  hi\r\n" +
                                "SERIAL->PC  " + shown;
    EXPECT_EQ(file.readAll(), expected);
    EXPECT_TRUE(shown.contains("ok\xff"));
}

// What was chosen for a device comes back when that device is chosen again, in a later session.
TEST_F(SerialPageTest, SettingsAreRememberedPerDevice)
{
    combo(ids::kDataBits)->setCurrentIndex(2);  // 7
    combo(ids::kParity)->setCurrentIndex(3);    // mark
    combo(ids::kStopBits)->setCurrentIndex(1);  // 2
    combo(ids::kFlow)->setCurrentIndex(2);      // XON/XOFF
    ctl<QCheckBox>(ids::kRts)->setChecked(false);
    openPty(false, QStringLiteral("57600"));
    ASSERT_TRUE(page().isOpen());
    click(ids::kClose);
    const QString device = QString::fromStdString(pty.slavePath());

    page_ = std::make_unique<SerialPage>();
    page_->Create(nullptr);
    EXPECT_EQ(combo(ids::kDevice)->currentText(), device) << "the last device comes back";
    EXPECT_EQ(combo(ids::kBaud)->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(combo(ids::kDataBits)->currentText(), QStringLiteral("7"));
    EXPECT_EQ(combo(ids::kParity)->currentIndex(), 3);
    EXPECT_EQ(combo(ids::kStopBits)->currentText(), QStringLiteral("2"));
    EXPECT_EQ(combo(ids::kFlow)->currentIndex(), 2);
    EXPECT_FALSE(ctl<QCheckBox>(ids::kRts)->isChecked());
    EXPECT_TRUE(ctl<QCheckBox>(ids::kDtr)->isChecked());
    // Another device has settings of its own (none yet: the ones shown stay).
    combo(ids::kDevice)->setEditText(QStringLiteral("/dev/ttyUSB-nv34-other"));
    EXPECT_EQ(combo(ids::kBaud)->currentText(), QStringLiteral("57600"));
    combo(ids::kDevice)->setEditText(device);
    EXPECT_EQ(combo(ids::kParity)->currentIndex(), 3);
}

// A device plugged in while the page is up is in the list without a restart; one pulled leaves it.
TEST_F(SerialPageTest, HotplugUpdatesTheList)
{
    auto listed = [&](const QString &name) {
        return combo(ids::kDevice)->findText(gDevRoot + QLatin1Char('/') + name, Qt::MatchStartsWith) >= 0;
    };
    combo(ids::kDevice)->setEditText(QStringLiteral("typed"));
    std::ofstream(gDevRoot.toStdString() + "/ttyACM7").put('\0');
    EXPECT_TRUE(waitFor([&] { return listed(QStringLiteral("ttyACM7")); }, 10000));
    EXPECT_EQ(combo(ids::kDevice)->currentText(), QStringLiteral("typed")) << "what was typed stays";
    ::unlink((gDevRoot.toStdString() + "/ttyACM7").c_str());
    EXPECT_TRUE(waitFor([&] { return !listed(QStringLiteral("ttyACM7")); }, 10000));
    // Dropping the list down reads it again, whatever the watch saw.
    std::ofstream(gDevRoot.toStdString() + "/ttyUSB3").put('\0');
    static_cast<SerialDeviceCombo *>(combo(ids::kDevice))->showPopup();
    EXPECT_TRUE(listed(QStringLiteral("ttyUSB3")));
    combo(ids::kDevice)->hidePopup();
}

// 发送Break holds the line for its time without blocking, then logs it; DTR on a pty, which has
// no modem lines, is one box and one log line with the reason.
TEST_F(SerialPageTest, BreakAndModemLines)
{
    EXPECT_FALSE(ctl<QWidget>(ids::kBreak)->isEnabled()) << "no line to break while closed";
    openPty();
    ASSERT_TRUE(page().isOpen());
    QSignalSpy finished(&page(), &CDlg_Serial::breakFinished);
    click(ids::kBreak);
    EXPECT_TRUE(page().breakRunning());
    EXPECT_FALSE(ctl<QWidget>(ids::kBreak)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(ctl<QWidget>(ids::kBreak)->isEnabled());
    EXPECT_EQ(logCount(S(str::kSerialBreakSent).arg(QString::fromStdString(pty.slavePath())).arg(250)), 1);

    const size_t before = prompts_.shown.size();
    click(ids::kDtr);
    ASSERT_EQ(prompts_.shown.size(), before + 1);
    EXPECT_TRUE(prompts_.shown.back().text.contains(QStringLiteral("DTR")));
    EXPECT_EQ(logCount(prompts_.shown.back().text), 1);
    // The port goes on.
    ASSERT_EQ(::write(pty.master(), "z", 1), 1);
    EXPECT_TRUE(waitFor([&] { return page().RxCount() == 1; }, 10000));
}

// With framing on, the line is one stream: messages split across reads join, several in one read
// part, each is a line (and a line of the recording), and 透明回复 answers each message whole.
TEST_F(SerialPageTest, FramedMessagesAreLinesAndAnsweredWhole)
{
    MessageSettings settings;
    settings.frame.mode = FrameMode::Delimiter;
    settings.frame.delimiter = "\r\n";
    page().messages().setSettings(settings);
    openPty(true);
    ASSERT_TRUE(page().isOpen());
    click(ids::kAutoReply);
    ctl<QRadioButton>(ids::kEchoReply)->setChecked(true);
    ASSERT_EQ(::write(pty.master(), "+CSQ: 2", 7), 7);
    ASSERT_TRUE(waitFor([&] { return page().RxCount() == 7; }, 10000));
    pump(100);
    EXPECT_EQ(page().display()->GetCount(), 0) << "half a message is not a line yet";
    ASSERT_EQ(::write(pty.master(), "1\r\nOK\r\n", 7), 7);
    EXPECT_EQ(readFar(pty.master(), 14), "+CSQ: 21\r\nOK\r\n");
    ASSERT_TRUE(waitFor([&] { return page().display()->GetCount() == 2; }, 10000));
    EXPECT_TRUE(page().display()->lines()->lineBytes(1).contains("+CSQ: 21"));
    EXPECT_TRUE(page().display()->lines()->lineBytes(0).contains("OK"));
    click(ids::kClose);
    QFile file(dir_.filePath(QStringLiteral("logserial.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray recorded = file.readAll();
    EXPECT_EQ(recorded.count("SERIAL->PC  "), 2) << recorded.toStdString();
    EXPECT_EQ(recorded.count("PC->SERIAL  "), 2) << recorded.toStdString();
}

// A flood of random bytes through the page with 透明回复 on: every byte shown and counted, and
// every byte back at the device in order, the reading on its thread and the window answering.
TEST_F(SerialPageTest, EchoedFloodArrivesWholeBothWays)
{
    openPty(false, QStringLiteral("921600"));
    ASSERT_TRUE(page().isOpen());
    click(ids::kAutoReply);
    ctl<QRadioButton>(ids::kEchoReply)->setChecked(true);
    constexpr size_t kTotal = 2u << 20;
    std::string sent(kTotal, '\0');
    uint32_t state = 34;
    for (char &c : sent)
        c = char((state = state * 1103515245u + 12345u) >> 24);
    std::string back;
    std::thread far([&] {
        size_t at = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (back.size() < kTotal && std::chrono::steady_clock::now() < end) {
            pollfd p{pty.master(), short(POLLIN | (at < kTotal ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if ((p.revents & POLLOUT) && at < kTotal) {
                const ssize_t n = ::write(pty.master(), sent.data() + at, std::min<size_t>(4096, kTotal - at));
                if (n > 0)
                    at += size_t(n);
            }
            if (p.revents & POLLIN) {
                char buffer[65536];
                const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
                if (n > 0)
                    back.append(buffer, size_t(n));
            }
        }
    });
    const bool allShown = waitFor([&] { return page().RxCount() == int64_t(kTotal); }, 30000);
    const bool allBack = waitFor([&] { return page().TxCount() == int64_t(kTotal); }, 30000);
    far.join();
    EXPECT_TRUE(allShown) << page().RxCount();
    EXPECT_TRUE(allBack) << page().TxCount();
    EXPECT_TRUE(back == sent) << "back " << back.size() << " of " << kTotal;
}

}  // namespace
