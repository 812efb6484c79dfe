#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>

#include <ostream>
#include <algorithm>
#include <string>

#include "MainWindowFixture.h"
#include "app/ProductSettings.h"
#include "auxiliary/CWebBrowser2.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "ui/CDialogPage.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/Icons.h"
#include "ui/SystemLog.h"

namespace {

// Checks the shape only, not the ranges: a text such as "2024-13-45 99:99:99" would match too. The
// anchors refuse extra text around the stamp.
const QRegularExpression kDateTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));

// The texts of a popup in order: "-" for a separator, "text>" for a sub-menu followed by its items.
QStringList menuTexts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("-");
        } else if (a->menu()) {
            out << a->text() + u'>';
            out << menuTexts(a->menu());
            // The closing mark shows where the sub-menu ends. Joined with "|", the help popup
            // reads "在线帮助>|邮件帮助|<|-|关于"; without the "<" an item that had slipped into the
            // sub-menu would read the same as one after it.
            out << QStringLiteral("<");
        } else {
            out << a->text();
        }
    }
    return out;
}

TEST_F(MainWindowTest, MenuBarHoldsEveryCommandWithItsText)
{
    const QList<QAction *> popups = main->menuBar()->actions();
    ASSERT_EQ(popups.size(), 2);
    EXPECT_EQ(popups[0]->text(), S("功能"));
    EXPECT_EQ(popups[1]->text(), S("帮助"));
    EXPECT_EQ(
        menuTexts(popups[0]->menu()).join(u'|').toStdString(),
        "IP信息|-|TCP Server|UDP Server|TCP/UDP Client|串口|命令编辑|协议数据包|系统日志|行业资讯|规则应答|-|退  出");
    // The system menu's About entry of other desktops may follow.
    const QString help = menuTexts(popups[1]->menu()).join(u'|');
    EXPECT_TRUE(help.startsWith(S("帮助|-|在线帮助>|邮件帮助|<|-|关于"))) << help.toStdString();

    struct Command {
        int id;
        const char *text;
    };
    for (const Command c : {Command{id::menu::kIpInfo, "IP信息"}, Command{id::menu::kTcpServer, "TCP Server"},
                            Command{id::menu::kUdpServer, "UDP Server"}, Command{id::menu::kClient, "TCP/UDP Client"},
                            Command{id::menu::kSerial, "串口"}, Command{id::menu::kCmdEdit, "命令编辑"},
                            Command{id::menu::kPacket, "协议数据包"}, Command{id::menu::kLog, "系统日志"},
                            Command{id::menu::kNews, "行业资讯"}, Command{id::menu::kExit, "退  出"},
                            Command{id::menu::kHelp, "帮助"}, Command{id::menu::kMailHelp, "邮件帮助"},
                            Command{id::menu::kAbout, "关于"}, Command{id::menu::kReplyRules, "规则应答"}}) {
        QAction *a = menuCommand(c.id);
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->text(), S(c.text)) << c.id;
    }
}

