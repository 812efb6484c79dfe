// The TCP server page's send rows, timed send, data commands, export, copy and counters, and the
// boxes they raise, driven as a user drives them against real clients on 127.0.0.1.
#include "net/SystemError.h"
#include "pages/TcpServerPageFixture.h"
#include "res/ControlIds.h"

#include <QTest>
#include <cerrno>
#include <cstring>
#include <ostream>

using namespace testing_support;

namespace {

// Drives the TCP server page through its control ids and checks the result at both ends: the bytes
// reaching real loopback sockets, and the page's own counters, display and boxes. Tests that send
// first call listen() and connectClient(), then choose a target by selecting a list row or
// checking the group box, and press a button last. Results come through the event loop, so they
// are polled with waitFor or readAtLeast, while pump() gives unwanted bytes time to turn up before
// their absence is checked. prompts_ gathers messages across a test and is cleared between stages
// that compare the whole list.
TEST_F(TcpServerPageTest, SendRowGoesToTheSelectedClientOrToAll)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    setText(id::tcp::kRowEdit1, QStringLiteral("hi"));
    click(id::tcp::kRowSend1);  // nothing selected: nothing sent, nothing said
    pump(30);
    std::string gotA, gotB;
    readAvailable(a, gotA);
    EXPECT_TRUE(gotA.empty());
    EXPECT_TRUE(prompts_.shown.empty());

    // List rows follow the order of connection, so row 1 is b. The count of 2 below also shows
    // that the earlier click without a selection added nothing.
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(1);
    click(id::tcp::kRowSend1);
    ASSERT_TRUE(readAtLeast(b, gotB, 2));
    EXPECT_EQ(gotB, "hi");
    EXPECT_EQ(page_->TxCount(), 2);

    ctl<QCheckBox>(id::tcp::kGroupSend)->setChecked(true);
    // Hex text may mix upper and lower case and hold spaces: "4F 2a" becomes the two bytes 4F 2A.
    setText(id::tcp::kRowEdit2, QStringLiteral("4F 2a"));
    ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(true);
    click(id::tcp::kRowSend2);
    // gotB still holds "hi" from the first send, so both buffers are emptied before the new bytes
    // are compared.
    gotA.clear();
    gotB.clear();
    ASSERT_TRUE(readAtLeast(a, gotA, 2));
    ASSERT_TRUE(readAtLeast(b, gotB, 2));
    EXPECT_EQ(gotA, "\x4F\x2A");
    EXPECT_EQ(gotB, "\x4F\x2A");
    // The counter adds up what goes to each client: 2 bytes from the first send plus 2 bytes to
    // each of two clients makes 6.
    EXPECT_EQ(page_->TxCount(), 6);
}

// The two kinds of bad hex differ in reach. An odd number of digits is reported once per client,
// so three clients give three boxes, while an invalid digit gives a single box however many
// clients there are. The odd row must also stop a running timer and uncheck its box, or the timer
// would go on raising the same message.
TEST_F(TcpServerPageTest, GroupSendOfAnOddHexRowTellsEachClientAndStopsTimedSend)
{
    listen();
    for (int i = 0; i < 3; ++i)
        connectClient();
    ctl<QCheckBox>(id::tcp::kGroupSend)->setChecked(true);
    ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(true);
    setText(id::tcp::kRowEdit1, QStringLiteral("ABC"));
    // click() emits clicked() as a user's press does, which setChecked() does not, so the page
    // reacts as it would to a real press.
    ctl<QCheckBox>(id::tcp::kTimedSend)->click();
    ASSERT_TRUE(page_->timedSendRunning());
    click(id::tcp::kRowSend1);
    EXPECT_EQ(prompts_.count(S("输入格式不符合要求!")), 3);
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_FALSE(ctl<QCheckBox>(id::tcp::kTimedSend)->isChecked());

    // A bad digit ends the whole send at the first client.
    prompts_.clear();
    // Four characters, so the length is even and the complaint is about the "x", not about an odd
    // count.
    setText(id::tcp::kRowEdit1, QStringLiteral("0x41"));
    click(id::tcp::kRowSend1);
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入的16进制格式错误!")}));
}

