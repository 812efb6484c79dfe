// norvale-cli serial: the serial page's line, opened exclusively with the settings given, its
// rows sent in turn once or on a timer, what the device sends shown, the automatic reply, and
// the logserial.txt recording.
#include <poll.h>
#include <string>
#include <vector>

#include "cli/CliSession.h"
#include "cli/Commands.h"
#include "cli/MessageOptions.h"
#include "cli/SendRows.h"
#include "cli/ServerOptions.h"
#include "codec/PayloadCodec.h"
#include "net/SerialPort.h"
#include "net/SystemError.h"
#include "pages/ClientRecording.h"
#include "res/Strings.h"

namespace {

constexpr char kCommand[] = "serial";
constexpr int kRowPauseMs = SendRows::kRowPauseMs;
constexpr int kReadsPerWake = 16;

const char kHelp[] =
    "Usage: norvale-cli serial --device PATH [--baud N] [--bits 5-8] [--parity P] [--stop 1|2] [--flow F]\n"
    "                          [--send TEXT | --send-hex HEX]... [--every MS] [--count N]\n"
    "                          [--echo | --reply TEXT | --reply-hex HEX] [--record FILE] [common options]\n"
    "Opens the serial device PATH exclusively in raw mode, sends the rows in turn, 25 ms apart, and\n"
    "prints what the device sends as \"device text\" (or \"device hex\" with --hex), one line per read.\n"
    "  --device PATH      /dev/ttyUSB0, /dev/serial/by-id/..., a pty\n"
    "  --baud N           any rate from 1 to 4000000 (default 115200)\n"
    "  --bits N           data bits, 5 to 8 (default 8)\n"
    "  --parity P         none, odd, even, mark or space (default none)\n"
    "  --stop N           stop bits, 1 or 2 (default 1)\n"
    "  --flow F           none, rtscts or xonxoff (default none)\n"
    "  --send TEXT        a row sent as its bytes in the code page (repeatable, in order)\n"
    "  --send-hex HEX     a row of hexadecimal bytes, blanks ignored\n"
    "  --every MS         send all rows again every MS milliseconds (at least 100)\n"
    "  --count N          send the rows N times, then end\n"
    "  --record FILE      append the traffic to FILE in the logserial.txt format\n"
    "Without --count the run goes on until the device goes away (exit 1), --duration ends or a\n"
    "signal comes. Exit 1 also when the device cannot be opened (in use, no permission, not a tty).\n";

constexpr KnownOption kSerialOptions[] = {
    {"device", true}, {"baud", true}, {"bits", true},   {"parity", true},
    {"stop", true},   {"flow", true}, {"record", true},
};

struct SerialOptions : ReplyOptions, SendRows {
    std::string device;
    SerialSettings line;
    std::string recordPath;
};

std::optional<std::string> readLineOptions(const ParsedArgs &args, SerialSettings &line)
{
    if (const auto baud = args.value("baud")) {
        const auto value = ParseSerialBaud(*baud);
        if (!value)
            return "--baud needs a rate from 1 to 4000000: " + *baud;
        line.baud = *value;
    }
    if (const auto bits = args.value("bits")) {
        const auto value = ParseInteger(*bits, 5, 8);
        if (!value)
            return "--bits needs 5, 6, 7 or 8: " + *bits;
        line.dataBits = int(*value);
    }
    if (const auto parity = args.value("parity")) {
        const auto value = ParseSerialParity(*parity);
        if (!value)
            return "--parity needs none, odd, even, mark or space: " + *parity;
        line.parity = *value;
    }
    if (const auto stop = args.value("stop")) {
        const auto value = ParseInteger(*stop, 1, 2);
        if (!value)
            return "--stop needs 1 or 2: " + *stop;
        line.stopBits = int(*value);
    }
    if (const auto flow = args.value("flow")) {
        const auto value = ParseSerialFlow(*flow);
        if (!value)
            return "--flow needs none, rtscts or xonxoff: " + *flow;
        line.flow = *value;
    }
    return std::nullopt;
}

std::optional<std::string> readOptions(const ParsedArgs &args, const TextCodec &codec, SerialOptions &out)
{
    const auto device = args.value("device");
    if (!device || device->empty() || !args.positionals.empty())
        return std::string(str::kParamsIncomplete);
    out.device = *device;
    if (auto error = readLineOptions(args, out.line))
        return error;
    if (auto error = ReadSendRows(args, codec, out))
        return error;
    if (const auto record = args.value("record")) {
        if (record->empty())
            return std::string("--record needs a file name");
        out.recordPath = *record;
    }
    return ReadReplyOptions(args, str::kSerialFixedReply, codec, out);
}

// When each row of the rotations goes: rotation after rotation (every --every, or once, or
// --count times), the rows of one kRowPauseMs apart. A run that fell behind starts the next
// rotation at once instead of sending every missed one.
class RowSchedule {
public:
    RowSchedule(size_t rows, std::optional<int> everyMs, std::optional<long long> count, int64_t startMs)
        : rows_(rows),
          everyMs_(everyMs),
          count_(count ? *count : (everyMs ? -1 : 1)),
          dueMs_(startMs)
    {
    }
    // The row to send now, if one is due.
    std::optional<size_t> Due(int64_t now)
    {
        if (rows_ == 0 || now < dueMs_ || (row_ == 0 && count_ >= 0 && started_ >= count_))
            return std::nullopt;
        if (row_ == 0) {
            if (everyMs_ && now - dueMs_ > *everyMs_)
                dueMs_ = now;
            rotationMs_ = dueMs_;
            ++started_;
        }
        const size_t row = row_;
        dueMs_ += kRowPauseMs;
        if (++row_ == rows_) {
            row_ = 0;
            if (everyMs_)
                dueMs_ = std::max(dueMs_, rotationMs_ + *everyMs_);
        }
        return row;
    }
    // Every rotation asked for has been sent, and its last pause has passed.
    bool Finished(int64_t now) const { return count_ >= 0 && started_ >= count_ && row_ == 0 && now >= dueMs_; }
    // The poll timeout until the next row or the end; -1 when nothing is left to wait for.
    int WakeMs(int64_t now) const
    {
        if (rows_ == 0 || (count_ >= 0 && started_ >= count_ && row_ == 0 && now >= dueMs_))
            return -1;
        return dueMs_ <= now ? 0 : int(std::min<int64_t>(dueMs_ - now, 1000000));
    }

private:
    size_t rows_;
    std::optional<int> everyMs_;
    long long count_;  // -1: without end
    int64_t dueMs_;
    int64_t rotationMs_ = 0;
    size_t row_ = 0;
    long long started_ = 0;
};

class SerialRun {
public:
    SerialRun(const SerialOptions &options, const MessageOptions &messages, Session &session)
        : options_(options),
          session_(session),
          messages_(messages, session.printer)
    {
    }

