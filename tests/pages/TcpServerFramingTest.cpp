// The TCP server page with framing, checks, escapes and replies by rule, as a device tester runs
// it: a real client on 127.0.0.1 sends framed messages cut across writes, the settings and rules
// come from the files the dialogs write.
#include "pages/TcpServerPageFixture.h"

#include <QRadioButton>
#include <QLabel>
#include <QTableWidget>

#include "codec/Escapes.h"
#include "codec/ReplyRulesFile.h"
#include "traffic/MessageSettingsDialog.h"
#include "traffic/PageMessages.h"
#include "traffic/ReplyRulesDialog.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

// A device's frame: 7E, a length byte counting the payload, the payload, CRC-16/MODBUS low byte
// first over all that comes before it.
std::string deviceFrame(std::string_view payload)
{
    // The length is cast to a single byte, so a payload may hold at most 255 bytes. A five-byte
    // payload gives 7E 05, the payload and two CRC bytes: nine bytes in all.
    const std::string head = "\x7E"s + char(payload.size()) + std::string(payload);
    return AppendChecksum({ChecksumKind::Crc16Modbus, ByteOrder::Little}, head);
}

// Describes the layout deviceFrame builds. For a payload of 5 the frame ends after 1 byte before
// the length, 1 length byte, 5 counted bytes and the adjustment of 2, which is 9 bytes. Changing
// one function without the other breaks the framing tests.
MessageSettings deviceFraming()
{
    MessageSettings s;
    s.frame.mode = FrameMode::LengthField;
    s.frame.lengthOffset = 1;
    s.frame.lengthWidth = 1;
    s.frame.lengthAdjust = 2;  // the CRC after the payload
    s.receiveCheck = {ChecksumKind::Crc16Modbus, ByteOrder::Little};
    return s;
}

class TcpServerFramingTest : public TcpServerPageTest {
protected:
    // An empty result from the save means success. A failed ASSERT here returns from this helper
    // only, so the calling test runs on.
    void useSettings(const MessageSettings &s) { ASSERT_TRUE(SaveMessageSettings(DataCommandPage::Tcp, s).isEmpty()); }
    // Replaces the rules file with one holding this table for the TCP page. The file is written
    // without the dialog, so the dialog's saved signal is raised by hand afterwards, once the new
    // content is on disk.
    void useRules(const ReplyRuleTable &table)
    {
        ReplyRulesFile file;
        file.page(DataCommandPage::Tcp) = table;
        ASSERT_TRUE(WriteReplyRulesFile(ReplyRulesPath(CurrentDirectory()), file, TextCodec("GBK")));
        ReplyRulesDialog::notifier().saved();
    }
    // Mode 1 picks the echo, any other value the data reply. Call it after connectClient, because
    // these controls are disabled until a client is connected and a click on a disabled button
    // does nothing. A second call would switch automatic reply off again.
    void autoReply(int mode)
    {
        ctl<QCheckBox>(id::tcp::kAutoReply)->click();
        ctl<QRadioButton>(mode == 1 ? id::tcp::kEchoReply : id::tcp::kDataReply)->click();
    }
};

TEST_F(TcpServerFramingTest, FramesCutAcrossReadsAreOneLineEachWithCheckErrorsMarked)
{
    useSettings(deviceFraming());
    listen();
    Socket &client = connectClient();
    ctl<QCheckBox>(id::tcp::kHexDisplay)->setChecked(true);
    const std::string good = deviceFrame("\x01\x03\x02\x00\x2A"s);
    std::string bad = deviceFrame("\x01\x03\x02\x00\x2B"s);
    // Only the last CRC byte is damaged. The length byte stays right, so the frame is still cut at
    // the proper place and fails on its check alone.
    bad.back() = char(bad.back() ^ 0xFF);
    // Two frames and the start of a third in one write, the rest in another.
    ASSERT_TRUE(sendAll(client, good + good + bad.substr(0, 3)));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 2; }));
    ASSERT_TRUE(sendAll(client, bad.substr(3)));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 3; }));
    const QString peer = peerOf(client);
    EXPECT_EQ(displayLine(0),
              peer + S("[校验错误]") + " 7E 05 01 03 02 00 2B " +
                  QString::fromStdString(FormatPayload(reinterpret_cast<const uint8_t *>(bad.data()) + 7, 2, true)) +
                  "\r\n");
    EXPECT_TRUE(displayLine(1).startsWith(peer + " 7E 05 01 03 02 00 2A "));
    EXPECT_TRUE(waitFor([&] { return page_->messages().checkErrors() == 1; }));  // counted in the same pass or the next
    EXPECT_TRUE(waitFor([&] { return field(id::tcp::kRx).toULongLong() == 2 * good.size() + bad.size(); }));
}

