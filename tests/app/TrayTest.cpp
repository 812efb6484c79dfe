#include <QTimer>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "res/ControlIds.h"
#include "res/StringText.h"

namespace {

// Qt's offscreen platform has no notification area, like many Linux desktops.
TEST_F(MainWindowTest, WithoutATrayMinimisingKeepsTheWindow)
{
    EXPECT_FALSE(main->tray().installed());
    EXPECT_TRUE(prompts.shown.empty());  // a missing tray is not an error worth a box
    showMain();
    main->showMinimized();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->isMinimized());
}

TEST_F(MainWindowTest, TrayMenuHasItsThreeItemsWithTheFirstAsDefault)
{
    QMenu *menu = main->tray().menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), S("显示主窗口"));
    EXPECT_EQ(items[1]->text(), S("隐藏主窗口"));
    EXPECT_EQ(items[2]->text(), S("关    闭"));
    EXPECT_EQ(menu->defaultAction(), items[0]);
    EXPECT_TRUE(items[0]->font().bold());
    EXPECT_FALSE(items[1]->font().bold());
    EXPECT_EQ(items[0]->data().toInt(), id::menu::kTrayShow);
    EXPECT_EQ(items[1]->data().toInt(), id::menu::kTrayHide);
    EXPECT_EQ(items[2]->data().toInt(), id::menu::kTrayClose);
}

struct TrayCase {
    const char *name;
    bool startVisible;
    int menuItem;  // -1: a notification instead
    unsigned id;
    QSystemTrayIcon::ActivationReason reason;
    int taken;  // the notification's result
    bool endVisible;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TrayCase &c, std::ostream *os)
{
    *os << c.name;
}

class TrayCommand : public MainWindowTest, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(TrayCommand, ShowsOrHidesTheMainWindow)
{
    const TrayCase &c = GetParam();
    showMain();
    if (!c.startVisible)
        main->hide();
    if (c.menuItem >= 0)
        main->tray().menu()->actions().at(c.menuItem)->trigger();
    else
        EXPECT_EQ(main->tray().HandleNotification(c.id, c.reason), c.taken);
    EXPECT_EQ(main->isVisible(), c.endVisible);
    EXPECT_TRUE(prompts.shown.empty());
}

