// Where captured frames come from: a live adapter through libpcap, or a .pcap file played back
// (tests and benchmarks without privileges). Also the set-up of a live capture, step by step,
// each step with the failure the page reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/Socket.h"

struct pcap;
struct CaptureSetUp;
class CaptureSource;
CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride);

// A pcap stream that arrives on a pipe (the capture helper's output, HelperCapture.h): libpcap
// reads its records, and the stream decides how much can be read without waiting.
class PcapStream {
public:
    using FrameHandler = void (*)(void *context, const uint8_t *frame, size_t length);
    virtual ~PcapStream() = default;
    // As CaptureSource::Dispatch, for the handle reading this stream.
    virtual int Dispatch(pcap *handle, int maxFrames, FrameHandler handler, void *context) = 0;
    virtual std::string lastError(pcap *handle) const = 0;
};

class CaptureSource {
public:
    // Called once per frame with its captured bytes (at most the snap length).
    using FrameHandler = void (*)(void *context, const uint8_t *frame, size_t length);

    ~CaptureSource();
    CaptureSource(const CaptureSource &) = delete;
    CaptureSource &operator=(const CaptureSource &) = delete;

    // A capture file; null with the reason when it cannot be read.
    static std::unique_ptr<CaptureSource> OpenOffline(const std::string &path, std::string *error);
    // A live capture read from `stream`, whose bytes arrive on `fd`; the handle reads the stream.
    static std::unique_ptr<CaptureSource> FromStream(pcap *handle, int fd, std::unique_ptr<PcapStream> stream);

    int linkType() const;
    bool isOffline() const { return offline_; }
    // Readable when frames are waiting (a live adapter); -1 for a file, which is always ready.
    int selectableFd() const { return fd_; }

    // Hands at most `maxFrames` waiting frames to the handler without blocking. Returns how many
    // it handed; 0 when none is waiting or a file has ended (then `ended()` is true); -1 on an
    // error (see lastError()).
    int Dispatch(int maxFrames, FrameHandler handler, void *context);
    bool ended() const { return ended_; }

    // The kernel's counts for a live capture: frames received and dropped for lack of room.
    bool Stats(unsigned &received, unsigned &dropped) const;
    std::string lastError() const;

    // From now on only the frames the libpcap filter expression accepts are handed on (a live
    // adapter filters in the kernel). False, with libpcap's words, when it does not compile.
    bool SetFilter(const std::string &expression, std::string *error);

private:
    friend CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride);
    CaptureSource(pcap *handle, bool offline);

    pcap *pcap_ = nullptr;
    bool offline_ = false;
    bool ended_ = false;
    int fd_ = -1;
    std::unique_ptr<PcapStream> stream_;  // ends after the handle that reads it
};

// The outcome of setting up a live capture. The steps keep the failure messages the page
// shows; `error` is the errno (a libpcap error mapped to the nearest errno), `detail` the
// system's or libpcap's own words for the log.
struct CaptureSetUp {
    enum Step { kDone = 0, kSocket = 1, kHostName = 2, kBind = 3, kOptions = 5, kMode = 6 };
    // The box text of a failed step, as the page shows it.
    static const char *StepMessage(int step);

    int failedStep = kDone;
    int error = 0;
    std::string detail;
    std::string hint;                       // the fix for the log, when the set-up knows one
    std::string device;                     // the adapter asked for, or chosen in step 3
    Socket permissionSocket;                // step 1's packet socket; stays open until stop
    std::unique_ptr<CaptureSource> source;  // set when every step succeeded
};

// Step 1 opens a raw packet socket (fails without CAP_NET_RAW); 2 reads the host name into a
// buffer of 256 bytes (a 64-character name is Linux's longest); 3 resolves it to its first IPv4 address and finds the
// adapter that holds that address (a non-empty `interfaceOverride`, such as "lo" or "any", is taken as it is); 5
// creates the libpcap handle with the snap length, packed ring blocks handed over at least every kCaptureBlockTimeoutMs
// and a large kernel buffer; 6 switches to promiscuous mode, activates and makes the handle non-blocking. UI thread;
// may wait for the resolver.
CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride);

// The adapter whose addresses include `address` (dotted IPv4), else one whose subnet contains
// it; "" when none does.
std::string FindCaptureDevice(const std::string &address, std::string *error);
// The adapter steps 2 and 3 choose when no adapter is named; "" when they would fail. May wait
// for the resolver.
std::string HostNameCaptureDevice();

// The kernel buffer asked for a live capture.
inline constexpr int kCaptureBufferBytes = 32 << 20;
// How long a partly filled ring block waits before it is handed over: the list's latency.
inline constexpr int kCaptureBlockTimeoutMs = 30;
