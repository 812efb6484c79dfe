// Capture through the helper norvale-capture, for a program without CAP_NET_RAW of its own: the
// helper alone holds the capabilities, opens the adapter, applies the filter expression in the
// kernel and writes a pcap stream into a ring of shared memory (CaptureRing.h), which is taken
// apart here where it lies without ever waiting on it. The helper's counts come on its standard
// error. It gets no other input than its arguments, the ring, and a socket on standard input
// whose end tells it to stop, so it ends with this process.
#pragma once

#include <string>

struct CaptureSetUp;

// The helper's file name, and where it is looked for: beside the running program (a build tree),
// then in the install's libexec folder relative to it.
inline constexpr char kCaptureHelperName[] = "norvale-capture";
// The group an installed helper is restricted to.
inline constexpr char kCaptureGroup[] = "norvale-capture";

// The helper to run, "" when there is none. A path set with SetCaptureHelperPath comes first.
std::string FindCaptureHelper();
// Tests name a helper (or a stand-in) of their own; "" goes back to looking for it.
void SetCaptureHelperPath(std::string path);

// The set-up of a capture when the program itself lacks CAP_NET_RAW (`error` is why the packet
// socket was refused): steps 2 and 3 as for a capture of our own, then the helper runs steps 5
// and 6 and applies `filter`. Every failure keeps its step's message and gives the log a reason
// and a fix.
void SetUpCaptureThroughHelper(CaptureSetUp &setUp, const std::string &interfaceOverride, const std::string &filter,
                               int error);

// The same with a given helper, for tests.
CaptureSetUp SetUpCaptureWithHelper(const std::string &helper, const std::string &interfaceOverride,
                                    const std::string &filter = {});

// How long the helper may take to open the adapter and send the stream's header; past it the
// capture is given up. And how long a stop lets the helper hand over what it still has.
inline constexpr int kHelperStartMs = 5000;
inline constexpr int kHelperFinishMs = 600;
