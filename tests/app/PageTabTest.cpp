#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/CPageTab.h"
#include "ui/CDialogPage.h"

namespace {

// A shown host with three created pages, the way the main window sets its pages up.
class PageTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            pages.push_back(std::make_unique<CDialogPage>(tmpl::kNews150));
            ASSERT_TRUE(tab.AddPage(QStringLiteral("page %1").arg(i), pages.back().get(), 150));
        }
        tab.resize(600, 400);
        tab.CreatePages();
        tab.show();
        // Clicks and visibility checks need a window that is really on the screen. A fatal failure
        // here or in the loop above keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    }

    // Index of the only page shown, or -1 when none or several are.
    int shownPage() const
    {
        // With pages 0 and 2 both visible, shown is already 0 when the loop reaches 2, so the
        // result is -1.
        int shown = -1;
        for (int i = 0; i < tab.count(); ++i) {
            if (!tab.page(i)->isVisible())
                continue;
            if (shown != -1)
                return -1;
            shown = i;
        }
        return shown;
    }

    void clickTab(int index)
    {
        QTabBar *bar = tab.tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    // The pages become the host's children; like the main window's, they go before the host.
    CPageTab tab;
    // Members are destroyed in reverse order of declaration, so this list has to stay below tab.
    // Otherwise the host would delete its children first and the unique_ptrs would delete them
    // again.
    std::vector<std::unique_ptr<CDialogPage>> pages;
};

TEST(PageTabCapacity, SeventeenthPageIsRefused)
{
    std::vector<std::unique_ptr<CDialogPage>> pages;
    CPageTab tab;
    for (int i = 0; i < CPageTab::kMaxPages; ++i) {
        pages.push_back(std::make_unique<CDialogPage>(tmpl::kNews150));
        EXPECT_TRUE(tab.AddPage(QString::number(i), pages.back().get(), 150)) << i;
    }
    CDialogPage extra(tmpl::kNews150);
    EXPECT_FALSE(tab.AddPage(QStringLiteral("17"), &extra, 150));
    // Written as a number, so a change of kMaxPages shows up here.
    EXPECT_EQ(tab.count(), 16);
    EXPECT_EQ(tab.page(16), nullptr);
}

TEST_F(PageTabTest, CreatesEveryPageAndShowsTheFirst)
{
    EXPECT_EQ(tab.tabBar()->count(), 3);
    EXPECT_EQ(tab.tabBar()->tabText(2), QStringLiteral("page 2"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tab.page(i)->isCreated());
    EXPECT_EQ(tab.current(), 0);
    EXPECT_EQ(shownPage(), 0);
}

// The window shows before it builds what it does not show: the pages behind other tabs are built
// once the host has painted, each in a pass of the event loop of its own, and a page asked for is
// there at once.
TEST(PageTabStartUp, BuildsThePagesItDoesNotShowAfterItsFirstPaint)
{
    CPageTab tab;
    std::vector<std::unique_ptr<CDialogPage>> pages;  // built, they go before the host
    for (int i = 0; i < 4; ++i) {
        pages.push_back(std::make_unique<CDialogPage>(tmpl::kNews150));
        ASSERT_TRUE(tab.AddPage(QString::number(i), pages.back().get(), 150));
    }
    tab.resize(600, 400);
    tab.CreatePages({2});
    EXPECT_TRUE(pages[0]->isCreated());  // shown
    EXPECT_TRUE(pages[2]->isCreated());  // asked for from the start
    EXPECT_FALSE(pages[1]->isCreated());
    EXPECT_TRUE(tab.page(3)->isCreated());
    EXPECT_FALSE(pages[1]->isCreated());

    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages[1]->isCreated(); }, 5000));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pages[size_t(i)]->isVisible(), i == 0) << i;
    EXPECT_EQ(pages[1]->geometry(), tab.pageArea());
}

struct RangeCase {
    const char *name;
    int index;
    bool pastCount;  // index counts from the page count
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class PageTabOutOfRange : public PageTabTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PageTabOutOfRange, ReturnsMinusOneAndChangesNothing)
{
    // Leaves page 0 first, so that a bad index falling back to the first page would be noticed.
    ASSERT_EQ(tab.SelectPage(1), 0);
    // The page count is known only after SetUp, so a case may hold an offset: Count gives 0 + 3 =
    // 3, the first index past the last page.
    const int index = GetParam().index + (GetParam().pastCount ? tab.count() : 0);
    EXPECT_EQ(tab.SelectPage(index), -1);
    EXPECT_EQ(tab.current(), 1);
    EXPECT_EQ(shownPage(), 1);
    EXPECT_EQ(tab.tabBar()->currentIndex(), 1);
}

INSTANTIATE_TEST_SUITE_P(Indexes, PageTabOutOfRange,
                         ::testing::Values(RangeCase{"MinusOne", -1, false}, RangeCase{"Count", 0, true},
                                           RangeCase{"MaxPages", CPageTab::kMaxPages, false},
                                           RangeCase{"FarNegative", -1000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PageTabTest, SelectPageReturnsThePreviousIndex)
{
    EXPECT_EQ(tab.SelectPage(2), 0);
    EXPECT_EQ(shownPage(), 2);
    EXPECT_EQ(tab.tabBar()->currentIndex(), 2);
    EXPECT_EQ(tab.SelectPage(1), 2);
    EXPECT_EQ(shownPage(), 1);
    EXPECT_EQ(tab.SelectPage(1), 1);  // already current: nothing changes
    EXPECT_EQ(tab.current(), 1);
    EXPECT_EQ(shownPage(), 1);
}

TEST_F(PageTabTest, ClickOnAnotherTabShowsItsPage)
{
    clickTab(2);
    EXPECT_EQ(tab.current(), 2);
    EXPECT_EQ(shownPage(), 2);
    clickTab(0);
    EXPECT_EQ(tab.current(), 0);
    EXPECT_EQ(shownPage(), 0);
}

TEST_F(PageTabTest, ClickOnTheCurrentTabChangesNothing)
{
    ASSERT_EQ(tab.SelectPage(1), 0);
    clickTab(1);
    EXPECT_EQ(tab.current(), 1);
    EXPECT_EQ(shownPage(), 1);
}

TEST_F(PageTabTest, TabBarSelectionFollowsToo)
{
    tab.tabBar()->setCurrentIndex(2);
    EXPECT_EQ(tab.current(), 2);
    EXPECT_EQ(shownPage(), 2);
}

TEST_F(PageTabTest, PagesFillTheAreaBelowTheTabs)
{
    // QRect::bottom() is the last row inside the rectangle: a bar at y 0 that is 30 high ends at
    // 29, and a page may start at 30.
    const int top = tab.tabBar()->geometry().bottom() + 1;
    for (int i = 0; i < tab.count(); ++i) {
        const QRect r = tab.page(i)->geometry();
        EXPECT_GT(r.top(), top - 1) << i;
        EXPECT_LE(r.right(), tab.width()) << i;
        EXPECT_LE(r.bottom(), tab.height()) << i;
        EXPECT_GT(r.height(), tab.height() / 2) << i;
    }
}

}  // namespace
