// What norvale-cli prints: one line per event on standard output, as the data display and the
// system log show it (or as one JSON object), and its messages and summary on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/time.h>
#include <string_view>

#include "cli/CliArgs.h"
#include "cli/LineFormatter.h"
#include "codec/Framer.h"
#include "codec/TextCodec.h"

// A descriptor written in whole lines, never waiting for it: the loop watches it together with
// the signals and the network, so a reader that stops reading never freezes the run. On a
// terminal every event goes out at once; otherwise the lines gather in a buffer that goes out
// when it is full and whenever the program is about to wait (so a script reading a pipe still
// sees an idle server's lines without delay).
//
// Every write ends at a line end. Into a pipe or a socket a write is at most PIPE_BUF bytes, which
// a pipe keeps whole however many writers share it, so lines of up to 4095 bytes never mix with
// another instance's; a longer line goes out alone, and may then mix. A file opened for appending
// (--output, or ">>" in the shell) takes each write whole, so there lines stay whole at any length.
class LineOutput {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;
    static constexpr size_t kPipeWriteBytes = 4096;  // PIPE_BUF on Linux
    // Beyond this many unwritten bytes the loop reads nothing more until the output takes some.
    static constexpr size_t kBacklogBytes = size_t(4) << 20;

    // Standard output (or another inherited descriptor): a pipe or terminal is reopened as a
    // description of our own without blocking, so that other holders of it are not affected.
    explicit LineOutput(int fd);
    ~LineOutput();
    LineOutput(const LineOutput &) = delete;
    LineOutput &operator=(const LineOutput &) = delete;

    // Writes to `path` instead, created if need be and opened for appending. False with the
    // system's errno when it cannot be opened.
    bool OpenFile(const std::string &path, int &errnum);

    // The buffer to build the next line in (append to it), then EndLine.
    std::string &buffer() { return buffer_; }
    void EndLine();
    // After whole lines (each with its end) were appended to the buffer.
    void EndLines();
    // Writes what the output takes now, without waiting.
    void Flush();
    // Bytes written into the buffer that have not gone out yet.
    size_t backlog() const { return buffer_.size() - start_; }
    // The descriptor to watch for POLLOUT while there is a backlog.
    int fd() const { return fd_; }
    // At the end of the run: waits at most `ms` for the output to take the backlog. False when it
    // did not (the rest is dropped and counted in dropped()).
    bool Drain(int ms);
    size_t dropped() const { return dropped_; }
    // False once a write failed (the reader went away, the disk is full); nothing is written
    // after that, and the run ends.
    bool ok() const { return ok_; }
    // The errno of the failed write; 0 while ok.
    int error() const { return error_; }

private:
    enum class Kind { Stream, Socket, Whole };  // pipe or terminal / socket / file or device
    size_t nextWrite() const;
    ssize_t writeSome(size_t count);
    void compact();

    int fd_;
    int ownFd_ = -1;         // a description opened here (closed with the output)
    bool mayBlock_ = false;  // an inherited pipe that could not be reopened: poll before writing
    Kind kind_ = Kind::Whole;
    bool lineMode_;
    bool ok_ = true;
    int error_ = 0;
    size_t dropped_ = 0;
    std::string buffer_;
    size_t start_ = 0;  // buffer_[start_, size) has not gone out
};

// The time of an event: CurrentTimeText's "%02d-%02d-%02d %02d:%02d:%02d", worked out once per
// second. Also keeps the process-wide CurrentTimeText up to date, which the recorders use.
class EventClock {
public:
    const std::string &Now();
    // The time of a JSON event, UTC in RFC 3339 with microseconds ("2027-01-05T00:22:41.123456Z"),
    // so that the lines of instances on many machines and time zones merge in order. Now, or the
    // given time (a packet's kernel time).
    void AppendUtc(std::string &out);
    void AppendUtc(std::string &out, const timeval &at);

private:
    long long second_ = -1;
    std::string text_;
    long long utcSecond_ = -1;
    std::string utcText_;  // up to the seconds, "2027-01-05T00:22:41"
};

// The marks of a framed message: in a text line after its peer, as the display shows them
// (" [不完整]"); in JSON a "marks" array of their names ("incomplete", "cut", "bad-length",
// "check-failed"), so that "peer" stays the peer.
struct DataMarks {
    FrameMark frame = FrameMark::Complete;
    bool checkBad = false;
    bool any() const { return frame != FrameMark::Complete || checkBad; }
};

