// Both directions in the display, with their times: every send path of the traffic pages as a
// sent line (its peer, its bytes as they went out), the switches of the display's context menu,
// their redraw in place, and 保存为表格… with its progress and its cancel.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "pages/CDlg_UdpServer.h"
#include "pages/TcpServerPageFixture.h"
#include "support/LoopbackDatagrams.h"
#include "traffic/ClientSession.h"
#include "ui/TableSaver.h"

using namespace testing_support;

namespace {

// The display's context-menu entry with this text (a submenu's entries too).
QAction *menuAction(QWidget *display, const char *text)
{
    for (QAction *a : display->actions()) {
        if (a->text() == S(text))
            return a;
        if (a->menu())
            for (QAction *sub : a->menu()->actions())
                if (sub->text() == S(text))
                    return sub;
    }
    return nullptr;
}

void trigger(QWidget *display, const char *text)
{
    QAction *a = menuAction(display, text);
    ASSERT_NE(a, nullptr) << text;
    a->trigger();
}

std::string readFile(const QString &path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string &text, const std::string &end)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t next = text.find(end, at);
        lines.push_back(text.substr(at, next - at));
        at = next == std::string::npos ? text.size() : next + end.size();
    }
    return lines;
}

class SessionDisplayTest : public TcpServerPageTest {
protected:
    CExtentListBox *display() const { return page_->display(); }
    LineView line(int index) const { return display()->lines()->line(index); }
    // Waits until the display holds `count` lines.
    bool waitLines(int count)
    {
        return waitFor([&] { return display()->GetCount() == count; });
    }
};

// Off by default: sends are counted only, as the page always did; with 显示发送 and 显示时间 on,
// an echo's line comes after (above) its request's, with a later time, and says it was sent.
TEST_F(SessionDisplayTest, AReplyComesAfterItsRequestWithItsDirectionAndTime)
{
    EXPECT_EQ(page_->displayOptions(), DisplayOptions());
    listen();
    Socket &c = connectClient();
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    setText(id::tcp::kRowEdit1, QStringLiteral("hello"));
    click(id::tcp::kRowSend1);
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 5));
    EXPECT_EQ(display()->GetCount(), 0);

    trigger(display(), str::kShowSent);
    trigger(display(), str::kShowTime);
    ctl<QRadioButton>(id::tcp::kEchoReply)->setChecked(true);
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ASSERT_TRUE(sendAll(c, std::string("pi\0ng", 5)));
    ASSERT_TRUE(waitLines(2));
    const LineView request = line(1), reply = line(0);
    EXPECT_EQ(request.direction, LineDirection::Received);
    EXPECT_EQ(reply.direction, LineDirection::Sent);
    EXPECT_EQ(std::string(reply.payload), std::string("pi\0ng", 5));  // the bytes on the wire, NUL and all
    EXPECT_EQ(reply.text, request.text);
    EXPECT_EQ(QString::fromUtf8(reply.text.data(), qsizetype(reply.text.size())), peerOf(c));
    EXPECT_GT(request.micros, 0);
    EXPECT_GE(reply.micros, request.micros);
    EXPECT_EQ(page_->TxCount(), 10);
}

