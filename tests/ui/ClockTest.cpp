#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ui/Clock.h"

namespace {

struct TickCase {
    const char *name;
    RunningTime before;
    const char *after;  // the status bar text after one more tick
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TickCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunningTimeTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(RunningTimeTick, ShowsTheCarriedFields)
{
    RunningTime t = GetParam().before;
    t.Advance();
    EXPECT_EQ(t.Format(), GetParam().after);
}

// RunningTime's fields are seconds, minutes, hours, days.
INSTANTIATE_TEST_SUITE_P(
    Rollovers, RunningTimeTick,
    ::testing::Values(TickCase{"FirstTick", {0, 0, 0, 0}, "运行时间:00天00小时00分01秒"},
                      TickCase{"SecondsIntoMinute", {59, 0, 0, 0}, "运行时间:00天00小时01分00秒"},
                      TickCase{"MinutesIntoHour", {59, 59, 0, 0}, "运行时间:00天01小时00分00秒"},
                      TickCase{"HoursIntoDay", {59, 59, 23, 0}, "运行时间:01天00小时00分00秒"},
                      TickCase{"NoCarryBeforeTheEdge", {58, 59, 23, 0}, "运行时间:00天23小时59分59秒"},
                      TickCase{"HundredthDayWidensTheDayField", {59, 59, 23, 99}, "运行时间:100天00小时00分00秒"},
                      TickCase{"LongRun", {59, 59, 23, 1234}, "运行时间:1235天00小时00分00秒"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClockTexts, DateAndTimeArePaddedFields)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(DateText(t), "2026-03-07");
    EXPECT_EQ(TimeText(t), "09:05:03");
}

// Log lines written before the first tick carry an empty time; readers on other threads always
// see a whole value while the UI thread rewrites it.
TEST(CurrentTimeText, EmptyUntilSetThenWholeValuesAcrossThreads)
{
    EXPECT_EQ(CurrentTimeText(), "");
    const std::string a = "2026-01-01 00:00:00", b = "2026-12-31 23:59:59";
    std::vector<std::string> seen;
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i)
            seen.push_back(CurrentTimeText());
    });
    for (int i = 0; i < 20000; ++i)
        SetCurrentTimeText(i % 2 ? a : b);
    reader.join();
    for (const std::string &s : seen)
        ASSERT_TRUE(s.empty() || s == a || s == b) << s;
    SetCurrentTimeText({});
}

}  // namespace
