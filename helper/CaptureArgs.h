// The command line of norvale-capture, checked before anything is opened:
//   norvale-capture --interface NAME --snaplen N --promiscuous 0|1 [--filter EXPRESSION] [--ring]
// Each option exactly once (--filter and --ring at most once), nothing else. Kept apart from main() so that a test can
// check every refusal without capturing.
#pragma once

#include <functional>
#include <string>

#include "capture/CaptureConfig.h"

struct CaptureArgs {
    std::string interface;
    int snapLength = 0;
    bool promiscuous = false;
    std::string filter;  // a libpcap expression, "" for none; compiled once the adapter is open
    // Standard output is a shared ring (capture/CaptureRing.h) and standard input a socket for
    // the wake-ups; else the stream goes to standard output as it is.
    bool ring = false;
};

// Snap lengths accepted; libpcap's own largest is 262144.
inline constexpr int kMinSnapLength = 1;
inline constexpr int kMaxSnapLength = 262144;
// Whether an adapter of that name exists now ("any" is libpcap's all-adapters pseudo-device).
using AdapterExists = std::function<bool(const std::string &name)>;

// True with `out` filled, or false with one line saying what is wrong in `error`.
bool ParseCaptureArgs(int argc, const char *const *argv, const AdapterExists &exists, CaptureArgs &out,
                      std::string &error);

inline constexpr char kCaptureUsage[] =
    "usage: norvale-capture --interface NAME --snaplen 1-262144 --promiscuous 0|1 [--filter EXPRESSION] [--ring]\n"
    "Captures on one adapter and writes the packets the filter expression accepts to standard output\n"
    "as a pcap stream, until SIGTERM, until standard output is closed, or until standard input\n"
    "reaches its end. The kernel's counts go to standard error once a second and at the end.\n"
    "With --ring, standard output is the program's shared ring and standard input a socket, on\n"
    "which a byte tells the program that records are waiting.\n";