// Every send path of the TCP server: a row to the selected client, a rotation, a send to all (one
// line per client, each with its peer) and a data reply.
TEST_F(SessionDisplayTest, EverySendPathIsShownWithItsPeer)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    trigger(display(), str::kShowSent);
    auto sentLines = [&] {
        std::vector<std::pair<QString, std::string>> lines;
        for (int i = display()->GetCount() - 1; i >= 0; --i)
            if (line(i).direction == LineDirection::Sent)
                lines.emplace_back(QString::fromUtf8(line(i).text.data(), qsizetype(line(i).text.size())),
                                   std::string(line(i).payload));
        return lines;
    };
    const QStringList clients = entries();
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    const QString first = clients[0].section(QLatin1Char('-'), 0, 0);
    const QString second = clients[1].section(QLatin1Char('-'), 0, 0);
    setText(id::tcp::kRowEdit1, QStringLiteral("r1"));
    setText(id::tcp::kRowEdit3, QStringLiteral("r3"));
    click(id::tcp::kRowSend1);
    click(id::tcp::kSendAll);
    ASSERT_TRUE(waitFor([&] { return !page_->rotationRunning(); }));
    ctl<QCheckBox>(id::tcp::kGroupSend)->setChecked(true);
    click(id::tcp::kRowSend3);
    ctl<QCheckBox>(id::tcp::kGroupSend)->setChecked(false);
    ctl<QRadioButton>(id::tcp::kDataReply)->setChecked(true);
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ASSERT_TRUE(sendAll(b, "q"));
    ASSERT_TRUE(waitFor([&] { return sentLines().size() == 6; }));
    const std::vector<std::pair<QString, std::string>> expected = {{first, "r1"}, {first, "r1"},  {first, "r3"},
                                                                   {first, "r3"}, {second, "r3"}, {peerOf(b), "r1"}};
    EXPECT_EQ(sentLines(), expected);
    (void)a;
}

// The drawn form marks a sent line (→, in a colour of its own) and leaves a received one as it
// was; read aloud, each says its direction in words. Both forms side by side on request.
TEST_F(SessionDisplayTest, DrawnAndAccessibleFormsOfASentLine)
{
    const int64_t t = 1799077501000250;  // a fixed time: the drawn text is known
    display()->InsertData(0, QStringLiteral("127.0.0.1:9"), reinterpret_cast<const uint8_t *>("AB"), 2, false,
                          LineDirection::Received, t);
    display()->InsertData(0, QStringLiteral("127.0.0.1:9"), reinterpret_cast<const uint8_t *>("C\n"), 2, false,
                          LineDirection::Sent, t + 1500);
    display()->lines()->flush();
    LineListModel *model = display()->lines();
    auto accessible = [&](int row) { return model->data(model->index(row), Qt::AccessibleTextRole).toString(); };
    EXPECT_EQ(display()->shownLine(1), QStringLiteral("→ 127.0.0.1:9 C↵"));
    EXPECT_EQ(display()->shownLine(0), QStringLiteral("127.0.0.1:9 AB"));
    EXPECT_EQ(accessible(0), QStringLiteral("发送 127.0.0.1:9 C↵"));
    EXPECT_EQ(accessible(1), QStringLiteral("127.0.0.1:9 AB"));  // received lines keep their form

    page_->setDisplayOptions({true, true, true, TimeFormat::SincePrevious});
    EXPECT_EQ(display()->shownLine(1), QStringLiteral("+0.001500 → 127.0.0.1:9 C↵ | 43 0A"));
    EXPECT_EQ(accessible(1), QStringLiteral("+0.000000 接收 127.0.0.1:9 AB | 41 42"));
    EXPECT_TRUE(menuAction(display(), str::kTimeSincePrevious)->isChecked());
    EXPECT_TRUE(menuAction(display(), str::kBothForms)->isChecked());
    EXPECT_NE(CExtentListBox::sentColor(), display()->palette().color(QPalette::Text));
}

// A note between two lines (a failed send) has no time; the times around it count from each other.
TEST_F(SessionDisplayTest, RelativeTimesPassOverNotes)
{
    const int64_t t = 1799077501000250;
    display()->InsertString(0, S(str::kUdpSendFailedNote));
    display()->InsertData(0, QStringLiteral("127.0.0.1:9"), reinterpret_cast<const uint8_t *>("A"), 1, false,
                          LineDirection::Received, t);
    display()->InsertString(0, S(str::kUdpSendFailedNote));
    display()->InsertData(0, QStringLiteral("127.0.0.1:9"), reinterpret_cast<const uint8_t *>("B"), 1, false,
                          LineDirection::Received, t + 2500000);
    page_->setDisplayOptions({false, true, false, TimeFormat::SincePrevious});
    EXPECT_EQ(display()->shownLine(3), QStringLiteral("+2.500000 127.0.0.1:9 B"));
    EXPECT_EQ(display()->shownLine(2), S(str::kUdpSendFailedNote));
    page_->setDisplayOptions({false, true, false, TimeFormat::SinceFirst});
    EXPECT_EQ(display()->shownLine(1), QStringLiteral("+0.000000 127.0.0.1:9 A"));
    EXPECT_EQ(display()->shownLine(3), QStringLiteral("+2.500000 127.0.0.1:9 B"));
}

