/*
 * Counts elapsed ticks into days, hours, minutes and seconds, formats dates and times, and keeps
 * one time text for the whole process behind a mutex, with an atomic counter that tells readers
 * when it has changed.
 */
#include "ui/Clock.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "res/Strings.h"

namespace {
std::mutex g_timeLock;
std::string g_timeText;  // empty until the first tick
std::atomic<uint64_t> g_timeGeneration{0};

std::string format(const char *pattern, int a, int b, int c)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}
}  // namespace

// Each unit carries into the next: a tick at 23:59:59 gives 00:00:00 and one more day.
void RunningTime::Advance()
{
    if (++seconds < 60)
        return;
    seconds = 0;
    if (++minutes < 60)
        return;
    minutes = 0;
    if (++hours == 24) {
        hours = 0;
        ++days;
    }
}

std::string RunningTime::Format() const
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, str::kRunningTimeFormat, days, hours, minutes, seconds);
    return buffer;
}

std::string DateText(const std::tm &local)
{
    return format("%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string TimeText(const std::tm &local)
{
    return format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string CurrentTimeText()
{
    std::lock_guard lock(g_timeLock);
    return g_timeText;
}

// The counter moves after the text, under the same lock. A caching reader must load the counter
// first and the text second; the other way round it could keep an old text under the new number.
void SetCurrentTimeText(std::string text)
{
    std::lock_guard lock(g_timeLock);
    g_timeText = std::move(text);
    g_timeGeneration.fetch_add(1, std::memory_order_release);
}

uint64_t CurrentTimeGeneration()
{
    return g_timeGeneration.load(std::memory_order_acquire);
}