// The interval field is read as a signed 32-bit number: empty, below 100 or beyond that range,
// the box is cleared again with the message; otherwise the timer runs at that interval.
struct IntervalCase {
    const char *name;
    // Typed into the field exactly as written, so leading zeros and numbers too large for an int
    // reach the page's own parsing.
    const char *typed;
    // Expected both for the timer and for the check box, which must agree after the click.
    bool runs;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const IntervalCase &c, std::ostream *os)
{
    *os << c.name;
}

// The shared fixture takes no parameter, so WithParamInterface is mixed in here to give GetParam()
// to this suite alone.
class TimedSendInterval : public TcpServerPageTest, public ::testing::WithParamInterface<IntervalCase> {};

// No server is listening and no client is selected: starting the timer depends on the interval
// alone.
TEST_P(TimedSendInterval, StartsOnlyFrom100MillisecondsWithinTheSignedRange)
{
    setText(id::tcp::kInterval, QString::fromLatin1(GetParam().typed));
    ctl<QCheckBox>(id::tcp::kTimedSend)->click();
    EXPECT_EQ(page_->timedSendRunning(), GetParam().runs);
    EXPECT_EQ(ctl<QCheckBox>(id::tcp::kTimedSend)->isChecked(), GetParam().runs);
    EXPECT_EQ(prompts_.texts(), GetParam().runs ? QStringList() : QStringList({S("发送时间间隔太短!")}));
    // When the timer did start, a second click on the box must stop it.
    if (GetParam().runs) {
        ctl<QCheckBox>(id::tcp::kTimedSend)->click();
        EXPECT_FALSE(page_->timedSendRunning());
    }
}

// The rows sit on both sides of each limit: 99 and 100, then 2147483647 and 2147483648. "000100"
// must be read as decimal 100; read as octal it would be 64 and be refused. 4294967296 would wrap
// to 0 in 32 bits, and the twenty nines do not fit in 64 bits either. The names become part of the
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TimedSendInterval,
                         ::testing::Values(IntervalCase{"Empty", "", false}, IntervalCase{"Zero", "0", false},
                                           IntervalCase{"NinetyNine", "99", false},
                                           IntervalCase{"Hundred", "100", true},
                                           IntervalCase{"LeadingZeros", "000100", true},
                                           IntervalCase{"LargestSigned", "2147483647", true},
                                           IntervalCase{"OnePastSigned", "2147483648", false},
                                           IntervalCase{"TwoToThe32", "4294967296", false},
                                           IntervalCase{"TwentyDigits", "99999999999999999999", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Row 2 stays empty and is skipped, so one tick sends "13" and six bytes take three ticks of 100
// ms.
TEST_F(TcpServerPageTest, TimedSendSendsTheFilledRowsInOrderOnEveryTick)
{
    listen();
    Socket &c = connectClient();
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    setText(id::tcp::kRowEdit1, QStringLiteral("1"));
    setText(id::tcp::kRowEdit3, QStringLiteral("3"));
    setText(id::tcp::kInterval, QStringLiteral("100"));
    ctl<QCheckBox>(id::tcp::kTimedSend)->click();
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 6));
    ctl<QCheckBox>(id::tcp::kTimedSend)->click();
    // A further tick may land before the timer is stopped, so only the first six bytes are
    // compared.
    EXPECT_EQ(got.substr(0, 6), "131313");
}

// A click during a running rotation is queued, neither dropped nor mixed into the current one.
// Three clicks leave one running and two waiting, and three rows of one byte each give 9 bytes in
// all.
TEST_F(TcpServerPageTest, EveryRotationAskedForRunsWholeAndInOrder)
{
    listen();
    Socket &c = connectClient();
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    setText(id::tcp::kRowEdit1, QStringLiteral("a"));
    setText(id::tcp::kRowEdit2, QStringLiteral("b"));
    setText(id::tcp::kRowEdit3, QStringLiteral("c"));
    for (int i = 0; i < 3; ++i)
        click(id::tcp::kSendAll);  // the second and third while the first still runs
    EXPECT_EQ(page_->rotationsWaiting(), 2);
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 9));
    EXPECT_TRUE(waitFor([&] { return !page_->rotationRunning(); }));
    // Extra time after the last rotation, so that a surplus one would show up in the final
    // comparison.
    pump(100);
    readAvailable(c, got);
    EXPECT_EQ(got, "abcabcabc");
    EXPECT_EQ(page_->TxCount(), 9);
}

