// The main window's size: it opens at its template's size (or the screen's room, when that is
// less), never below it, and grown, its displays, the packet list, the hex view and the web
// panes take the extra room while buttons and fields keep their size and their places.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "app/CDlg_Main.h"
#include "net/LocalHostEntry.h"
#include "res/ControlIds.h"
#include "support/ScriptedPrompts.h"
#include "ui/CDialogPage.h"
#include "ui/DialogBuilder.h"

namespace {

struct ControlCase {
    const char *name;
    int page;  // -1: a control of the window itself
    int id;
    bool wider, taller;  // how it takes the extra room; neither: it keeps its size
};

void PrintTo(const ControlCase &c, std::ostream *os)
{
    *os << c.name;
}

class WindowSize : public ::testing::TestWithParam<ControlCase> {
protected:
    void SetUp() override
    {
        SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
        main = std::make_unique<CDlg_Main>();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        // The one fit to the screen that follows the first show is done before the sizes here
        // are set; on a slow run it would come in the middle of them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->frameFitted(); }, 5000));
    }
    QWidget *control(const ControlCase &c) const
    {
        if (c.page < 0)
            return Ctl<QWidget>(main.get(), c.id);
        main->pageTab()->SelectPage(c.page);
        return Ctl<QWidget>(main->page(c.page), c.id);
    }
    // The control's place in the window, after the layouts have followed a resize.
    QRect placeOf(QWidget *w, QSize windowSize)
    {
        main->resize(windowSize);
        QCoreApplication::processEvents();
        EXPECT_EQ(main->size(), windowSize);
        return QRect(w->mapTo(main.get(), QPoint(0, 0)), w->size());
    }

    ScriptedPrompts prompts_;
    std::unique_ptr<CDlg_Main> main;
};

TEST_P(WindowSize, GrownTheDisplaysTakeTheRoomAndTheRestKeepsItsSize)
{
    const ControlCase &c = GetParam();
    QWidget *w = control(c);
    ASSERT_NE(w, nullptr);
    const QSize base = main->minimumSize().expandedTo(QSize(1000, 640));
    const QRect before = placeOf(w, base);
    const QRect after = placeOf(w, base + QSize(300, 200));
    EXPECT_EQ(after.width() - before.width(), c.wider ? 300 : 0);
    EXPECT_EQ(after.height() - before.height(), c.taller ? 200 : 0);
    // What keeps its size keeps its place among its neighbours: it moves as a whole, by the extra
    // room or not at all.
    if (!c.wider) {
        EXPECT_TRUE(after.x() == before.x() || after.x() == before.x() + 300) << after.x() << " " << before.x();
    }
    if (!c.taller) {
        EXPECT_TRUE(after.y() == before.y() || after.y() == before.y() + 200) << after.y() << " " << before.y();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, WindowSize,
    ::testing::Values(ControlCase{"TcpDisplay", id::page::kTcpServer, id::tcp::kDisplay, true, true},
                      ControlCase{"TcpListenButton", id::page::kTcpServer, id::tcp::kListen, false, false},
                      ControlCase{"TcpPortField", id::page::kTcpServer, id::tcp::kPort, false, false},
                      ControlCase{"TcpSendRow", id::page::kTcpServer, id::tcp::kRowEdit1, false, false},
                      ControlCase{"TcpClientList", id::page::kTcpServer, id::tcp::kClientList, false, false},
                      ControlCase{"UdpPeerList", id::page::kUdpServer, id::udp::kPeerList, false, false},
                      ControlCase{"LogDisplay", id::page::kLog, id::log::kDisplay, true, true},
                      ControlCase{"PacketList", id::page::kPacket, id::packet::kList, true, true},
                      ControlCase{"HexView", id::page::kPacket, id::packet::kHex, true, false},
                      ControlCase{"NewsPane", id::page::kNews, id::news::kBrowser, true, true},
                      ControlCase{"AdvertPane", -1, id::main::kAdvert, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The template's size is the least the window takes; on a screen with less room the window fits
// the screen and its pages scroll.
TEST(WindowOpening, NeverLargerThanTheScreensRoomNorSmallerThanTheTemplate)
{
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts prompts;
    CDlg_Main main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QRect room = main.screen()->availableGeometry();
    EXPECT_LE(main.width(), room.width());
    EXPECT_LE(main.height(), room.height());
    EXPECT_EQ(main.minimumSize(), main.size());  // as it opens, at the least it takes
    main.resize(main.size() - QSize(100, 100));
    EXPECT_EQ(main.size(), main.minimumSize());
}

}  // namespace
