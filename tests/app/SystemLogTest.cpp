/*
 * Checks that lines given to AppendLogLine, by the UI thread or by a worker, reach the list box of
 * the current log page in call order, newest at index 0. Creating a CDlg_Log page makes its list
 * the one SystemLog() returns, and destroying the page ends that. A line from the UI thread is in
 * the list when the call returns, while a worker's line may wait until the UI thread takes it, so
 * tests with workers wait before they count. The time text and the settings are process-wide, so
 * tests put them back.
 */
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/CDlg_Log.h"
#include "app/ProductSettings.h"
#include "res/StringText.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/SystemLog.h"

namespace {

// A log page of its own, initialised as the page host does it, so that it publishes the log.
class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCurrentTimeText({});  // as before the main window's first tick
        page.Create(nullptr);
        // A fatal failure in SetUp keeps the test body from running, so no test uses log while it
        // is still null.
        ASSERT_EQ(SystemLog(), page.list());
        log = page.list();
    }
    void TearDown() override { SetCurrentTimeText({}); }

    QStringList lines() const
    {
        QStringList out;
        for (int i = 0; i < log->GetCount(); ++i)
            out << log->GetText(i);
        return out;
    }

    std::string joined() const { return lines().join(u'|').toStdString(); }

    // qWaitFor runs the event loop while it waits, which lets workers' lines arrive, and gives
    // false after five seconds. Reaching n is enough, so a surplus line shows up only in a later
    // exact check.
    bool waitForLines(int n) const
    {
        return QTest::qWaitFor([&] { return log->GetCount() >= n; }, 5000);
    }

    CDlg_Log page;
    CExtentListBox *log = nullptr;
};

TEST_F(SystemLogTest, LineBeforeTheFirstTickBeginsWithABlank)
{
    AppendLogLine(LogLine(QStringLiteral("TCP开始侦听")));
    EXPECT_EQ(joined(), " TCP开始侦听\r\n");
}

TEST_F(SystemLogTest, LaterLineIsAboveTheEarlierOneWithTheSameTime)
{
    SetCurrentTimeText("2026-05-04 03:02:01");
    AppendLogLine(LogLine(QStringLiteral("first")));
    AppendLogLine(LogLine(QStringLiteral("second")));
    EXPECT_EQ(joined(), "2026-05-04 03:02:01 second\r\n|2026-05-04 03:02:01 first\r\n");
}

TEST_F(SystemLogTest, WorkerLinesKeepCallOrderAmongUiThreadLines)
{
    AppendLogLine(QStringLiteral("u0"));
    std::promise<void> workerLogged, uiLogged;
    std::thread worker([&, ui = uiLogged.get_future()]() mutable {
        AppendLogLine(QStringLiteral("w1"));
        workerLogged.set_value();
        if (ui.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return;
        AppendLogLine(QStringLiteral("w2"));
        AppendLogLine(QStringLiteral("w3"));
    });
    // w1 was called before u1: it must land below u1 even though the UI thread has not yet run
    // its event loop to take the worker's hand-over.
    const bool workerDone = workerLogged.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    AppendLogLine(QStringLiteral("u1"));
    uiLogged.set_value();
    worker.join();
    // Asserted only after join: an ASSERT that returned earlier would destroy a std::thread still
    // joinable, which terminates the program.
    ASSERT_TRUE(workerDone);
    EXPECT_TRUE(waitForLines(5));
    EXPECT_EQ(joined(), "w3|w2|u1|w1|u0");
}

TEST_F(SystemLogTest, ConcurrentWritersLoseNothingAndKeepTheirOwnOrder)
{
    constexpr int kEach = 300;
    std::thread worker([] {
        for (int i = 0; i < kEach; ++i)
            AppendLogLine(QStringLiteral("w%1").arg(i));
    });
    for (int i = 0; i < kEach; ++i) {
        // Events are run after every sixteenth line, so the worker's lines are taken both inside
        // the event loop and between direct calls.
        AppendLogLine(QStringLiteral("u%1").arg(i));
        if (i % 16 == 0)
            QCoreApplication::processEvents();
    }
    worker.join();
    EXPECT_TRUE(waitForLines(2 * kEach));
    ASSERT_EQ(log->GetCount(), 2 * kEach);
    // How the two writers interleave is left open. Each has its own counter from 0, so a lost,
    // doubled or swapped line breaks the match with the next expected number.
    int nextW = 0, nextU = 0;
    for (int i = log->GetCount() - 1; i >= 0; --i) {  // oldest first
        const QString line = log->GetText(i);
        if (line.startsWith(u'w'))
            EXPECT_EQ(line, QStringLiteral("w%1").arg(nextW++));
        else
            EXPECT_EQ(line, QStringLiteral("u%1").arg(nextU++));
    }
    EXPECT_EQ(nextW, kEach);
    EXPECT_EQ(nextU, kEach);
}

// [log] maxLines bounds the log: the newest lines stay, the bottom line says how many went,
// workers' lines included. [display] maxBytes becomes every display's bound.
TEST(SystemLogBounds, SettingsBoundTheLogAndTheDisplays)
{
    const ProductSettings saved = ProductSettings::current();
    ProductSettings settings = saved;
    settings.logMaxLines = 50;
    settings.displayMaxBytes = 123456789;
    ProductSettings::setCurrent(settings);
    {
        CDlg_Log page;
        page.Create(nullptr);
        CExtentListBox *log = page.list();
        for (int i = 0; i < 100; ++i)
            AppendLogLine(QStringLiteral("u%1").arg(i));
        std::thread worker([] {
            for (int i = 0; i < 20; ++i)
                AppendLogLine(QStringLiteral("w%1").arg(i));
        });
        worker.join();
        // The count cannot serve as the signal here: it stopped changing once the bound was
        // reached among the u lines. The worker's last line on top can.
        EXPECT_TRUE(QTest::qWaitFor([&] { return log->GetText(0) == QStringLiteral("w19"); }, 5000));
        // 120 lines went in and 50 stay: w19 to w0 at 0 to 19, then u99 to u70 at 20 to 49. The 70
        // dropped are u0 to u69, and the note about them at 50 makes the count 51.
        ASSERT_EQ(log->GetCount(), 51);
        EXPECT_EQ(log->GetText(49), QStringLiteral("u70"));
        EXPECT_EQ(log->GetText(50), S(str::kLogLinesDropped).arg(70));
        EXPECT_EQ(LineListModel::defaultMaxBytes(), size_t(123456789));
        EXPECT_EQ(log->lines()->maxBytes(), 0u);  // the log has its lines bound instead
        CExtentListBox display;
        EXPECT_EQ(display.lines()->maxBytes(), size_t(123456789));
    }
    ProductSettings::setCurrent(saved);
    // The displays' default bound is a process-wide value of its own, so it is put back besides
    // the settings.
    LineListModel::setDefaultMaxBytes(size_t(saved.displayMaxBytes));
}

TEST(SystemLogLifetime, NothingIsLoggedWithoutALogPageAndTheLogEndsWithIt)
{
    {
        CDlg_Log page;
        page.Create(nullptr);
        ASSERT_NE(SystemLog(), nullptr);
    }
    EXPECT_EQ(SystemLog(), nullptr);
    AppendLogLine(QStringLiteral("dropped"));  // must not crash
    QCoreApplication::processEvents();
}

}  // namespace