// Each switch redraws the lines already shown: none is lost, and the view stays where it was.
TEST_F(SessionDisplayTest, RedrawingAfterASwitchKeepsEveryLineAndTheViewsPlace)
{
    QAbstractItemModelTester tester(display()->lines(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    page_->resize(800, 600);
    page_->show();
    for (int i = 0; i < 400; ++i) {
        const std::string bytes = "line " + std::to_string(i) + std::string(size_t(i % 90), 'w');
        display()->InsertData(0, QStringLiteral("127.0.0.1:7"), reinterpret_cast<const uint8_t *>(bytes.data()),
                              bytes.size(), i % 2, i % 3 ? LineDirection::Received : LineDirection::Sent,
                              1799077501000000 + i * 1000);
    }
    display()->lines()->flush();
    display()->verticalScrollBar()->setValue(display()->verticalScrollBar()->maximum() / 2);
    const int place = display()->verticalScrollBar()->value();
    const QModelIndex top = display()->indexAt(QPoint(2, 2));
    ASSERT_TRUE(top.isValid());
    const int before = display()->horizontalExtent();
    const QString stored = display()->GetText(0);
    for (const char *entry :
         {str::kShowTime, str::kBothForms, str::kShowSent, str::kTimeSinceFirst, str::kShowTime, str::kBothForms}) {
        SCOPED_TRACE(entry);
        trigger(display(), entry);
        EXPECT_EQ(display()->GetCount(), 400);
        EXPECT_EQ(display()->verticalScrollBar()->value(), place);
        EXPECT_EQ(display()->indexAt(QPoint(2, 2)).row(), top.row());
        if (page_->displayOptions().bothForms) {
            EXPECT_GT(display()->horizontalExtent(), before);  // the wider lines are measured
        }
    }
    EXPECT_EQ(display()->horizontalExtent(), before);
    EXPECT_EQ(display()->GetText(0), stored);  // copy and 导出数据 keep the stored form
}

// The UDP server's reply and row, and the client's row, each with the peer it went to.
class UdpSessionTest : public PageTest<CDlg_UdpServer> {
protected:
    void beforePage() override { SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}}); }
};

TEST_F(UdpSessionTest, ReplyAndRowAreShownAsSent)
{
    Socket probe = udpPeer();
    const int port = localPort(probe);
    probe.close();
    setText(id::udp::kPort, QString::number(port));
    click(id::udp::kListen);
    ASSERT_TRUE(page_->engine().Listening());
    trigger(page_->display(), str::kShowSent);
    ctl<QRadioButton>(id::udp::kEchoReply)->setChecked(true);
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    Socket peer = udpPeer();
    ASSERT_TRUE(sendDatagramTo(peer, port, "echo"));
    std::string got;
    ASSERT_TRUE(waitFor([&] { return takeDatagram(peer, got); }));
    // The reply goes out from the reader thread; the list has the peer once the window has taken
    // the batch.
    ASSERT_TRUE(waitFor([&] { return ctl<QListWidget>(id::udp::kPeerList)->count() == 1; }));
    ctl<QCheckBox>(id::udp::kAutoReply)->click();
    ctl<QListWidget>(id::udp::kPeerList)->setCurrentRow(0);
    setText(id::udp::kRowEdit1, QStringLiteral("row"));
    click(id::udp::kRowSend1);
    ASSERT_TRUE(waitFor([&] { return takeDatagram(peer, got) && got == "row"; }));
    ASSERT_EQ(page_->display()->GetCount(), 3);
    const QString peerText = QStringLiteral("127.0.0.1:%1").arg(localPort(peer));
    const std::pair<LineDirection, const char *> expected[] = {
        {LineDirection::Sent, "row"}, {LineDirection::Sent, "echo"}, {LineDirection::Received, "echo"}};
    for (int i = 0; i < 3; ++i) {
        const LineView v = page_->display()->lines()->line(i);
        EXPECT_EQ(v.direction, expected[i].first) << i;
        EXPECT_EQ(std::string(v.payload), expected[i].second) << i;
        EXPECT_EQ(std::string(v.text), peerText.toStdString()) << i;
    }
}