// The first click starts a rotation, so without a cap kMaxWaitingRotations + 49 would be left
// waiting.
TEST_F(TcpServerPageTest, WaitingRotationsAreCapped)
{
    setText(id::tcp::kRowEdit1, QStringLiteral("x"));  // no client selected: the rows send nothing
    for (int i = 0; i < TrafficPage::kMaxWaitingRotations + 50; ++i)
        click(id::tcp::kSendAll);
    EXPECT_EQ(page_->rotationsWaiting(), TrafficPage::kMaxWaitingRotations);
}

// Enter in a page field presses the default button 发送区轮发: one rotation.
struct EnterCase {
    const char *name;
    int field;
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are tried.
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const EnterCase &c, std::ostream *os)
{
    *os << c.name;
}

class EnterInAField : public TcpServerPageTest, public ::testing::WithParamInterface<EnterCase> {};

// Rows 1 and 3 are filled, so one rotation yields "r1r3". Both the bytes and the finished signals
// are checked again after a pause, since a key press handled twice would start a second rotation.
TEST_P(EnterInAField, RunsOneRotation)
{
    listen();
    Socket &c = connectClient();
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    setText(id::tcp::kRowEdit1, QStringLiteral("r1"));
    setText(id::tcp::kRowEdit3, QStringLiteral("r3"));
    int finished = 0;
    QObject::connect(page_.get(), &TrafficPage::rotationFinished, [&] { ++finished; });
    QTest::keyClick(ctl<QWidget>(GetParam().field), GetParam().key, GetParam().modifiers);
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 4));
    EXPECT_TRUE(waitFor([&] { return finished == 1; }));
    pump(60);
    readAvailable(c, got);
    EXPECT_EQ(got, "r1r3");
    EXPECT_EQ(finished, 1);
}

// Row 2 is empty and the interval is no send row at all, yet the result is the same: the key
// starts the whole rotation, not a send of the focused field.
INSTANTIATE_TEST_SUITE_P(
    Keys, EnterInAField,
    ::testing::Values(EnterCase{"ReturnInRow1", id::tcp::kRowEdit1, Qt::Key_Return, Qt::NoModifier},
                      EnterCase{"KeypadEnterInRow2", id::tcp::kRowEdit2, Qt::Key_Enter, Qt::KeypadModifier},
                      EnterCase{"ReturnInTheInterval", id::tcp::kInterval, Qt::Key_Return, Qt::NoModifier}),
    [](const auto &info) { return std::string(info.param.name); });

