// The main window's clock: the running time counted in timer ticks, the date and time texts, and
// the process-wide CurrentTimeText with which log lines begin.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct RunningTime {
    int32_t seconds = 0, minutes = 0, hours = 0, days = 0;

    void Advance();              // one tick of timer 0
    std::string Format() const;  // "运行时间:%02d天%02d小时%02d分%02d秒"
};

std::string DateText(const std::tm &local);  // "%02d-%02d-%02d" of year, month, day
std::string TimeText(const std::tm &local);  // "%02d:%02d:%02d"
std::tm LocalNow();

// Written by the UI thread's timer, read from any thread; each read is a whole value.
std::string CurrentTimeText();
void SetCurrentTimeText(std::string text);
// Grows with every SetCurrentTimeText: a writer of many lines reads the text again only when
// this has moved, instead of copying it under the lock for each line.
uint64_t CurrentTimeGeneration();