TEST_F(ClientSessionTest, ARowIsShownAsSentToTheServer)
{
    Socket server = udpPeer();
    connectUdp(server);
    trigger(page_->display(), str::kShowSent);
    setText(id::client::kRowEdit2, QStringLiteral("to server"));
    click(id::client::kRowSend2);
    std::string got;
    ASSERT_TRUE(waitFor([&] { return takeDatagram(server, got); }));
    ASSERT_EQ(page_->display()->GetCount(), 1);
    const LineView v = page_->display()->lines()->line(0);
    EXPECT_EQ(v.direction, LineDirection::Sent);
    EXPECT_EQ(std::string(v.payload), got);
    EXPECT_EQ(std::string(v.text), "127.0.0.1:" + std::to_string(localPort(server)));
}

class TableSaveTest : public SessionDisplayTest {
protected:
    // Times in a zone of UTC+8 (a POSIX zone needs no zone files), whatever the machine's.
    void SetUp() override
    {
        zone_ = qgetenv("TZ");
        qputenv("TZ", "CST-8");
        ::tzset();
        SessionDisplayTest::SetUp();
    }
    void TearDown() override
    {
        SessionDisplayTest::TearDown();
        if (zone_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone_);
        ::tzset();
    }
    // Waits (bounded) for the page's save to end.
    bool waitSaved()
    {
        return waitFor([&] { return page_->tableSaver() && !page_->tableSaver()->running(); }, 30000);
    }
    // And for the box that tells how it went.
    bool waitBox(size_t boxes, int ms = 5000)
    {
        return waitFor([&] { return prompts_.shown.size() == boxes; }, ms);
    }
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }
    QByteArray zone_;
};

// The table holds every line the display holds, oldest first, every kind of line with its own
// columns; the name's extension chooses TSV or CSV, and a name without one gets .tsv.
TEST_F(TableSaveTest, EveryLineOldestFirstInTheChosenForm)
{
    const int64_t t = 1799077501000250;
    display()->InsertData(0, QStringLiteral("127.0.0.1:5"), reinterpret_cast<const uint8_t *>("a,b"), 3, false,
                          LineDirection::Received, t);
    display()->InsertString(0, S(str::kUdpSendFailedNote));
    display()->InsertData(0, QStringLiteral("127.0.0.1:5"), reinterpret_cast<const uint8_t *>("\xFF\0"), 2, true,
                          LineDirection::Sent, t + 7);
    for (const auto &[name, file, end] : {std::tuple{"s", "s.tsv", "\n"}, std::tuple{"s.CSV", "s.CSV", "\r\n"}}) {
        SCOPED_TRACE(name);
        prompts_.fileNames.push_back(QDir(dir_.path()).filePath(QString::fromUtf8(name)));
        const size_t boxes = prompts_.shown.size();
        page_->SaveTable();
        ASSERT_TRUE(waitSaved());
        ASSERT_TRUE(waitBox(boxes + 1));
        const std::vector<std::string> rows = splitLines(readFile(QDir(dir_.path()).filePath(file)), end);
        ASSERT_EQ(rows.size(), 4u);
        const char sep = std::string(end) == "\n" ? '\t' : ',';
        auto row = [sep](std::initializer_list<const char *> cells) {
            std::string r;
            for (const char *c : cells)
                (r += sep) += c;
            return r.substr(1);
        };
        EXPECT_EQ(rows[0], row({"时间", "方向", "对端", "长度", "文本", "十六进制"}));
        EXPECT_EQ(rows[1].substr(0, 33), "2027-01-04T23:45:01.000250+08:00" + std::string(1, sep));
        EXPECT_NE(rows[1].find(sep == ',' ? "\"a,b\",61 2C 62" : "\ta,b\t61 2C 62"), std::string::npos) << rows[1];
        EXPECT_EQ(rows[2], row({"", "", "", "", "数据发送失败!", ""}));
        EXPECT_NE(rows[3].find(row({"发送", "127.0.0.1:5", "2", "\xEF\xBF\xBD\\0", "FF 00"})), std::string::npos)
            << rows[3];
        EXPECT_EQ(prompts_.texts().back(), S(str::kTableSaved).arg(QDir(dir_.path()).filePath(file)).arg(3));
    }
    EXPECT_EQ(prompts_.fileFilters.back(), S(str::kTableFilter));
}