TEST_F(TcpServerFramingTest, RulesAnswerFirstAndTheEchoAnswersTheRest)
{
    useSettings(deviceFraming());
    ReplyRule ack;
    ack.kind = MatchKind::Prefix;
    ack.matchHex = true;
    ack.pattern = "7E 05 01 03";
    ack.replyHex = true;
    ack.reply = "06";
    // The XOR of the single reply byte 06 is 06 again, so the rule sends 06 06.
    ack.checksum = {ChecksumKind::Xor8, ByteOrder::Big};
    useRules({{ack}});
    listen();
    Socket &client = connectClient();
    autoReply(1);
    const std::string read = deviceFrame("\x01\x03\x02\x00\x2A"s);
    const std::string other = deviceFrame("\x02\x10"s);
    std::string bad = read;
    // The damaged frame still begins with the rule's prefix, so only its failed check can keep the
    // rule from answering it.
    bad.back() = char(bad.back() ^ 1);
    ASSERT_TRUE(sendAll(client, read + bad + other));
    std::string replies;
    ASSERT_TRUE(readAtLeast(client, replies, 2 + other.size()));
    // readAtLeast is satisfied by the 8 expected bytes. The extra wait and read catch a surplus
    // reply that comes late.
    pump(100);
    readAvailable(client, replies);
    // The rule's reply to the good frame, nothing to the one whose check fails, the echo of the
    // frame no rule matches.
    EXPECT_EQ(replies, "\x06\x06"s + other);
    EXPECT_EQ(page_->messages().ruleReplies(), 1);
    EXPECT_EQ(logCount(S(" 规则 1 应答")), 1);
    EXPECT_TRUE(waitFor([&] { return field(id::tcp::kTx).toULongLong() == 2 + other.size(); }));
}

TEST_F(TcpServerFramingTest, NoReplyOtherwiseSilencesTheEcho)
{
    ReplyRule ping;
    ping.kind = MatchKind::Exact;
    // The doubled backslashes put the escape text itself into the rule, so the rule has to decode
    // \r\n before it can match the two real bytes.
    ping.pattern = "PING\\r\\n";
    ping.reply = "PONG\\r\\n";
    ping.delayMs = 100;  // sent by the page's timer
    MessageSettings lines;
    lines.frame.mode = FrameMode::Delimiter;
    useSettings(lines);
    // The second value is the table's noReplyOtherwise flag.
    useRules({{ping}, true});
    listen();
    Socket &client = connectClient();
    autoReply(1);
    // HELLO is a whole frame that no rule matches, while PI is held until its line end comes. An
    // echo of HELLO would reach the client ahead of PONG and spoil the comparison below.
    ASSERT_TRUE(sendAll(client, "HELLO\r\nPI"));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 1; }));
    ASSERT_TRUE(sendAll(client, "NG\r\n"));
    std::string replies;
    ASSERT_TRUE(readAtLeast(client, replies, 6));
    EXPECT_EQ(replies, "PONG\r\n");
    // The first line end belongs to the frame, whose delimiter is kept; the second closes the
    // display line.
    EXPECT_EQ(displayLine(0), peerOf(client) + " PING\r\n\r\n");
}

TEST_F(TcpServerFramingTest, HeldBytesAreShownIncompleteWhenTheClientLeaves)
{
    MessageSettings lines;
    lines.frame.mode = FrameMode::Delimiter;
    lines.frame.keepDelimiter = false;
    lines.frame.waitMs = 0;
    useSettings(lines);
    listen();
    Socket &client = connectClient();
    // Taken before the close, since the local port can no longer be read from a closed socket.
    const QString peer = peerOf(client);
    ASSERT_TRUE(sendAll(client, "one\r\ntw"));
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 1; }));
    client.close();
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 2; }));
    EXPECT_EQ(displayLine(0), peer + S("[不完整]") + " tw\r\n");
    EXPECT_EQ(displayLine(1), peer + " one\r\n");
}

TEST_F(TcpServerFramingTest, RowsTakeEscapesAndTheSendCheck)
{
    MessageSettings s;
    s.escapes = true;
    s.sendCheck = {ChecksumKind::Crc16Modbus, ByteOrder::Little};
    useSettings(s);
    listen();
    Socket &client = connectClient();
    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    setText(id::tcp::kTraffic.rowEdit[0], S("AT\\r\\n"));
    click(id::tcp::kTraffic.rowSend[0]);
    std::string got;
    ASSERT_TRUE(readAtLeast(client, got, 6));
    // Four bytes after decoding the escapes plus two of CRC make the six awaited above.
    EXPECT_EQ(got, AppendChecksum(s.sendCheck, "AT\r\n"));
    // A bad escape stops the row with its place; nothing goes out.
    setText(id::tcp::kTraffic.rowEdit[0], S("AT\\q"));
    click(id::tcp::kTraffic.rowSend[0]);
    ASSERT_FALSE(prompts_.shown.empty());
    // Places count from 1, so the backslash in AT\q is character 3.
    EXPECT_TRUE(prompts_.shown.back().text.contains(S("第 3 个字符")));
    ctl<QCheckBox>(id::tcp::kHexSend)->setChecked(true);
    setText(id::tcp::kTraffic.rowEdit[0], S("01 03 00 00 00 0A"));
    click(id::tcp::kTraffic.rowSend[0]);
    got.clear();
    ASSERT_TRUE(readAtLeast(client, got, 8));
    // The CRC is written out here rather than computed with AppendChecksum, so it checks that
    // function too. The exact match also shows that the refused row left no bytes behind.
    EXPECT_EQ(got, "\x01\x03\x00\x00\x00\x0A\xC5\xCD"s);
}