    int Run();
    long long rx() const { return rx_; }
    long long tx() const { return tx_; }
    // Whether the port was opened: only then is there a summary to give.
    bool started() const { return started_; }

private:
    void send(std::string_view bytes, std::string_view recordText);
    bool read();  // false when the device went away
    void reply(std::string_view message);
    void record(std::string_view header, std::string_view text);

    const SerialOptions &options_;
    Session &session_;
    SerialPort port_;
    bool recording_ = false;
    bool queueFull_ = false;
    bool started_ = false;
    uint8_t buffer_[SerialPort::kReadSize];
    long long rx_ = 0, tx_ = 0;
    MessageStreams messages_;
    // A rule answers first; what no rule answers gets the --echo or --reply answer.
    const MessageStreams::Answer answer_ = [this](int, std::string_view message, const RuleAnswer *rule) {
        if (rule)
            send(rule->bytes,
                 FormatPayload(reinterpret_cast<const uint8_t *>(rule->bytes.data()), rule->bytes.size(), false));
        else
            reply(message);
    };
};

void SerialRun::record(std::string_view header, std::string_view text)
{
    if (!recording_)
        return;
    std::string line(header);
    line += text;
    line += "\r\n";
    recording_ = AppendRecording(options_.recordPath, line);
}

void SerialRun::send(std::string_view bytes, std::string_view recordText)
{
    const SendOutcome outcome = port_.Send(bytes);
    if (outcome.refused) {
        if (!queueFull_)
            session_.printer.Log("queue-full", options_.device + ' ' + str::kSendQueueFull, options_.device);
        queueFull_ = true;
        return;
    }
    tx_ += (long long)outcome.taken;
    session_.Traffic();
    if (outcome.taken + outcome.queued > 0) {
        session_.printer.Sent(options_.device, bytes.substr(0, outcome.taken + outcome.queued));
        record(str::kHeaderPcToSerial, recordText);
    }
}

bool SerialRun::read()
{
    Printer &printer = session_.printer;
    for (int i = 0; i < kReadsPerWake; ++i) {
        size_t n = 0;
        const SerialRead result = port_.Read(buffer_, sizeof buffer_, n);
        if (result == SerialRead::Nothing)
            return true;
        if (result == SerialRead::Gone)
            return false;
        rx_ += (long long)n;
        session_.Traffic();
        if (messages_.active()) {
            messages_.Received(0, options_.device, buffer_, n, answer_);
            continue;
        }
        printer.Data(options_.device, buffer_, n);
        record(str::kHeaderSerialToPc, options_.device + ' ' + FormatPayload(buffer_, n, printer.hex()));
        reply({reinterpret_cast<const char *>(buffer_), n});
        if (n < sizeof buffer_)
            return true;
    }
    return true;
}

void SerialRun::reply(std::string_view message)
{
    if (options_.reply == ReplyOptions::Reply::None)
        return;
    const std::string_view answer =
        options_.reply == ReplyOptions::Reply::Echo ? message : std::string_view(options_.replyBytes);
    send(answer, FormatPayload(reinterpret_cast<const uint8_t *>(answer.data()), answer.size(), false));
}

std::string replaced(std::string text, std::string_view marker, const std::string &value)
{
    if (const size_t at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

int SerialRun::Run()
{
    Printer &printer = session_.printer;
    const std::string &device = options_.device;
    const SerialOpenResult opened = port_.Open(device, options_.line);
    if (!opened.ok()) {
        PrintError(SerialOpenMessage(device, opened));
        return kExitFailure;
    }
    started_ = true;
    const std::string settings = SerialSettingsText(options_.line);
    if (!options_.recordPath.empty()) {
        const std::string header = replaced(replaced(str::kSerialRecordingHeader, "%1", device), "%2", settings);
        int error = 0;
        if (!StartRecording(options_.recordPath, printer.clock().Now(), header, &error)) {
            PrintError(std::string(str::kRecordingFileFailed) + options_.recordPath + ": " + SystemErrorText(error));
            return kExitFailure;
        }
        recording_ = true;
    }
    printer.Log("open", replaced(replaced(str::kSerialOpened, "%1", device), "%2", settings), device);
    RowSchedule schedule(options_.rows.size(), options_.everyMs, options_.count, MonotonicMs());
    bool gone = false;
    for (;;) {
        const int64_t now = MonotonicMs();
        while (const std::optional<size_t> row = schedule.Due(now))
            send(options_.rows[*row].bytes, options_.rows[*row].recordText);
        if (schedule.Finished(now) && !port_.HasPending())
            break;
        pollfd fds[2] = {{session_.signalFd(), POLLIN, 0},
                         {port_.fd(), short(POLLIN | (port_.HasPending() ? POLLOUT : 0)), 0}};
        const int framing = messages_.TimeoutMs();
        const int rows = schedule.WakeMs(now);
        const int ready = session_.Wait(fds, 2, rows < 0 ? framing : framing < 0 ? rows : std::min(rows, framing));
        messages_.Tick(answer_);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        if (fds[1].revents & POLLOUT) {
            tx_ += (long long)port_.FlushPending();
            queueFull_ = queueFull_ && port_.HasPending();
        }
        if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) && !read()) {
            gone = true;
            break;
        }
    }
    messages_.Closed(0);  // what it held is shown, marked incomplete
    port_.Close();
    const std::string end = replaced(gone ? str::kSerialGone : str::kSerialClosed, "%1", device);
    printer.Log(gone ? "gone" : "close", end, device);
    session_.out.Flush();
    return gone ? kExitFailure : kExitDone;
}

}  // namespace

int RunSerial(int argc, char **argv, int first)
{
    CommandLine line;
    if (const auto status = ReadCommandLine(kCommand, argc, argv, first,
                                            {kSerialOptions, kSendRowOptions, kReplyOptions, kMessageOptions},
                                            {kHelp, kServerReplyHelp, kMessageHelp}, line))
        return *status;
    const TextCodec codec(line.common.codePage);
    SerialOptions options;
    if (const auto error = readOptions(line.args, codec, options))
        return UsageError(kCommand, *error);
    // The serial page's framing and rules are the client page's section, as its stored rows are.
    MessageOptions messages;
    if (const auto error = ReadMessageOptions(line.args, DataCommandPage::Client, codec, messages))
        return UsageError(kCommand, *error);
    if (const auto error = ApplyRowOptions(line.args, messages.settings, codec, options.rows))
        return UsageError(kCommand, *error);
    if (const auto error = ApplyReplyOptions(line.args, messages.settings, codec, options))
        return UsageError(kCommand, *error);

    Session session(line.common);
    if (!session.Open())
        return kExitFailure;
    SerialRun run(options, messages, session);
    const int status = RunStatus(session.out, run.Run());
    if (run.started())
        PrintSummary(run.rx(), run.tx());
    return status;
}
