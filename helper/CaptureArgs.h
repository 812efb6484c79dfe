// The command line of norvale-capture, checked before anything is opened:
//   norvale-capture --interface NAME --snaplen N --promiscuous 0|1
// Each option exactly once, nothing else. Kept apart from main() so that a test can check every
// refusal without capturing.
#pragma once

#include <functional>
#include <string>

struct CaptureArgs {
    std::string interface;
    int snapLength = 0;
    bool promiscuous = false;
};

// Snap lengths accepted; libpcap's own largest is 262144.
inline constexpr int kMinSnapLength = 1;
inline constexpr int kMaxSnapLength = 262144;
// Exit codes of the helper, read by the program to tell the user why a capture did not start.
enum HelperExit {
    kHelperStopped = 0,         // SIGTERM aside, every normal end: stdout closed, stdin at its end
    kHelperFailed = 1,          // the capture failed while it ran
    kHelperRefused = 2,         // the arguments were refused
    kHelperNoPermission = 3,    // the adapter could not be opened for lack of privileges
    kHelperNoAdapter = 4,       // the adapter disappeared before it could be opened
    kHelperCannotOpen = 5,      // any other failure to open or activate the adapter
    kHelperKeptPrivileges = 6,  // the capabilities could not be dropped, so nothing was captured
};

// Whether an adapter of that name exists now ("any" is libpcap's all-adapters pseudo-device).
using AdapterExists = std::function<bool(const std::string &name)>;

// True with `out` filled, or false with one line saying what is wrong in `error`.
bool ParseCaptureArgs(int argc, const char *const *argv, const AdapterExists &exists, CaptureArgs &out,
                      std::string &error);

inline constexpr char kCaptureUsage[] =
    "usage: norvale-capture --interface NAME --snaplen 1-262144 --promiscuous 0|1\n"
    "Captures on one adapter and writes the packets to standard output as a pcap stream, until\n"
    "SIGTERM, until standard output is closed, or until standard input reaches its end.\n";