TEST_F(MainWindowTest, PagesAreRegisteredInTabOrder)
{
    const QStringList titles{S("TCP Server"), S("UDP Server"), S("TCP/UDP Client"), S("串口"),
                             S("命令编辑"),   S("协议数据包"), S("系统日志"),       S("行业资讯")};
    QTabBar *bar = main->pageTab()->tabBar();
    ASSERT_EQ(bar->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        EXPECT_EQ(bar->tabText(i), titles[i]) << i;
    EXPECT_EQ(main->pageTab()->current(), id::page::kTcpServer);
    EXPECT_EQ(main->windowTitle(), S("Norvale V3.03"));
}

// Pairs a menu command id with the tab index it must select. The same index also addresses the
// page through main->page().
struct PageCommand {
    int id;
    int index;
};

// GoogleTest finds this overload by argument type and prints the command id on a failure instead
// of the raw bytes of the struct.
void PrintTo(const PageCommand &c, std::ostream *os)
{
    *os << c.id;
}

// The fixture derives from plain ::testing::Test, so the parameter comes in through
// WithParamInterface while SetUp, TearDown and the helpers stay shared with the TEST_F cases.
class MainWindowPageCommand : public MainWindowTest, public ::testing::WithParamInterface<PageCommand> {};

TEST_P(MainWindowPageCommand, MenuItemSelectsItsTab)
{
    // Needed for the visibility loop at the end: isVisible() is false for every child of a window
    // that is not shown, the selected page included.
    showMain();
    QAction *item = menuCommand(GetParam().id);
    ASSERT_NE(item, nullptr);
    item->trigger();
    const int index = GetParam().index;
    EXPECT_EQ(main->pageTab()->current(), index);
    EXPECT_EQ(main->pageTab()->tabBar()->currentIndex(), index);
    for (int i = 0; i < main->pageTab()->count(); ++i)
        EXPECT_EQ(main->page(i)->isVisible(), i == index) << i;
}

INSTANTIATE_TEST_SUITE_P(Commands, MainWindowPageCommand,
                         ::testing::Values(PageCommand{id::menu::kTcpServer, id::page::kTcpServer},
                                           PageCommand{id::menu::kUdpServer, id::page::kUdpServer},
                                           PageCommand{id::menu::kClient, id::page::kClient},
                                           PageCommand{id::menu::kSerial, id::page::kSerial},
                                           PageCommand{id::menu::kCmdEdit, id::page::kCmdEdit},
                                           PageCommand{id::menu::kPacket, id::page::kPacket},
                                           PageCommand{id::menu::kLog, id::page::kLog},
                                           PageCommand{id::menu::kNews, id::page::kNews}),
                         [](const auto &info) { return std::to_string(info.param.id); });

TEST_F(MainWindowTest, StatusBarShowsTheProductLineAndPlaceholders)
{
    // The expected contact details come from the same settings object, so changing the product
    // settings does not break this test.
    const ProductSettings &settings = ProductSettings::current();
    EXPECT_TRUE(main->statusText(0).startsWith(S("Norvale V3.03"))) << main->statusText(0).toStdString();
    EXPECT_TRUE(main->statusText(0).contains(QStringLiteral("E-Mail:") + settings.supportEmail));
    EXPECT_TRUE(main->statusText(0).contains(QStringLiteral("QQ:") + settings.contactNumber));
    // The test neither calls OnTimer nor runs the event loop, so parts 1 to 3 still hold their
    // bare labels.
    EXPECT_EQ(main->statusText(1), S("运行时间"));
    EXPECT_EQ(main->statusText(2), S("日期"));
    EXPECT_EQ(main->statusText(3), S("时间"));
    EXPECT_EQ(main->statusText(4), QString());
}

// The status bar is the bottom 28 pixels of the window across its whole width, its parts side by
// side with their right edges at 500, 685, 755 and 825 pixels and the last one to the end.
TEST_F(MainWindowTest, StatusBarRunsAlongTheBottomWithPartsAtTheirEdges)
{
    showMain();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->frameFitted(); }, 5000));  // see WindowSizeTest
    // Wider than the template (and than the test screen): the last part runs to the new edge.
    main->resize(main->minimumSize().expandedTo(QSize(1000, 700)));
    QCoreApplication::processEvents();
    main->OnTimer();
    ASSERT_EQ(main->size(), QSize(1000, 700)) << main->minimumSize().width();
    QStatusBar *bar = main->statusBar();
    const QRect area(bar->mapTo(main.get(), QPoint(0, 0)), bar->size());
    EXPECT_EQ(area.height(), 28);
    EXPECT_EQ(area.left(), 0);
    EXPECT_EQ(area.width(), main->width());
    EXPECT_EQ(area.bottom(), main->height() - 1);

    const int edges[] = {500, 685, 755, 825, bar->width()};
    int left = 0;
    for (int i = 0; i < 5; ++i) {
        const QRect part = main->statusPartGeometry(i);
        EXPECT_EQ(part.x(), left) << "part " << i;
        EXPECT_EQ(part.x() + part.width(), edges[i]) << "part " << i;
        EXPECT_EQ(part.top(), 0) << "part " << i;
        EXPECT_EQ(part.height(), 28) << "part " << i;
        left = edges[i];
    }
    // Icon 128 leads part 0, inside it and before its text.
    auto *icon = bar->findChild<QLabel *>(QStringLiteral("part0icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(QRect(QPoint(0, 0), main->statusPartGeometry(0).size()).contains(icon->geometry()));
    EXPECT_EQ(icon->pixmap().toImage(), ResourceIcon(128).pixmap(16, 16).toImage());
}

// The window's small icon is icon 143; its large one stays icon 128.
TEST_F(MainWindowTest, SmallWindowIconIs143)
{
    const QIcon icon = main->windowIcon();
    EXPECT_EQ(icon.pixmap(16, 16).toImage(), ResourceIcon(143).pixmap(16, 16).toImage());
    EXPECT_EQ(icon.pixmap(32, 32).toImage(), ResourceIcon(128).pixmap(32, 32).toImage());
    // If both resources held the same picture, the 16-pixel check above would pass with either
    // icon; this rules that out.
    EXPECT_NE(ResourceIcon(143).pixmap(16, 16).toImage(), ResourceIcon(128).pixmap(16, 16).toImage());
}

// Every page fills its tab's area, and every control it shows lies whole inside it.
TEST_F(MainWindowTest, EveryPageFitsItsTabWithEveryControlWhole)
{
    showMain();
    CPageTab *tab = main->pageTab();
    // Read once and used for all tabs, so a page that changed the area when selected would fail
    // the geometry check.
    const QRect hostArea = tab->pageArea();
    ASSERT_TRUE(tab->rect().contains(hostArea));
    for (int i = 0; i < tab->count(); ++i) {
        tab->SelectPage(i);
        CDialogPage *page = tab->page(i);
        SCOPED_TRACE(page->accessibleName().toStdString());
        EXPECT_EQ(page->geometry(), hostArea);
        int controls = 0;
        for (QWidget *w : page->findChildren<QWidget *>()) {
            // Widgets that are windows of their own, such as popups, are not placed inside the
            // page, and hidden controls may lie anywhere.
            if (w->isWindow() || !w->isVisibleTo(page))
                continue;
            // A control can sit inside a nested container, so its corner is mapped to page
            // coordinates; its own geometry() is relative to its direct parent only.
            const QRect placed(w->mapTo(page, QPoint(0, 0)), w->size());
            EXPECT_TRUE(page->rect().contains(placed))
                << w->metaObject()->className() << " " << w->objectName().toStdString() << " at " << placed.x() << ","
                << placed.y() << " " << placed.width() << "x" << placed.height();
            ++controls;
        }
        // Keeps the loop from passing just because it found nothing to check. A page whose
        // template lists no controls is exempt.
        if (!page->dialogTemplate().controls.empty()) {
            EXPECT_GT(controls, 0);
        }
    }
}

TEST_F(MainWindowTest, TickShowsRunningTimeDateAndTime)
{
    // The tick is called by hand instead of being waited for. Each call counts as one second, so
    // the first gives 01秒 and the second 02秒.
    main->OnTimer();
    EXPECT_EQ(main->statusText(1), S("运行时间:00天00小时00分01秒"));
    const QString now = QString::fromStdString(CurrentTimeText());
    EXPECT_TRUE(kDateTime.match(now).hasMatch()) << now.toStdString();
    // Part 2 holds the date and part 3 the time; joined with one space they must equal the full
    // stamp.
    EXPECT_EQ(main->statusText(2) + u' ' + main->statusText(3), now);
    main->OnTimer();
    EXPECT_EQ(main->statusText(1), S("运行时间:00天00小时00分02秒"));
    // The time text is shared beyond this window, so it is cleared for the tests that follow. The
    // checks above use EXPECT, which lets a failing run reach this line as well.
    SetCurrentTimeText({});
}

TEST_F(MainWindowTest, StartupLineIsLoggedWithItsOwnTime)
{
    CExtentListBox *log = SystemLog();
    ASSERT_NE(log, nullptr);
    ASSERT_GE(log->GetCount(), 1);
    const QString line = log->GetText(0);
    // The line names the directory of datacmd.ini and the recordings.
    const QString tail = S(" Norvale V3.03 启动成功 (数据目录: ") + QDir::currentPath() + S(")\r\n");
    ASSERT_TRUE(line.endsWith(tail)) << line.toStdString();
    // What remains ahead of the tail is the stamp. The tail begins with the separating space, so a
    // correct stamp is exactly 19 characters long.
    const QString stamp = line.left(line.size() - tail.size());
    EXPECT_TRUE(kDateTime.match(stamp).hasMatch()) << stamp.toStdString();
}

struct CloseCase {
    const char *name;
    bool listening;
    bool capturing;
    bool udpListening;
    bool refused;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class MainWindowClose : public MainWindowTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    // A refused close must ask exactly once and leave the window up; an accepted one must ask
    // nothing and hide it. The prompt count is asserted first because the checks after it read
    // entry 0.
    void expectOutcome()
    {
        const CloseCase &c = GetParam();
        if (c.refused) {
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].text, S("请首先停止侦听！"));
            EXPECT_EQ(prompts.shown[0].caption, S("Norvale V3.03"));
            EXPECT_EQ(prompts.shown[0].buttons, PromptButtons::Ok);
            EXPECT_TRUE(main->isVisible());
        } else {
            EXPECT_TRUE(prompts.shown.empty());
            EXPECT_FALSE(main->isVisible());
            EXPECT_EQ(main->result(), QDialog::Rejected);
        }
    }
};

