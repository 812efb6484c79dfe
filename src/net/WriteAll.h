// Writing every byte to a descriptor, as the files the program records into need it: a write
// interrupted by a signal is repeated, a short one goes on with the rest, and one rule for the
// write that takes nothing without an error (no room: ENOSPC). Any thread.
#pragma once

#include <string_view>

// 0 when every byte went to the descriptor, else the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);
