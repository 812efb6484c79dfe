// The TCP server page's send rows, timed send, data commands, export, copy and counters, and the
// boxes they raise, driven as a user drives them against real clients on 127.0.0.1.
#include "pages/TcpServerPageFixture.h"

using namespace testing_support;

namespace {

TEST_F(TcpServerPageTest, SendRowGoesToTheSelectedClientOrToAll)
{
    listen();
    Socket &a = connectClient();
    Socket &b = connectClient();
    setText(1039, QStringLiteral("hi"));
    click(1080);  // nothing selected: nothing sent, nothing said
    pump(30);
    std::string gotA, gotB;
    readAvailable(a, gotA);
    EXPECT_TRUE(gotA.empty());
    EXPECT_TRUE(prompts_.shown.empty());

    ctl<QListWidget>(1010)->setCurrentRow(1);
    click(1080);
    ASSERT_TRUE(readAtLeast(b, gotB, 2));
    EXPECT_EQ(gotB, "hi");
    EXPECT_EQ(page_->TxCount(), 2);

    ctl<QCheckBox>(1065)->setChecked(true);
    setText(1043, QStringLiteral("4F 2a"));
    ctl<QCheckBox>(1041)->setChecked(true);
    click(1081);
    gotA.clear();
    gotB.clear();
    ASSERT_TRUE(readAtLeast(a, gotA, 2));
    ASSERT_TRUE(readAtLeast(b, gotB, 2));
    EXPECT_EQ(gotA, "\x4F\x2A");
    EXPECT_EQ(gotB, "\x4F\x2A");
    EXPECT_EQ(page_->TxCount(), 6);
}

TEST_F(TcpServerPageTest, GroupSendOfAnOddHexRowTellsEachClientAndStopsTimedSend)
{
    listen();
    for (int i = 0; i < 3; ++i)
        connectClient();
    ctl<QCheckBox>(1065)->setChecked(true);
    ctl<QCheckBox>(1041)->setChecked(true);
    setText(1039, QStringLiteral("ABC"));
    ctl<QCheckBox>(1038)->click();
    ASSERT_TRUE(page_->timedSendRunning());
    click(1080);
    EXPECT_EQ(prompts_.count(S("输入格式不符合要求!")), 3);
    EXPECT_FALSE(page_->timedSendRunning());
    EXPECT_FALSE(ctl<QCheckBox>(1038)->isChecked());

    // A bad digit ends the whole send at the first client.
    prompts_.clear();
    setText(1039, QStringLiteral("0x41"));
    click(1080);
    EXPECT_EQ(prompts_.texts(), QStringList({S("输入的16进制格式错误!")}));
}

TEST_F(TcpServerPageTest, TimedSendNeedsAtLeast100Milliseconds)
{
    for (const QString &interval : {QStringLiteral("99"), QString()}) {
        prompts_.clear();
        setText(1040, interval);
        ctl<QCheckBox>(1038)->click();
        EXPECT_EQ(prompts_.texts(), QStringList({S("发送时间间隔太短!")})) << interval.toStdString();
        EXPECT_FALSE(ctl<QCheckBox>(1038)->isChecked());
        EXPECT_FALSE(page_->timedSendRunning());
    }
    prompts_.clear();
    setText(1040, QStringLiteral("100"));
    ctl<QCheckBox>(1038)->click();
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_TRUE(page_->timedSendRunning());
    ctl<QCheckBox>(1038)->click();
    EXPECT_FALSE(page_->timedSendRunning());
}

TEST_F(TcpServerPageTest, TimedSendSendsTheFilledRowsInOrderOnEveryTick)
{
    listen();
    Socket &c = connectClient();
    ctl<QListWidget>(1010)->setCurrentRow(0);
    setText(1039, QStringLiteral("1"));
    setText(1044, QStringLiteral("3"));
    setText(1040, QStringLiteral("100"));
    ctl<QCheckBox>(1038)->click();
    std::string got;
    ASSERT_TRUE(readAtLeast(c, got, 6));
    ctl<QCheckBox>(1038)->click();
    EXPECT_EQ(got.substr(0, 6), "131313");
}

TEST_F(TcpServerPageTest, DataCommandBoxesFillRowsFromTheFile)
{
    // Missing file: the box is cleared again with the message.
    ctl<QCheckBox>(1097)->click();
    EXPECT_FALSE(ctl<QCheckBox>(1097)->isChecked());
    EXPECT_EQ(prompts_.texts(), QStringList({S("未找到命令行配置信息，请在‘命令编辑’模块中进行配置！")}));

    QFile file(QDir(dir_.path()).filePath(QStringLiteral("datacmd.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[TCP]\r\ndata1=" + QByteArray(600, 'x') + "\r\ndata3=  \"quoted\"  \r\n[UDP]\r\ndata2=udp");
    file.close();
    prompts_.clear();
    ctl<QCheckBox>(1097)->click();
    EXPECT_TRUE(ctl<QCheckBox>(1097)->isChecked());
    EXPECT_EQ(field(1039), QString(511, QLatin1Char('x')));
    setText(1043, QStringLiteral("typed"));
    ctl<QCheckBox>(1095)->click();  // no data2 in [TCP]: emptied, box stays checked
    EXPECT_TRUE(ctl<QCheckBox>(1095)->isChecked());
    EXPECT_EQ(field(1043), QString());
    ctl<QCheckBox>(1096)->click();
    EXPECT_EQ(field(1044), QStringLiteral("quoted"));
    ctl<QCheckBox>(1097)->click();  // unchecked: the row is emptied
    EXPECT_EQ(field(1039), QString());
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TcpServerPageTest, ExportWritesTheLinesNewestFirstToANameEndingInTxt)
{
    click(1055);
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
        click(1055);
        QFile out(elsewhere.filePath(k.written));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << k.written.toStdString();
        EXPECT_EQ(out.readAll(), expected);
        EXPECT_EQ(prompts_.texts(), QStringList({S("数据导出完成！")}));
        EXPECT_EQ(QDir::currentPath(), dir_.path());
    }
    prompts_.clear();
    click(1055);  // cancelled: nothing written, nothing said
    EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TcpServerPageTest, DoubleClickCopiesTheDataWithoutThePeer)
{
    listen();
    Socket &c = connectClient();
    ctl<QCheckBox>(1022)->setChecked(true);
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

TEST_F(TcpServerPageTest, CountersAndDisplayClearSeparately)
{
    listen();
    Socket &c = connectClient();
    ASSERT_TRUE(sendAll(c, "abc"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 3; }));
    click(1013);
    EXPECT_EQ(field(1012), QStringLiteral("0"));
    EXPECT_EQ(field(1011), QStringLiteral("0"));
    EXPECT_EQ(page_->display()->GetCount(), 1);
    ASSERT_TRUE(sendAll(c, "de"));
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 2; }));
    click(1054);
    EXPECT_EQ(page_->display()->GetCount(), 0);
    EXPECT_EQ(page_->display()->horizontalExtent(), 0);
    EXPECT_TRUE(waitFor([&] { return field(1012) == QStringLiteral("2"); }));
}

TEST_F(TcpServerPageTest, DataArrivingUnderASendRowBoxWaitsForItToClose)
{
    listen();
    Socket &a = connectClient();
    connectClient();
    ctl<QCheckBox>(1062)->click();
    ctl<QCheckBox>(1065)->setChecked(true);
    ctl<QCheckBox>(1041)->setChecked(true);
    setText(1039, QStringLiteral("ABC"));
    prompts_.modalMs = 50;
    ASSERT_TRUE(sendAll(a, "early"));
    click(1080);  // the data is waiting while the box of the first client is open
    EXPECT_EQ(prompts_.count(S("输入格式不符合要求!")), 2);
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == 5; }));
    EXPECT_TRUE(waitFor([&] { return prompts_.count(S("输入格式不符合要求!")) == 3; }));
    EXPECT_EQ(prompts_.maxDepth, 1);
    EXPECT_EQ(page_->TxCount(), 0);
}

}  // namespace