// Cancelled, the save leaves no file under the chosen name and no temporary one beside it; the
// page's own display goes on.
TEST_F(TableSaveTest, ACancelledSaveLeavesNothing)
{
    const std::string bytes(200, 'z');
    for (int i = 0; i < 100000; ++i)
        page_->ShowReceivedData(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                QStringLiteral("127.0.0.1:5"));
    const QStringList before = files();
    prompts_.fileNames.push_back(QDir(dir_.path()).filePath(QStringLiteral("big.tsv")));
    page_->SaveTable();
    ASSERT_NE(page_->tableSaver()->progress(), nullptr);
    auto *cancel = page_->tableSaver()->progress()->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), S(str::kCancel));
    cancel->click();
    ASSERT_TRUE(waitSaved());
    EXPECT_EQ(page_->tableSaver()->state(), TableSaveJob::State::Cancelled);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(display()->GetCount(), 100000);
    EXPECT_FALSE(waitBox(1, 300));  // nothing to tell
}

// The time and direction of each line live in the store within its bytes bound, and stay with
// their lines as the oldest go.
TEST(SessionStore, TimesAndDirectionsStayWithinTheBytesBound)
{
    LineListModel model;
    constexpr size_t kBound = 2 * LineArena::kLargestBlock;
    model.setMaxBytes(kBound);
    constexpr int kLines = 60000;
    const std::string bytes(64, 'b');
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(model.insertData(0, QStringLiteral("127.0.0.1:1"), bytes, false,
                                     i % 2 ? LineDirection::Sent : LineDirection::Received, 1000000 + i));
        ASSERT_LE(model.heldBytes(), kBound + 3 * LineArena::kLargestBlock) << i;
    }
    model.flush();
    ASSERT_GT(model.droppedLines(), 0u);
    for (int k = 0; k < model.count(); k += 101) {
        const int i = kLines - 1 - k;
        ASSERT_EQ(model.line(k).micros, 1000000 + i) << k;
        ASSERT_EQ(model.line(k).direction, i % 2 ? LineDirection::Sent : LineDirection::Received) << k;
    }
}

// A time is kept as a few bytes after its block's first time; where that does not reach (hours
// between lines of one block, a clock set back) it is kept whole. Either way it reads back exact.
TEST(SessionStore, TimesReadBackExactlyAcrossLongGapsAndAClockSetBack)
{
    LineListModel model;
    const int64_t t = 1799077501000250;
    const int64_t times[] = {t, t + 1, t + 4294967295, t + 4294967296, t + 5 * 3600000000LL, t - 10000000, t + 2};
    for (const int64_t micros : times)
        ASSERT_TRUE(model.insertData(0, QStringLiteral("127.0.0.1:1"), "x", false, LineDirection::Sent, micros));
    for (size_t i = 0; i < std::size(times); ++i) {
        const LineView v = model.lineFromOldest(int(i));
        EXPECT_EQ(v.micros, times[i]) << i;
        EXPECT_EQ(std::string(v.payload), "x") << i;
        EXPECT_EQ(v.direction, LineDirection::Sent) << i;
    }
}

}  // namespace
