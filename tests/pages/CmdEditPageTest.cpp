// The command editor page: nine fields saved to datacmd.ini in the current directory.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

#include "net/SystemError.h"
#include "pages/CDlg_CmdEdit.h"
#include "res/ControlIds.h"
#include "support/ScriptedPrompts.h"
#include "ui/DialogBuilder.h"

namespace {

class CmdEditPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    QByteArray fileBytes() const
    {
        QFile f(dir_.filePath(QStringLiteral("datacmd.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QLineEdit *field(const CDlg_CmdEdit &page, int id) { return Ctl<QLineEdit>(&page, id); }

    ScriptedPrompts prompts_;
    QTemporaryDir dir_;
    QString previous_;
};

TEST_F(CmdEditPageTest, SaveWritesTheExactFileImage)
{
    CDlg_CmdEdit page;
    page.Create(nullptr);
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    EXPECT_EQ(fileBytes(), QByteArray("[TCP]\r\ndata1=\r\ndata2=\r\ndata3=\r\n[UDP]\r\ndata1=\r\ndata2=\r\ndata3=\r\n"
                                      "[CLIENT]\r\ndata1=\r\ndata2=\r\ndata3="));
    EXPECT_EQ(prompts_.texts(), QStringList({QString::fromUtf8("命令编辑保存成功！")}));

    int n = 1;
    for (int id : CDlg_CmdEdit::kFieldIds)
        field(page, id)->setText(QStringLiteral("v%1").arg(n++));
    field(page, id::cmdedit::kTcpRow3)->setText(QString::fromUtf8("中文 AB"));
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    EXPECT_EQ(fileBytes(),
              QByteArray("[TCP]\r\ndata1=v1\r\ndata2=v2\r\ndata3=\xD6\xD0\xCE\xC4 AB\r\n[UDP]\r\ndata1=v4\r\n"
                         "data2=v5\r\ndata3=v6\r\n[CLIENT]\r\ndata1=v7\r\ndata2=v8\r\ndata3=v9"));
}

TEST_F(CmdEditPageTest, LoadsTheFileWhenCreatedAndKeysClearAndSave)
{
    QFile f(dir_.filePath(QStringLiteral("datacmd.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[tcp] trailing\r\nDATA1=  padded  \r\n[UDP]\r\ndata2=\"quoted\"\r\n[CLIENT]\r\ndata3=" +
            QByteArray(600, 'z'));
    f.close();
    CDlg_CmdEdit page;
    page.Create(nullptr);
    EXPECT_EQ(field(page, id::cmdedit::kTcpRow1)->text(), QStringLiteral("padded"));
    EXPECT_EQ(field(page, id::cmdedit::kUdpRow2)->text(), QStringLiteral("quoted"));
    EXPECT_EQ(field(page, id::cmdedit::kClientRow3)->text(), QString(511, QLatin1Char('z')));

    // Esc empties the fields and leaves the file alone; Enter in a field saves.
    const QByteArray before = fileBytes();
    QTest::keyClick(field(page, id::cmdedit::kTcpRow1), Qt::Key_Escape);
    for (int id : CDlg_CmdEdit::kFieldIds)
        EXPECT_TRUE(field(page, id)->text().isEmpty()) << id;
    EXPECT_EQ(fileBytes(), before);
    field(page, id::cmdedit::kClientRow1)->setText(QStringLiteral("x"));
    QTest::keyClick(field(page, id::cmdedit::kClientRow1), Qt::Key_Return);
    EXPECT_TRUE(fileBytes().contains("[CLIENT]\r\ndata1=x\r\n"));
}

// Enter, from the main keys or the keypad, saves once: one file write, one box.
struct EnterCase {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const EnterCase &c, std::ostream *os)
{
    *os << c.name;
}

class CmdEditEnter : public CmdEditPageTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(CmdEditEnter, SavesExactlyOnce)
{
    CDlg_CmdEdit page;
    page.Create(nullptr);
    field(page, id::cmdedit::kTcpRow1)->setText(QStringLiteral("once"));
    QTest::keyClick(field(page, id::cmdedit::kTcpRow1), GetParam().key, GetParam().modifiers);
    EXPECT_EQ(prompts_.texts(), QStringList({QString::fromUtf8("命令编辑保存成功！")}));
    EXPECT_TRUE(fileBytes().startsWith("[TCP]\r\ndata1=once\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Keys, CmdEditEnter,
                         ::testing::Values(EnterCase{"Return", Qt::Key_Return, Qt::NoModifier},
                                           EnterCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const auto &info) { return std::string(info.param.name); });

// A value the user did not touch goes back to the file byte for byte, also when the code page
// cannot show it; an edited one is written from its new text.
struct RoundTripCase {
    const char *name;
    QByteArray value;  // data1 of [TCP] as the file holds it
    QByteArray saved;  // what a save writes for it, untouched
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

class CmdEditRoundTrip : public CmdEditPageTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(CmdEditRoundTrip, UntouchedValuesAreWrittenBackAsLoaded)
{
    QFile f(dir_.filePath(QStringLiteral("datacmd.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[TCP]\r\ndata1=" + GetParam().value + "\r\ndata2=\x80\xFF\r\ndata3=" + QByteArray(4, '\x80'));
    f.close();
    CDlg_CmdEdit page;
    page.Create(nullptr);
    field(page, id::cmdedit::kTcpRow3)->setText(QStringLiteral("new"));  // edited: from its text
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    EXPECT_EQ(fileBytes(), "[TCP]\r\ndata1=" + GetParam().saved +
                               "\r\ndata2=\x80\xFF\r\ndata3=new\r\n[UDP]\r\n"
                               "data1=\r\ndata2=\r\ndata3=\r\n[CLIENT]\r\ndata1=\r\ndata2=\r\ndata3=");
    // A second save of the same fields writes the same again.
    const QByteArray first = fileBytes();
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    EXPECT_EQ(fileBytes(), first);
}

INSTANTIATE_TEST_SUITE_P(Values, CmdEditRoundTrip,
                         ::testing::Values(RoundTripCase{"Undecodable", "\x80\xFF", "\x80\xFF"},
                                           RoundTripCase{"GbkText", "\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},
                                           // 510 bytes and the first half of a GBK pair: the 511-byte cut splits it.
                                           RoundTripCase{"PairCutAt511Bytes", QByteArray(510, 'a') + "\xD6\xD0",
                                                         QByteArray(510, 'a') + "\xD6"},
                                           RoundTripCase{"TrimmedAndUnquoted", "  \"x\x80\"  ", "x\x80"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A save that cannot open the file says so, with the file and the system's reason, and nothing
// is reported saved.
TEST_F(CmdEditPageTest, AFileThatCannotBeOpenedIsReportedWithTheFileAndTheReason)
{
    CDlg_CmdEdit page;
    page.Create(nullptr);
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("datacmd.ini")));  // a directory in the way
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("datacmd.ini"));
    EXPECT_EQ(
        prompts_.texts(),
        QStringList(
            {QString::fromUtf8("写入文件失败: %1: %2").arg(path, QString::fromStdString(SystemErrorText(EISDIR)))}));
}

// A current directory that was removed under the program: nothing can be created there.
TEST_F(CmdEditPageTest, ASaveIntoARemovedDirectoryIsReported)
{
    CDlg_CmdEdit page;
    page.Create(nullptr);
    QTemporaryDir gone;
    ASSERT_TRUE(QDir::setCurrent(gone.path()));
    ASSERT_TRUE(gone.remove());
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    QDir::setCurrent(dir_.path());
    ASSERT_EQ(prompts_.texts().size(), 1);
    EXPECT_TRUE(prompts_.texts()[0].startsWith(QString::fromUtf8("写入文件失败: ")));
    EXPECT_TRUE(
        prompts_.texts()[0].endsWith(QStringLiteral("datacmd.ini: ") + QString::fromStdString(SystemErrorText(ENOENT))))
        << prompts_.texts()[0].toStdString();
}

// A paste with line breaks stays in its own value: the UDP commands survive the next load.
TEST_F(CmdEditPageTest, APastedSectionLineCannotReplaceTheUdpCommands)
{
    {
        CDlg_CmdEdit page;
        page.Create(nullptr);
        field(page, id::cmdedit::kUdpRow1)->setText(QStringLiteral("udp1"));
        QApplication::clipboard()->setText(QStringLiteral("line1\r\n[UDP]\r\ndata1=INJECTED"));
        QTest::keyClick(field(page, id::cmdedit::kTcpRow1), Qt::Key_V, Qt::ControlModifier);
        Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    }
    EXPECT_EQ(fileBytes().count("\r\n"), 11) << fileBytes().toStdString();
    CDlg_CmdEdit reloaded;
    reloaded.Create(nullptr);
    EXPECT_EQ(field(reloaded, id::cmdedit::kUdpRow1)->text(), QStringLiteral("udp1"));
    EXPECT_EQ(field(reloaded, id::cmdedit::kTcpRow1)->text(), QStringLiteral("line1 [UDP] data1=INJECTED"));
}

// A file an editor saved with a UTF-8 byte-order mark loads whole and keeps the mark when saved.
TEST_F(CmdEditPageTest, AByteOrderMarkNeitherHidesTheFirstSectionNorIsLost)
{
    QFile f(dir_.filePath(QStringLiteral("datacmd.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF[TCP]\r\ndata1=first\r\n[UDP]\r\ndata1=u");
    f.close();
    CDlg_CmdEdit page;
    page.Create(nullptr);
    EXPECT_EQ(field(page, id::cmdedit::kTcpRow1)->text(), QStringLiteral("first"));
    EXPECT_EQ(field(page, id::cmdedit::kUdpRow1)->text(), QStringLiteral("u"));
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    EXPECT_TRUE(fileBytes().startsWith("\xEF\xBB\xBF[TCP]\r\ndata1=first\r\n")) << fileBytes().toStdString();
}

TEST_F(CmdEditPageTest, AFailedWriteIsReportedWithTheFileAndTheReason)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    CDlg_CmdEdit page;
    page.Create(nullptr);
    const QString path = dir_.filePath(QStringLiteral("datacmd.ini"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));
    Ctl<QPushButton>(&page, id::cmdedit::kSave)->click();
    EXPECT_EQ(
        prompts_.texts(),
        QStringList(
            {QString::fromUtf8("写入文件失败: %1: %2").arg(path, QString::fromStdString(SystemErrorText(ENOSPC)))}));
}

}  // namespace