TEST_P(MainWindowClose, CloseBox)
{
    showMain();
    if (GetParam().listening)
        startListening();
    // The capture starts after the TCP server because startCapture ends by clearing the recorded
    // prompts. Its own recording question is therefore not counted as a refusal.
    if (GetParam().capturing)
        startCapture();
    if (GetParam().udpListening)
        startUdpListening();
    main->close();
    expectOutcome();
}

// "Both" still expects a single prompt, although two things hold the window open. A listening UDP
// server alone does not hold it.
INSTANTIATE_TEST_SUITE_P(Flags, MainWindowClose,
                         ::testing::Values(CloseCase{"TcpServerListens", true, false, false, true},
                                           CloseCase{"CaptureRuns", false, true, false, true},
                                           CloseCase{"Both", true, true, false, true},
                                           CloseCase{"Neither", false, false, false, false},
                                           CloseCase{"OnlyTheUdpServerListens", false, false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Esc anywhere in the main window does nothing: no close, no question, whatever has the focus and
// whether or not something listens. Closing stays with the title bar and the tray.
struct EscapeCase {
    const char *name;
    int page;  // the page holding the control, or -1 for the window's own parts
    int id;    // the control's id; for page -1: 0 the window, 1 the advert pane, 2 the tab bar
    bool listening;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MainWindowEscape : public MainWindowTest, public ::testing::WithParamInterface<EscapeCase> {
protected:
    QWidget *target() const
    {
        const EscapeCase &c = GetParam();
        if (c.page >= 0)
            return Ctl<QWidget>(main->page(c.page), c.id);
        if (c.id == 1)
            return main->advertPane();
        if (c.id == 2)
            return main->pageTab()->tabBar();
        return main.get();
    }
};

TEST_P(MainWindowEscape, DoesNothing)
{
    showMain();
    if (GetParam().listening)
        startListening();
    if (GetParam().page >= 0)
        main->pageTab()->SelectPage(GetParam().page);
    QWidget *w = target();
    ASSERT_NE(w, nullptr);
    bool finished = false;
    // QDialog emits finished when it is ended through done(), accept() or reject(), so the flag
    // also catches an end that visibility alone might miss.
    QObject::connect(main.get(), &QDialog::finished, main.get(), [&finished] { finished = true; });
    // The key goes straight to the chosen widget. One that ignores it passes it up to its parents,
    // and a plain QDialog at the top would answer Esc with reject().
    QTest::keyClick(w, Qt::Key_Escape);
    // Lets anything the key press queued run before the outcome is judged.
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(finished);
    // This check matters most in the listening case: a reject() there would be refused and leave
    // the window visible, so only the recorded prompt would give it away.
    EXPECT_TRUE(prompts.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Focus, MainWindowEscape,
    ::testing::Values(EscapeCase{"TcpServerSendRow", id::page::kTcpServer, id::tcp::kRowEdit1, false},
                      EscapeCase{"UdpServerPort", id::page::kUdpServer, id::udp::kPort, false},
                      EscapeCase{"ClientAddress", id::page::kClient, id::client::kHost, false},
                      EscapeCase{"LogList", id::page::kLog, id::log::kDisplay, false},
                      EscapeCase{"AdvertPane", -1, 1, false}, EscapeCase{"TabBar", -1, 2, false},
                      EscapeCase{"Window", -1, 0, false}, EscapeCase{"WindowWhileListening", -1, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, RefusedCloseCanBeRepeatedOnceTheServerStops)
{
    showMain();
    startListening();
    main->reject();
    EXPECT_TRUE(main->isVisible());
    stopListening(*main);
    main->reject();
    EXPECT_FALSE(main->isVisible());
    // The one prompt belongs to the first, refused attempt; the second closed without asking.
    EXPECT_EQ(prompts.shown.size(), 1u);
}

// "退  出" ends the process at once with code 0, listening or not. It runs in a helper process
// that builds the main window, lets the TCP server page listen on 127.0.0.1 and gives the
// command; it ends with 3 if the command returned.
TEST(MainWindowExit, ExitCommandEndsTheProcessWithCodeZeroWhileListening)
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(env);
    // Error output goes through to the test's own, while standard output stays captured for the
    // last check.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(NORVALE_EXIT_HELPER), {});
    ASSERT_TRUE(helper.waitForStarted(10000)) << helper.errorString().toStdString();
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    // The other codes tell where the helper stopped: 4 when the server did not listen, 2 when the
    // close was not refused with exactly one prompt, 3 when the command returned.
    EXPECT_EQ(helper.exitCode(), 0);
    // The helper prints this only after the refused close, so it proves the server was holding the
    // window when the exit command was given.
    EXPECT_EQ(helper.readAllStandardOutput().trimmed(), QByteArray("listening"));
}

}  // namespace