// The line of an event in the format the user chose.
class Printer {
public:
    Printer(LineOutput &out, const CommonOptions &options, EventClock &clock);
    ~Printer();
    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;
    const std::string &name() const { return name_; }

    bool quiet() const { return quiet_; }
    bool hex() const { return hex_; }
    bool json() const { return json_; }
    const TextCodec &codec() const { return codec_; }

    // Where this instance listens or sends from ("127.0.0.1:7000"), carried by every JSON event
    // from now on.
    void SetLocal(const std::string &peerText);
    // A system log line: the time, a blank and the event text (UTF-8). `kind` names the event in
    // JSON ("listen", "accept", "close", ...); `peer` may be empty.
    void Log(std::string_view kind, std::string_view text, std::string_view peer = {});
    // With --json, the end-of-run summary as an event of its own: `fields` are its members
    // (",\"rx\":1,..."), after the run's length in seconds.
    void Summary(std::string_view fields, double seconds);
    // A data display line: the peer, a blank and the bytes as text or hex; with --time its time
    // before it.
    void Data(std::string_view peer, const uint8_t *bytes, size_t count, DataMarks marks = {});
    // The data lines of a block read at once, each `piece` bytes one line as Data makes it. Lines
    // that need nothing of the moment (no --time, no JSON) are made on a thread of their own
    // while the loop reads on; every other output of the printer, and Sync, takes them first, so
    // the order of the lines is the order of the calls.
    void DataLines(std::string_view peer, const uint8_t *bytes, size_t count, size_t piece);
    // Whether lines are still being made on that thread, and taking them into the output.
    bool Formatting() const { return formatter_ && formatter_->busy(); }
    void Sync();
    // Bytes handed to the socket for `peer`: with --show-sent, a data line marked "→ " ("sent"
    // in JSON); nothing otherwise.
    void Sent(std::string_view peer, std::string_view bytes);
    // A note of the data display without a peer, such as a failed receive.
    void Note(std::string_view kind, std::string_view text);
    // The start of a JSON object: {"time":"...","event":"<kind>","name":...,"local":... (the
    // caller goes on and closes it); the time is now unless given.
    void BeginJson(std::string &b, std::string_view kind, const timeval *at = nullptr);
    // ,"peer":"<text>","peerPort":<n> (no port for a text without one).
    static void AppendPeer(std::string &b, std::string_view peer);
    // An already built line (capture rows build their own).
    LineOutput &out()
    {
        Sync();
        return out_;
    }
    EventClock &clock() { return clock_; }

private:
    LineOutput &out_;
    EventClock &clock_;
    TextCodec codec_;
    void dataLine(std::string_view kind, bool sent, std::string_view peer, const uint8_t *bytes, size_t count,
                  DataMarks marks = {});

    bool hex_, quiet_, json_, verbose_, showSent_;
    std::optional<TimeFormat> time_;
    int64_t firstMicros_ = 0, previousMicros_ = 0;
    std::string text_;      // the decoded text of a JSON line, kept so that a line costs no allocation
    std::string identity_;  // ,"name":"...","local":"...","localPort":n: the same in every event
    std::string name_;
    std::unique_ptr<LineFormatter> formatter_;  // made with the first block
};

// How the display draws text inside one line, so that every event stays one line: a line break
// (CR LF, a lone CR or a lone LF) as "↵", a tab as a blank, any other control character as "·".
void AppendDisplayForm(std::string &out, std::string_view utf8);
// `text` as the inside of a JSON string (UTF-8 in, control characters escaped).
void AppendJsonString(std::string &out, std::string_view utf8);
// Every byte as two upper-case hexadecimal digits, nothing between them.
void AppendHexDigits(std::string &out, const uint8_t *bytes, size_t count);

// The exit status of a run that ended with `status`: a reader that went away (EPIPE, as with
// "| head") ends the run normally; any other failed write to standard output is a failure,
// said on standard error.
int RunStatus(const LineOutput &out, int status);
// "RX:<n> TX:<n>" on standard error, as the counters show them.
void PrintSummary(long long rx, long long tx);
// Text on standard error, waiting at most a second for it (standard error may be the same
// stalled pipe as the output).
void WriteError(std::string_view text);
// "norvale-cli: " and the message on standard error.
void PrintError(std::string_view message);
// A usage error: the message and a hint at --help; gives kExitUsage.
int UsageError(std::string_view command, std::string_view message);