constexpr unsigned kId = CDlg_Main::kTrayId;
INSTANTIATE_TEST_SUITE_P(
    Commands, TrayCommand,
    ::testing::Values(TrayCase{"HideItem", true, 1, 0, {}, 0, false}, TrayCase{"ShowItem", false, 0, 0, {}, 0, true},
                      TrayCase{"DoubleClickShows", false, -1, kId, QSystemTrayIcon::DoubleClick, 1, true},
                      TrayCase{"SingleClickDoesNothing", false, -1, kId, QSystemTrayIcon::Trigger, 1, false},
                      TrayCase{"ContextClickLeavesItToTheMenu", false, -1, kId, QSystemTrayIcon::Context, 1, false},
                      TrayCase{"OtherIconIsNotTaken", false, -1, kId + 1, QSystemTrayIcon::DoubleClick, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TrayCloseEndsTheWindowEvenWhileListening)
{
    showMain();
    startListening();
    main->tray().menu()->actions().at(2)->trigger();
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(main->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(MainWindowTest, ShowItemRestoresAMinimisedWindow)
{
    showMain();
    main->showMinimized();
    QCoreApplication::processEvents();
    main->tray().menu()->actions().at(0)->trigger();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());
}

// The desktop's answer replaced by "there is a notification area", so the offscreen platform
// behaves like a desktop with a tray.
class WithTray : public MainWindowTest {
protected:
    void SetUp() override
    {
        CTrayNotifyIcon::setTrayProbe([] { return true; });
        MainWindowTest::SetUp();
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        CTrayNotifyIcon::setTrayProbe(nullptr);
    }
};

// The main window's run is the program's life: minimising to the tray and 隐藏主窗口 must not
// end it, and the page shown comes back with the window; only 关    闭 ends it here.
TEST_F(WithTray, RunOutlivesMinimiseAndHideAndEndsOnTheTrayClose)
{
    ASSERT_TRUE(main->tray().installed());
    std::vector<std::string> steps;
    auto state = [this] {
        return std::string(main->isVisible() ? "shown" : "hidden") + (main->isMinimized() ? " minimised" : "") +
               " page " + std::to_string(main->pageTab()->current());
    };
    // Each step is timed from the one before it, so that on a slow run (a loaded machine,
    // ThreadSanitizer) a late step still lets the window take in the previous one first.
    std::function<void()> hideItem = [&] {
        steps.push_back("hide item: " + state());
        main->tray().menu()->actions().at(0)->trigger();
        QTimer::singleShot(50, main.get(), [&] {
            steps.push_back("show item: " + state());
            main->tray().menu()->actions().at(2)->trigger();
        });
    };
    QTimer::singleShot(50, main.get(), [&] {
        startListening();
        main->pageTab()->SelectPage(id::page::kCmdEdit);
        main->showMinimized();
        QTimer::singleShot(100, main.get(), [&] {
            steps.push_back("minimised: " + state());
            main->tray().HandleNotification(CDlg_Main::kTrayId, QSystemTrayIcon::DoubleClick);
            QTimer::singleShot(50, main.get(), [&] {
                steps.push_back("double-click: " + state());
                main->tray().menu()->actions().at(1)->trigger();
                QTimer::singleShot(100, main.get(), hideItem);
            });
        });
    });
    // Never waits longer than this, even if the run failed to end.
    QTimer::singleShot(10000, main.get(), [&] { main->done(99); });
    EXPECT_EQ(main->Run(), QDialog::Accepted);
    const std::string page = " page " + std::to_string(id::page::kCmdEdit);
    EXPECT_EQ(steps, (std::vector<std::string>{"minimised: hidden" + page, "double-click: shown" + page,
                                               "hide item: hidden" + page, "show item: shown" + page}));
    EXPECT_TRUE(prompts.shown.empty());
}

// A tray that can go away, as when the panel holding the notification area ends.
bool trayThere = true;

class WithVanishingTray : public MainWindowTest {
protected:
    void SetUp() override
    {
        trayThere = true;
        CTrayNotifyIcon::setTrayProbe([] { return trayThere; });
        MainWindowTest::SetUp();
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        CTrayNotifyIcon::setTrayProbe(nullptr);
    }
};

// Hidden to the tray, the window is reachable only through it: when the tray goes, the window
// comes back by itself within a tick, and minimising then minimises instead of hiding.
TEST_F(WithVanishingTray, TheWindowComesBackWhenTheTrayGoes)
{
    ASSERT_TRUE(main->tray().installed());
    showMain();
    main->tray().menu()->actions().at(1)->trigger();
    ASSERT_FALSE(main->isVisible());
    main->OnTimer();
    EXPECT_FALSE(main->isVisible()) << "shown again while the tray is still there";

    trayThere = false;
    main->OnTimer();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());

    main->showMinimized();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(prompts.shown.empty());
}

// A window that is done (closed by the tray's 关    闭) is not brought back by a later tick.
TEST_F(WithVanishingTray, AClosedWindowStaysClosed)
{
    showMain();
    main->tray().menu()->actions().at(2)->trigger();
    trayThere = false;
    main->OnTimer();
    EXPECT_FALSE(main->isVisible());
}

// An allowed close by the close box ends the run as well, with the cancel result.
TEST_F(MainWindowTest, RunEndsOnAnAllowedClose)
{
    QTimer::singleShot(50, main.get(), [&] { main->close(); });
    QTimer::singleShot(10000, main.get(), [&] { main->done(99); });
    EXPECT_EQ(main->Run(), QDialog::Rejected);
}

}  // namespace
