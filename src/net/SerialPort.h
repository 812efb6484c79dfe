// A serial line: the device opened exclusively and without becoming the controlling terminal, its
// line settings (any baud rate the driver takes, through termios2), raw bytes both ways with a
// bounded out-queue, the modem lines and a timed break. One thread at a time (the owner's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "net/OutQueue.h"

enum class SerialParity { None, Odd, Even, Mark, Space };
enum class SerialFlow { None, RtsCts, XonXoff };

struct SerialSettings {
    unsigned baud = 115200;
    int dataBits = 8;  // 5..8
    SerialParity parity = SerialParity::None;
    int stopBits = 1;  // 1 or 2
    SerialFlow flow = SerialFlow::None;

    bool operator==(const SerialSettings &) const = default;
};

// The rates offered in lists, 300 to 4,000,000; any other rate may be typed.
inline constexpr unsigned kStandardBauds[] = {300,     600,     1200,    1800,    2400,    4800,    9600,    19200,
                                              38400,   57600,   115200,  230400,  460800,  500000,  576000,  921600,
                                              1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// "115200 8N1", with " RTS/CTS" or " XON/XOFF" after it when flow control is on: the form the
// recording's header, the log and the command line's output use.
std::string SerialSettingsText(const SerialSettings &settings);
// The words of the command line and the settings file: none odd even mark space; none rtscts
// xonxoff. Nothing for any other word.
std::optional<SerialParity> ParseSerialParity(std::string_view word);
std::optional<SerialFlow> ParseSerialFlow(std::string_view word);
const char *SerialParityWord(SerialParity parity);
const char *SerialFlowWord(SerialFlow flow);
// A typed rate: decimal digits only, 1..4,000,000 (what termios2 can carry and more than any
// common UART); nothing otherwise.
std::optional<unsigned> ParseSerialBaud(std::string_view text);
// Whether the values are in range (bits 5..8, stop 1 or 2, baud > 0).
bool SerialSettingsValid(const SerialSettings &settings);

// Why an open failed, as the user must be told it.
enum class SerialOpenError {
    None,
    InUse,         // another program holds the port (exclusive open, or the driver's EBUSY)
    NoPermission,  // EACCES/EPERM: not in the group that owns the device
    NotATty,       // the path is not a terminal device
    NoDevice,      // gone or never there (ENOENT, ENODEV, ENXIO)
    BadSettings,   // the driver refused the line settings
    Other,
};

struct SerialOpenResult {
    SerialOpenError error = SerialOpenError::None;
    int errnum = 0;  // the system's errno behind it
    bool ok() const { return error == SerialOpenError::None; }
};

// The box and log text for a failed open of `device` (UTF-8): in use, no permission with the
// command that mends it, not a terminal, and so on, each with the system's reason.
std::string SerialOpenMessage(const std::string &device, const SerialOpenResult &result);

// What one non-blocking read of the line means.
enum class SerialRead { Data, Nothing, Gone };

class SerialPort {
public:
    static constexpr size_t kReadSize = 4096;
    static constexpr size_t kMaxPendingBytes = size_t(4) << 20;  // out-queue bound, as a TCP connection's
    static constexpr int kBreakMs = 250;

    SerialPort() = default;
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;
    ~SerialPort() { Close(); }

    // Opens `path` non-blocking, exclusively, in raw mode with `settings`, DTR and RTS raised
    // (as every terminal program leaves them), anything the driver still held flushed. A port
    // that was open is closed first.
    SerialOpenResult Open(const std::string &path, const SerialSettings &settings);
    // New line settings on the open port; the errno when the driver refuses them.
    bool Apply(const SerialSettings &settings, int *error = nullptr);
    // Closes the descriptor (its queue goes with it); fd() is -1 afterwards.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    const SerialSettings &settings() const { return settings_; }

    // One non-blocking read of at most `size` bytes; n gets the count on Data. A hang-up (the
    // device unplugged, a pty's other end closed) and the errors that follow it are Gone.
    SerialRead Read(uint8_t *buffer, size_t size, size_t &n);

    // What the line takes now goes out, the rest waits in order, bounded by kMaxPendingBytes
    // (refused whole past it). A port that is gone takes nothing and is not refused.
    SendOutcome Send(std::string_view bytes);
    // Writes queued bytes while the line takes them; how many went out now.
    size_t FlushPending();
    bool HasPending() const { return !pending_.empty(); }
    size_t PendingBytes() const { return pending_.size(); }

    // The modem control lines; false with the errno when the device has none (a pty) or refuses.
    bool SetDtr(bool on, int *error = nullptr) { return setModemLine(0x002 /*TIOCM_DTR*/, on, error); }
    bool SetRts(bool on, int *error = nullptr) { return setModemLine(0x004 /*TIOCM_RTS*/, on, error); }
    // A break condition: the line held at space from BeginBreak until EndBreak. The caller times
    // it (kBreakMs), so that nothing blocks meanwhile; SendBreak does both, blocking.
    bool BeginBreak(int *error = nullptr);
    bool EndBreak(int *error = nullptr);
    bool SendBreak(int ms = kBreakMs, int *error = nullptr);

private:
    bool setModemLine(int bit, bool on, int *error);

    int fd_ = -1;
    std::string path_;
    SerialSettings settings_;
    OutQueue pending_;
};

// The low-level half, for tests and tools that hold a descriptor of their own: puts `settings`
// on a terminal descriptor in raw mode. 0 or the errno.
int ApplySerialSettings(int fd, const SerialSettings &settings);
