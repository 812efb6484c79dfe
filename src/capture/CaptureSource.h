// Where captured frames come from: a live adapter through libpcap, or a .pcap file played back
// (tests and benchmarks without privileges). Also the set-up of a live capture, step by step,
// each step with the failure the page reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureConfig.h"
#include "net/Socket.h"

struct pcap;
struct bpf_program;
struct timeval;
struct CaptureSetUp;
class CaptureSource;
CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride, const std::string &filter);

// Called once per frame with its captured bytes (at most the snap length) and the time the
// kernel took it.
using CaptureFrameHandler = void (*)(void *context, const uint8_t *frame, size_t length, const timeval &stamp);

// A pcap stream that comes from another process (the capture helper's shared ring,
// HelperCapture.h), taken apart here, never waiting: what decides when to read is the capture
// thread's poll on the stream's descriptor.
class PcapStream {
public:
    virtual ~PcapStream() = default;
    // As CaptureSource::Dispatch.
    virtual int Dispatch(int maxFrames, CaptureFrameHandler handler, void *context) = 0;
    // Whole records are buffered: the next Dispatch gives frames without any new byte.
    virtual bool hasBuffered() const = 0;
    // At a stop: the writer is told to end, and what it still sends within `ms` is handed on.
    virtual void Finish(int ms, CaptureFrameHandler handler, void *context) = 0;
    virtual int linkType() const = 0;
    virtual bool Stats(unsigned &received, unsigned &dropped) const = 0;
    // Takes in what the writer has said of its counts, without waiting.
    virtual void Refresh() = 0;
    virtual std::string lastError() const = 0;
};

class CaptureSource {
public:
    using FrameHandler = CaptureFrameHandler;

    ~CaptureSource();
    CaptureSource(const CaptureSource &) = delete;
    CaptureSource &operator=(const CaptureSource &) = delete;

    // A capture file; null with the reason when it cannot be read.
    static std::unique_ptr<CaptureSource> OpenOffline(const std::string &path, std::string *error);
    // A live capture read from `stream`, whose descriptor `fd` is readable when it has news. `filter` is the expression
    // the writer applies already ("" for none).
    static std::unique_ptr<CaptureSource> FromStream(int fd, std::unique_ptr<PcapStream> stream, std::string filter);

    int linkType() const;
    bool isOffline() const { return offline_; }
    bool isStream() const { return stream_ != nullptr; }
    // Readable when frames are waiting (a live adapter); -1 for a file, which is always ready.
    int selectableFd() const { return fd_; }
    // Frames are waiting that the descriptor does not show (read ahead from a stream).
    bool hasBuffered() const { return stream_ && stream_->hasBuffered(); }

    // Hands at most `maxFrames` waiting frames to the handler without blocking. Returns how many
    // it handed; 0 when none is waiting or a file has ended (then `ended()` is true); -1 on an
    // error (see lastError()).
    int Dispatch(int maxFrames, FrameHandler handler, void *context);
    bool ended() const { return ended_; }
    // At a stop, for a stream: what its writer still sends within `ms`. Nothing for the others.
    void Finish(int ms, FrameHandler handler, void *context);

    // The kernel's counts for a live capture: frames received and dropped for lack of room. For a
    // stream, the writer's last counts, taken in by Refresh (and by every Dispatch).
    bool Stats(unsigned &received, unsigned &dropped) const;
    void Refresh()
    {
        if (stream_)
            stream_->Refresh();
    }
    std::string lastError() const;

    // From now on only the frames the libpcap filter expression accepts are handed on (a live
    // adapter filters in the kernel; a stream whose writer did not filter is filtered here).
    // False, with libpcap's words, when it does not compile.
    bool SetFilter(const std::string &expression, std::string *error);
    // The expression in force, "" for none.
    const std::string &filter() const { return filter_; }

private:
    friend CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride, const std::string &filter);
    CaptureSource(pcap *handle, bool offline);
    static void OnStreamFrame(void *self, const uint8_t *frame, size_t length, const timeval &stamp);

    pcap *pcap_ = nullptr;
    bool offline_ = false;
    bool loopback_ = false;  // a live loopback adapter: the kernel drops the leaving copies
    bool ended_ = false;
    int fd_ = -1;
    std::string filter_;
    std::unique_ptr<PcapStream> stream_;
    // A filter of our own on a stream: the compiled program, and the caller's handler meanwhile.
    std::unique_ptr<bpf_program> streamFilter_;
    pcap *streamFilterHandle_ = nullptr;
    FrameHandler outer_ = nullptr;
    void *outerContext_ = nullptr;
};

// The outcome of setting up a live capture. The steps keep the failure messages the page
// shows; `error` is the errno (a libpcap error mapped to the nearest errno), `detail` the
// system's or libpcap's own words for the log.
struct CaptureSetUp {
    // kFilter: the filter expression was refused (detail: libpcap's words); nothing started.
    enum Step { kDone = 0, kSocket = 1, kHostName = 2, kBind = 3, kOptions = 5, kMode = 6, kFilter = 7 };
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
// and a large kernel buffer (ConfigureCaptureHandle); 6 activates and makes the handle non-blocking. A non-empty
// `filter` is then compiled and applied in the kernel (kFilter when libpcap refuses it). UI thread; may wait for the
// resolver.
CaptureSetUp SetUpCaptureSocket(const std::string &interfaceOverride, const std::string &filter = {});

// Steps 2 and 3 alone, for both ways of capturing: the adapter named, or the one holding the host
// name's first IPv4 address. False with the step's failure filled in.
bool ChooseCaptureAdapter(CaptureSetUp &setUp, const std::string &interfaceOverride);

// The adapter whose addresses include `address` (dotted IPv4), else one whose subnet contains
// it; "" when none does.
std::string FindCaptureDevice(const std::string &address, std::string *error);
// The adapter steps 2 and 3 choose when no adapter is named; "" when they would fail. May wait
// for the resolver.
std::string HostNameCaptureDevice();

// `text` with every "%1" replaced by `value`.
std::string FillIn(const char *text, const std::string &value);