TEST_F(TcpServerFramingTest, RulesDialogTestsRefusesAndSaves)
{
    ReplyRulesDialog dialog(DataCommandPage::Tcp, page_.get());
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("rules"));
    auto *test = dialog.findChild<QLineEdit *>(QStringLiteral("test"));
    auto *result = dialog.findChild<QLabel *>(QStringLiteral("testResult"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("status"));
    ASSERT_TRUE(table && test && result && status);
    // Adds a row through the dialog's first push button, so it depends on the order in which the
    // buttons are created. Column 0 holds the match kind's combo box, column 2 the pattern and
    // column 4 the reply.
    auto addRule = [&](int kind, const QString &pattern, const QString &reply) {
        const int row = table->rowCount();
        dialog.findChildren<QPushButton *>().front()->click();  // 添加
        EXPECT_EQ(table->rowCount(), row + 1);
        static_cast<QComboBox *>(table->cellWidget(row, 0))->setCurrentIndex(kind);
        table->item(row, 2)->setText(pattern);
        table->item(row, 4)->setText(reply);
    };
    addRule(3, QStringLiteral("^T=(\\d+)$"), QStringLiteral("OK\\r\\n"));
    test->setText(QStringLiteral("T=25"));
    EXPECT_EQ(result->text(), S("第 1 条规则应答 (延时 0 毫秒): 4F 4B 0D 0A"));
    test->setText(QStringLiteral("T=x"));
    EXPECT_EQ(result->text(), S("无规则匹配"));

    addRule(3, QStringLiteral("(unclosed"), QString());
    // The test text has not changed since the last result, so editing the table alone must refresh
    // it. Rules are numbered from 1, which makes row 1 the second rule.
    EXPECT_TRUE(result->text().startsWith(S("第 2 条规则无效: 正则表达式错误: missing )")));
    EXPECT_FALSE(dialog.save());
    EXPECT_TRUE(status->text().contains(S("第 2 条规则无效")));
    // One invalid rule refuses the whole save, so the valid first rule is not written either.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ReplyRulesPath(CurrentDirectory()))));

    table->item(1, 2)->setText(QStringLiteral("(closed)"));
    ASSERT_TRUE(dialog.save()) << status->text().toStdString();
    // The test raises no signal here: saving through the dialog must itself bring the rules to the
    // page.
    EXPECT_TRUE(page_->messages().hasRules());
    const ReplyRulesFile file = ReadReplyRulesFile(ReplyRulesPath(CurrentDirectory()), TextCodec("GBK"));
    ASSERT_EQ(file.page(DataCommandPage::Tcp).rules.size(), 2u);
    EXPECT_EQ(file.page(DataCommandPage::Tcp).rules[0].pattern, "^T=(\\d+)$");
}

// A table read from the file and saved again unchanged keeps every field of every rule.
TEST_F(TcpServerFramingTest, RulesDialogSavesWhatItLoadedUnchanged)
{
    ReplyRule r;
    r.kind = MatchKind::Prefix;
    r.matchHex = true;
    r.pattern = "01 03";
    r.replyHex = true;
    r.reply = "00 01 00 00 00 05 01 03 02 00 2A";
    r.checksum = {ChecksumKind::Crc16Modbus, ByteOrder::Little, 6};
    r.delayMs = 40;
    ReplyRulesFile before;
    before.page(DataCommandPage::Client).rules = {r};
    before.page(DataCommandPage::Client).noReplyOtherwise = true;
    const std::string path = ReplyRulesPath(CurrentDirectory());
    ASSERT_TRUE(WriteReplyRulesFile(path, before, TextCodec("GBK")));
    // The dialog loads the Client table when it is built, so the file has to exist by now. The
    // page it is given as parent is still the TCP one.
    ReplyRulesDialog dialog(DataCommandPage::Client, page_.get());
    ASSERT_TRUE(dialog.save());
    // Comparing the images of the whole file catches a change in any field that is written out,
    // including the other pages' tables.
    EXPECT_EQ(ReplyRulesImage(ReadReplyRulesFile(path, TextCodec("GBK")), TextCodec("GBK")),
              ReplyRulesImage(before, TextCodec("GBK")));
}

}  // namespace
