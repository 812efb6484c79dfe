// Process-wide flags that the main window reads when it is asked to close.
#pragma once

#include <atomic>

// Set while the TCP server page listens; written by that page only.
inline std::atomic<bool> TcpServerListening{false};
// Set while the packet page captures; written by that page only.
inline std::atomic<bool> CaptureRunning{false};
