// The system log: the list of the log page, newest line on top.
#pragma once

#include <QString>

class CExtentListBox;

// Published by the log page when it initialises; null before.
void SetSystemLog(CExtentListBox *list);
CExtentListBox *SystemLog();

// Inserts text at the top of the log. Callable from any thread and never blocks on the UI
// thread: lines are inserted by the UI thread, in the order of the calls.
void AppendLogLine(const QString &text);

// CurrentTimeText, a blank, the event and "\r\n": the format every log line follows.
QString LogLine(const QString &event);

// A text of the string table that begins an event after the time with a blank of its own
// (" 接收来自"), without that blank: LogLine puts one there already.
QString LogEventText(const char *utf8);
