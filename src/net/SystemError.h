// The text of a system error (an errno value) as the user reads it: in Chinese, UTF-8, whatever
// the session's locale, so that a Chinese box or log line never ends in English. Any thread.
#pragma once

#include <string>

// glibc's own Chinese message when the zh_CN.UTF-8 locale and its translations are installed,
// otherwise the program's table; "未知的错误 N" for a number neither knows.
std::string SystemErrorText(int errnum);

// The program's table alone (what SystemErrorText falls back to); empty for a number it lacks.
std::string SystemErrorTableText(int errnum);
