// The start-up network check. There is no socket library to start on Linux; what the program
// needs is that the system hands out IPv4 stream sockets. UI thread, at start.
#pragma once

bool CheckWinsock();