// The command file is looked up at the moment of the click: the box that fails while the file is
// missing works once it exists, on the same page object.
TEST_F(TcpServerPageTest, DataCommandBoxesFillRowsFromTheFile)
{
    // Missing file: the box is cleared again with the message.
    ctl<QCheckBox>(id::tcp::kRowCommand1)->click();
    EXPECT_FALSE(ctl<QCheckBox>(id::tcp::kRowCommand1)->isChecked());
    EXPECT_EQ(prompts_.texts(), QStringList({S("未找到命令行配置信息，请在‘命令编辑’模块中进行配置！")}));

    QFile file(QDir(dir_.path()).filePath(QStringLiteral("datacmd.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Covers several reading rules at once: a value of 600 characters is cut to 511, surrounding
    // blanks and quotes are removed, and data2 under [UDP] must not leak into the TCP page.
    file.write("[TCP]\r\ndata1=" + QByteArray(600, 'x') + "\r\ndata3=  \"quoted\"  \r\n[UDP]\r\ndata2=udp");
    // Closing flushes the buffered text to disk before the page reads the file.
    file.close();
    prompts_.clear();
    ctl<QCheckBox>(id::tcp::kRowCommand1)->click();
    EXPECT_TRUE(ctl<QCheckBox>(id::tcp::kRowCommand1)->isChecked());
    EXPECT_EQ(field(id::tcp::kRowEdit1), QString(511, QLatin1Char('x')));
    // Row 2 gets text first, so that its emptying can be seen.
    setText(id::tcp::kRowEdit2, QStringLiteral("typed"));
    ctl<QCheckBox>(id::tcp::kRowCommand2)->click();  // no data2 in [TCP]: emptied, box stays checked
    EXPECT_TRUE(ctl<QCheckBox>(id::tcp::kRowCommand2)->isChecked());
    EXPECT_EQ(field(id::tcp::kRowEdit2), QString());
    ctl<QCheckBox>(id::tcp::kRowCommand3)->click();
    EXPECT_EQ(field(id::tcp::kRowEdit3), QStringLiteral("quoted"));
    ctl<QCheckBox>(id::tcp::kRowCommand1)->click();  // unchecked: the row is emptied
    EXPECT_EQ(field(id::tcp::kRowEdit1), QString());
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TcpServerPageTest, ExportWritesTheLinesNewestFirstToANameEndingInTxt)
{
    click(id::tcp::kExportData);
    EXPECT_EQ(prompts_.texts(), QStringList({S("不能导出空数据！")}));

    listen();
    Socket &c = connectClient();
    ASSERT_TRUE(sendAll(c, "one"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    ASSERT_TRUE(sendAll(c, "two"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 6; }));
    page_->display()->InsertString(0, S("数据发送失败!"));  // a note: no peer, no line end
    ASSERT_TRUE(sendAll(c, "three"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 11; }));

    const QByteArray peer = peerOf(c).toLatin1();
    const QByteArray expected = peer + " three\r\n" + TextCodec::current().encode("数据发送失败!").c_str() + peer +
                                " two\r\n" + peer + " one\r\n";
    QTemporaryDir elsewhere;
    struct Case {
        QString typed, written;
    };
    for (const Case &k : {Case{"log.txt", "log.txt.txt"}, Case{"log", "log.txt"}, Case{"log", "log.txt"}}) {
        prompts_.clear();
        prompts_.fileNames.push_back(elsewhere.filePath(k.typed));
        click(id::tcp::kExportData);
        QFile out(elsewhere.filePath(k.written));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << k.written.toStdString();
        EXPECT_EQ(out.readAll(), expected);
        EXPECT_EQ(prompts_.texts(), QStringList({S("数据导出完成！")}));
        EXPECT_EQ(prompts_.fileFilters, QStringList({S("文本文件 (*.txt)")}));
        EXPECT_EQ(QDir::currentPath(), dir_.path());
    }
    prompts_.clear();
    click(id::tcp::kExportData);  // cancelled: nothing written, nothing said
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TcpServerPageTest, ExportThatCannotBeWrittenSaysSoWithTheFileAndTheReason)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    page_->display()->InsertString(0, QStringLiteral("a line\r\n"));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("full.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), target));
    prompts_.fileNames.push_back(elsewhere.filePath(QStringLiteral("full")));
    click(id::tcp::kExportData);
    EXPECT_EQ(prompts_.texts(),
              QStringList({S("写入文件失败: %1: %2").arg(target, QString::fromStdString(SystemErrorText(ENOSPC)))}));
    EXPECT_EQ(QDir::currentPath(), dir_.path());
}

// A file that cannot even be made is said as a failed write is: the file and the system's reason.
TEST_F(TcpServerPageTest, ExportToAFileThatCannotBeMadeSaysSoWithTheFileAndTheReason)
{
    page_->display()->InsertString(0, QStringLiteral("a line\r\n"));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(elsewhere.path()).mkdir(QStringLiteral("folder.txt")));
    ASSERT_TRUE(QDir(elsewhere.path()).mkdir(QStringLiteral("locked")));
    ASSERT_TRUE(QFile::setPermissions(elsewhere.filePath(QStringLiteral("locked")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    struct Case {
        const char *name;
        QString typed;
        int error;
    };
    for (const Case &c : {Case{"missing folder", elsewhere.filePath(QStringLiteral("gone/log")), ENOENT},
                          Case{"name of a folder", elsewhere.filePath(QStringLiteral("folder")), EISDIR},
                          Case{"read-only folder", elsewhere.filePath(QStringLiteral("locked/log")), EACCES}}) {
        SCOPED_TRACE(c.name);
        if (c.error == EACCES && ::geteuid() == 0)
            continue;  // root writes into read-only folders
        prompts_.clear();
        prompts_.fileNames.push_back(c.typed);
        click(id::tcp::kExportData);
        EXPECT_EQ(prompts_.texts(), QStringList({S("写入文件失败: %1: %2")
                                                     .arg(c.typed + QStringLiteral(".txt"),
                                                          QString::fromStdString(SystemErrorText(c.error)))}));
        EXPECT_EQ(QDir::currentPath(), dir_.path());
    }
    QFile::setPermissions(elsewhere.filePath(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The copy drops the peer prefix but keeps the line as displayed: "AB" in hex is "41 42 " with its
// trailing space and line end. A note has no peer, so it is copied whole.
TEST_F(TcpServerPageTest, DoubleClickCopiesTheDataWithoutThePeer)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(id::tcp::kHexDisplay)->setChecked(true);
    ASSERT_TRUE(sendAll(c, "AB"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2; }));
    page_->display()->SetCurSel(0);
    page_->CopyDisplayLine();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("41 42 \r\n"));
    page_->display()->InsertString(0, S("数据发送失败!"));
    page_->display()->SetCurSel(0);
    page_->CopyDisplayLine();
    EXPECT_EQ(QApplication::clipboard()->text(), S("数据发送失败!"));
}

// Resetting the counters keeps the display line, and clearing the display keeps the count. The 2
// seen at the end is "de" alone, counted from zero after the reset.
TEST_F(TcpServerPageTest, CountersAndDisplayClearSeparately)
{
    listen();
    Socket &c = connectClient();
    ASSERT_TRUE(sendAll(c, "abc"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    click(id::tcp::kResetCounters);
    EXPECT_EQ(field(id::tcp::kRx), QStringLiteral("0"));
    EXPECT_EQ(field(id::tcp::kTx), QStringLiteral("0"));
    EXPECT_EQ(page_->display()->GetCount(), 1);
    ASSERT_TRUE(sendAll(c, "de"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2; }));
    click(id::tcp::kClearData);
    EXPECT_EQ(page_->display()->GetCount(), 0);
    EXPECT_EQ(page_->display()->horizontalExtent(), 0);
    // The earlier wait was on RxCount(), and the field may show the new number later, so it is
    // polled.
    EXPECT_TRUE(waitFor([&] { return field(id::tcp::kRx) == QStringLiteral("2"); }));
}

// Automatic reply uses the same odd hex row, so handling the received data raises a box of its
// own. The group send must finish its two boxes first; only then is "early" counted and the third
// box shown. A maxDepth of 1 proves that no box opened on top of another.
TEST_F(TcpServerPageTest, DataArrivingUnderASendRowBoxWaitsForItToClose)
{
    listen();
    Socket &a = connectClient();
    connectClient();
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QCheckBox>(id::tcp::kGroupSend)->setChecked(true);
    ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(true);
    setText(id::tcp::kRowEdit1, QStringLiteral("ABC"));
    // Keeps each box open for a while, so the data can arrive during it.
    prompts_.modalMs = 50;
    ASSERT_TRUE(sendAll(a, "early"));
    click(id::tcp::kRowSend1);  // the data is waiting while the box of the first client is open
    EXPECT_EQ(prompts_.count(S("输入格式不符合要求!")), 2);
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 5; }));
    EXPECT_TRUE(waitFor([&] { return prompts_.count(S("输入格式不符合要求!")) == 3; }));
    EXPECT_EQ(prompts_.maxDepth, 1);
    EXPECT_EQ(page_->TxCount(), 0);
}

}  // namespace
