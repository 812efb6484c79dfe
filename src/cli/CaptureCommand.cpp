// norvale-cli capture: the packet page's capture, filter rules and list, one line per listed
// packet, with the ippacket.txt recording and a .pcap file of the same packets.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>
#include <poll.h>
#include <string>
#include <vector>

#include "capture/CaptureEngine.h"
#include "capture/CaptureSource.h"
#include "capture/HelperCapture.h"
#include "capture/PacketRecorder.h"
#include "capture/PcapWriter.h"
#include "cli/CliSession.h"
#include "cli/Commands.h"
#include "codec/PayloadCodec.h"
#include "net/SystemError.h"
#include "res/Strings.h"

namespace {

constexpr char kCommand[] = "capture";
// The start's log line when the adapter is left out of promiscuous mode (the page's says it is in).
constexpr char kCaptureStartedNotPromiscuous[] = "创建原始套接字成功,网卡未置于混杂模式";
// The capture thread's hand-off: while the output falls behind, at most this many bytes of
// packets wait; the packets beyond are not listed, and the summary counts them.
constexpr size_t kMaxQueuedBytes = size_t(64) << 20;

const char kHelp[] = "Usage: norvale-cli capture [--interface NAME] [--filter EXPR] [--port-rule src|dst N]\n"
                     "                           [--ip-rule src|dst ADDR] [--protocol tcp|udp|icmp|igmp]\n"
                     "                           [--record FILE] [--pcap FILE] [--count N] [common options]\n"
                     "Captures the IPv4 packets of an adapter (needs CAP_NET_RAW: run as root, or setcap\n"
                     "cap_net_raw,cap_net_admin=eip on the program) and prints one line per listed packet, the\n"
                     "columns of the packet list separated by tabs: time, source, source port, destination,\n"
                     "destination port, protocol, header/total size (with --hex also the bytes).\n"
                     "  -i, --interface NAME  adapter (\"lo\", \"eth0\", \"any\"); default: the one of the host name\n"
                     "  --filter EXPR      a libpcap filter expression (as tcpdump takes), applied first\n"
                     "  --port-rule src|dst N     list only TCP and UDP packets from or to port N\n"
                     "  --ip-rule src|dst ADDR    list only packets from or to the address ADDR\n"
                     "  --protocol P       list only tcp, udp, icmp or igmp packets\n"
                     "  --record FILE      append the listed packets to FILE in the ippacket.txt format\n"
                     "  --pcap FILE        write the listed packets to FILE as a capture file (raw IPv4)\n"
                     "  -c, --count N      end after N listed packets\n"
                     "  --no-promiscuous   leave the adapter out of promiscuous mode (only its own traffic)\n";

constexpr KnownOption kCaptureOptions[] = {
    {"interface", true, false, 'i'},
    {"filter", true},
    {"port-rule", true, true},
    {"ip-rule", true, true},
    {"protocol", true},
    {"record", true},
    {"pcap", true},
    {"count", true, false, 'c'},
    {"no-promiscuous", false},
};

// An empty path means that output was not asked for, and an unset count means no limit. CaptureRun
// keeps a reference to this object, so it has to outlive the run.
struct CaptureOptions {
    std::string interface;
    std::string filter;
    FilterSnapshot rules;
    std::string recordPath, pcapPath;
    std::optional<long long> count;
};

// "src N" (two words, joined by the parser), "src:N" or "src=N"; the same for dst.
bool SplitRule(const std::string &value, std::string &side, std::string &argument)
{
    // The cut is at the first separator: "src 80" splits at index 3 into "src" and "80".
    const size_t cut = value.find_first_of(" :=");
    if (cut == std::string::npos)
        return false;
    side = value.substr(0, cut);
    argument = value.substr(cut + 1);
    // Both output strings are already overwritten when this gives false, so a caller must not use
    // them then. "src:" fails here because nothing follows the separator.
    return (side == "src" || side == "dst") && !argument.empty();
}

// Returns the message for the first bad value, or nothing when the options are good. After a
// message, out may be half filled and is not to be used.
std::optional<std::string> ReadCaptureOptions(const ParsedArgs &args, CaptureOptions &out)
{
    out.interface = args.value("interface").value_or("");
    out.filter = args.value("filter").value_or("");
    if (const auto rule = args.value("port-rule")) {
        std::string side, port;
        // ParseInteger runs only once SplitRule has succeeded, so a bad side and a bad number end
        // in the same empty result. "src 80" gives 80, while "src 80x" and "src 70000" give none.
        const auto number = SplitRule(*rule, side, port) ? ParseInteger(port, 0, 65535) : std::nullopt;
        if (!number)
            return "--port-rule needs src N or dst N: " + *rule;
        // One enum holds the side, so a run has a single port rule, either source or destination.
        out.rules.port = side == "src" ? FilterSnapshot::Port::Source : FilterSnapshot::Port::Destination;
        (side == "src" ? out.rules.sourcePort : out.rules.destinationPort) = int(*number);
    }
    if (const auto rule = args.value("ip-rule")) {
        std::string side, address;
        in_addr parsed{};
        // inet_pton returns 1 only for a complete dotted IPv4 address, so host names and shortened
        // forms are refused. The parsed bytes are turned back into text below, giving the rule one
        // fixed spelling.
        if (!SplitRule(*rule, side, address) || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            return "--ip-rule needs src ADDR or dst ADDR: " + *rule;
        out.rules.address = side == "src" ? FilterSnapshot::Address::Source : FilterSnapshot::Address::Destination;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &parsed, text, sizeof text);  // as the address control writes it
        (side == "src" ? out.rules.sourceAddress : out.rules.destinationAddress) = text;
    }
    if (const auto protocol = args.value("protocol")) {
        using P = FilterSnapshot::Protocol;
        if (*protocol == "tcp")
            out.rules.protocol = P::Tcp;
        else if (*protocol == "udp")
            out.rules.protocol = P::Udp;
        else if (*protocol == "icmp")
            out.rules.protocol = P::Icmp;
        else if (*protocol == "igmp")
            out.rules.protocol = P::Igmp;
        else
            return "--protocol needs tcp, udp, icmp or igmp: " + *protocol;
    }
    out.recordPath = args.value("record").value_or("");
    out.pcapPath = args.value("pcap").value_or("");
    // An option left out and one given an empty name both leave an empty path. has() tells them
    // apart, so that --record "" is an error instead of silently recording nothing.
    if ((args.has("record") && out.recordPath.empty()) || (args.has("pcap") && out.pcapPath.empty()))
        return std::string("--record and --pcap need a file name");
    if (const auto count = args.value("count")) {
        // A refused number leaves count unset, which would mean no limit, so it must end in the
        // error below. The minimum is 1 because takeBatches compares after listing a row: a limit
        // of 0 would still let one through.
        out.count = ParseInteger(*count, 1, 1000000000000LL);
        if (!out.count)
            return "--count needs a number from 1 on: " + *count;
    }
    if (!args.positionals.empty())
        return "unexpected argument: " + args.positionals.front();
    return std::nullopt;
}

// The capture time of a row, from the time text it was listed with ("2012-05-07 09:03:04 017"),
// so the .pcap file and the list agree to the millisecond.
class RowTime {
public:
    // The text is read by position: 19 characters of date and time, a blank, then three digits of
    // milliseconds, 23 in total. Shorter text gives a zero time. The converted second is kept
    // between calls, so rows of the same second share one mktime call.
    timeval Of(const PacketRow &row)
    {
        const std::string_view text = row.time.view();
        if (text.size() < 23)
            return {};
        // second_ starts empty, so the first full-length row always converts.
        if (text.substr(0, 19) != second_) {
            second_ = std::string(text.substr(0, 19));
            std::tm local{};
            // A negative value lets mktime work out from the time zone's rules whether summer time
            // applies; 0 would claim standard time and shift summer rows.
            local.tm_isdst = -1;
            if (std::sscanf(second_.c_str(), "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                            &local.tm_hour, &local.tm_min, &local.tm_sec) == 6) {
                // tm counts years from 1900 and months from 0, so 2012-05 becomes year 112, month
                // 4.
                local.tm_year -= 1900;
                local.tm_mon -= 1;
                seconds_ = std::mktime(&local);
            } else {
                seconds_ = 0;
            }
        }
        int ms = 0;
        // "017" runs through 0, 1 and 17, which gives 17000 microseconds below. A character that
        // is no digit counts as 0.
        for (char c : text.substr(20, 3))
            ms = ms * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        timeval tv{};
        tv.tv_sec = seconds_;
        tv.tv_usec = ms * 1000;
        return tv;
    }

private:
    std::string second_;
    time_t seconds_ = 0;
};

// total rises for each listed row, the others only for their own protocol, so the four can add up
// to less than total.
struct Counters {
    long long total = 0, tcp = 0, udp = 0, icmp = 0, igmp = 0;
};

// Carries one capture from set-up to closing summary. The engine's callbacks only put batches and
// events into two queues; Run waits on the queues' descriptors and does the listing, counting and
// file writing on its own thread. Only the two atomic counters are shared with handOver outside
// the queues. The options and the session are held by reference and must outlive the object.
class CaptureRun {
public:
    CaptureRun(const CaptureOptions &options, Session &session)
        : options_(options),
          printer_(session.printer),
          session_(session),
          out_(session.out),
          batches_(SIZE_MAX),
          events_(64),
          engine_([this](std::vector<PacketRow> &&batch) { handOver(std::move(batch)); },
                  [this](CaptureEngine::Event event, const std::string &detail) {
                      // Only queued here; takeEvents turns it into a message from Run's loop, so
                      // error lines are not printed from inside the engine's callback.
                      events_.Push({event, detail});
                  })
    {
    }

    int Run();
    const Counters &counters() const { return counters_; }
    // Meaningful only after Run, which fetches the engine's statistics once the engine has
    // stopped.
    void PrintDrops() const;

private:
    void handOver(std::vector<PacketRow> &&batch);  // capture thread
    bool openFiles();
    bool takeBatches();  // false once --count is reached
    void listRow(const PacketRow &row);
    void printRow(const PacketRow &row);
    void flushFiles();
    // When the kernel took the packet; from the listed time text for a row without it.
    timeval Stamp(const PacketRow &row) { return row.stamp.tv_sec ? row.stamp : rowTime_.Of(row); }
    void takeEvents();

    const CaptureOptions &options_;
    Printer &printer_;
    Session &session_;
    LineOutput &out_;
    WakeQueue<std::vector<PacketRow>> batches_;
    WakeQueue<std::pair<CaptureEngine::Event, std::string>> events_;
    CaptureEngine engine_;
    PacketRecorder recorder_;
    PcapWriter pcap_;
    RowTime rowTime_;
    // Record lines gathered by listRow until flushFiles writes them in one go.
    std::string recordLines_;
    Counters counters_;
    // Bytes waiting in batches_: handOver adds, takeBatches subtracts. Both must use the same sum
    // per row, the packet's bytes plus sizeof(PacketRow), or the figure drifts from what is really
    // waiting.
    std::atomic<size_t> queuedBytes_{0};
    // Rows refused by handOver; PrintDrops reports them.
    std::atomic<size_t> rowsDropped_{0};
    CaptureEngine::Stats stats_;
};

void CaptureRun::handOver(std::vector<PacketRow> &&batch)
{
    // The row structure is charged as well as the packet, so a flood of tiny packets also reaches
    // the limit.
    size_t bytes = 0;
    for (const PacketRow &row : batch)
        bytes += row.bytes.size() + sizeof(PacketRow);
    // The batch is refused as a whole. With 67,000,000 bytes waiting, a batch of 200,000 would
    // pass the limit of 67,108,864, so its rows are counted as dropped. Testing and adding are
    // separate steps, but the listing side only subtracts, so the real sum can only be lower than
    // the one tested.
    if (queuedBytes_.load() + bytes > kMaxQueuedBytes) {
        rowsDropped_ += batch.size();
        return;
    }
    // Must come before Push. Otherwise the other thread could take the batch and subtract first,
    // wrapping the unsigned counter to a huge value, and batches arriving meanwhile would be
    // refused.
    queuedBytes_ += bytes;
    batches_.Push(std::move(batch));
}

namespace {

// "path: reason", the path said once even when the reason already begins with it.
std::string PathError(const std::string &path, const std::string &reason)
{
    // For path "a.pcap", the reason "a.pcap: no space" stays as it is, while a plain "no space"
    // gets the path put in front.
    return reason.starts_with(path + ":") ? reason : path + ": " + reason;
}

// Whether every path can be opened for writing, tried before anything is written to any: a
// capture that cannot keep all its outputs leaves none half-written. Files made by the trial
// are removed again, so the real opens find things as they were.
bool CanWriteAll(std::initializer_list<const std::string *> paths)
{
    std::vector<std::string> made;
    bool ok = true;
    for (const std::string *path : paths) {
        if (path->empty())
            continue;
        struct stat st {};
        // Has to be asked before open, because O_CREAT makes the file and the answer would then be
        // yes in every case.
        const bool existed = ::stat(path->c_str(), &st) == 0;
        // O_APPEND without O_TRUNC leaves the content of an existing file untouched by the trial,
        // and O_NOCTTY keeps a terminal given as path from becoming the controlling terminal.
        const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0) {
            PrintError(PathError(*path, SystemErrorText(errno)));
            ok = false;
            // Leaves the loop instead of returning, so files made for earlier paths are still
            // removed below.
            break;
        }
        ::close(fd);
        if (!existed)
            made.push_back(*path);
    }
    for (const std::string &path : made)
        ::unlink(path.c_str());
    return ok;
}

}  // namespace

// Opens the requested outputs, the recording first. An empty path is skipped, and listRow and
// flushFiles then pass that output over through IsOpen. The recording's header is encoded in the
// session's code page.
bool CaptureRun::openFiles()
{
    std::string error;
    if (!options_.recordPath.empty() &&
        !recorder_.Prepare(options_.recordPath, printer_.clock().Now(),
                           printer_.codec().encode(str::kPacketRecordingHeader), &error)) {
        PrintError(PathError(options_.recordPath, error));
        return false;
    }
    if (!options_.pcapPath.empty() && !pcap_.Open(options_.pcapPath, &error)) {
        PrintError(PathError(options_.pcapPath, error));
        return false;
    }
    return true;
}

void CaptureRun::printRow(const PacketRow &row)
{
    // Quiet drops just the line: listRow has already counted the row and still passes it to the
    // files.
    if (printer_.quiet())
        return;
    // The line is built directly in the output's buffer, and EndLine at the bottom completes it
    // for both forms. A return between the two would leave a partial line in the buffer.
    std::string &b = out_.buffer();
    std::string_view protocol = row.protocolName;
    while (!protocol.empty() && protocol.back() == ' ')
        protocol.remove_suffix(1);  // the list's text without the name's trailing blank
    if (printer_.json()) {
        // The kernel's time of the packet, in the format of every other event.
        const timeval at = Stamp(row);
        printer_.BeginJson(b, "packet", &at);
        // The value is copied without escaping, so this suits only text free of quotes,
        // backslashes and control characters. The leading comma relies on BeginJson having already
        // written a member.
        const auto field = [&b](const char *name, std::string_view value) {
            b += ",\"";
            b += name;
            b += "\":\"";
            b += value;
            b += '"';
        };
        // Ports as numbers; null for a packet without ports.
        const auto port = [&b](const char *name, std::string_view value) {
            b += ",\"";
            b += name;
            b += "\":";
            // The row holds ports as text. "443" becomes the number 443; empty text does not parse
            // and becomes null.
            const auto number = ParseInteger(value, 0, 65535);
            b += number ? std::to_string(*number) : std::string("null");
        };
        field("source", row.sourceAddress.view());
        port("sourcePort", row.sourcePort.view());
        field("destination", row.destinationAddress.view());
        port("destinationPort", row.destinationPort.view());
        field("listTime", row.time.view());
        field("protocol", protocol);
        field("sizes", row.sizes.view());
        b += ",\"header\":" + std::to_string(row.headerLength);
        b += ",\"bytes\":" + std::to_string(row.bytes.size());
        b += ",\"hex\":\"";
        AppendHexDigits(b, row.bytes.data(), row.bytes.size());
        // Ends the hex string and closes the object that BeginJson opened.
        b += "\"}";
    } else {
        for (int column = 0; column < kColumnCount; ++column) {
            if (column)
                b += '\t';
            // The protocol column takes the trimmed name, so both output forms show the same text;
            // the other columns come from ColumnText.
            b += column == kColProtocol ? protocol : ColumnText(row, column);
        }
        if (printer_.hex()) {
            b += '\t';
            b += FormatPayload(row.bytes.data(), row.bytes.size(), true);
        }
    }
    out_.EndLine();
}

// Handles one packet that passed the rules: counted first, then printed, then added to the open
// files. The count must rise here because takeBatches compares it with --count right after the
// call.
void CaptureRun::listRow(const PacketRow &row)
{
    ++counters_.total;
    session_.Traffic();
    switch (CounterOf(row.protocol)) {
    case CounterKind::Tcp: ++counters_.tcp; break;
    case CounterKind::Udp: ++counters_.udp; break;
    case CounterKind::Icmp: ++counters_.icmp; break;
    case CounterKind::Igmp: ++counters_.igmp; break;
    case CounterKind::None: break;
    }
    printRow(row);
    // Text is only collected here, while the capture file takes its packet at once; flushFiles
    // pushes both out after the batches.
    if (recorder_.IsOpen())
        AppendRecordLine(recordLines_, row);
    if (pcap_.IsOpen())
        pcap_.Write(row.bytes, Stamp(row));
}

// A batch's recording goes out in one write and the capture file is flushed with it, so both
// are complete whenever the run waits for packets.
void CaptureRun::flushFiles()
{
    std::string error;
    if (!recordLines_.empty()) {
        if (recorder_.IsOpen() && !recorder_.Write(recordLines_, &error))
            PrintError(str::kPacketRecordingStopped + (": " + options_.recordPath + ": " + error));
        // Cleared after a failed write too, so the same lines are not tried again with the next
        // batch and the string does not keep growing.
        recordLines_.clear();
    }
    // A failed flush is reported, but the run goes on.
    if (pcap_.IsOpen() && !pcap_.Flush(&error))
        PrintError(options_.pcapPath + ": " + error);
}

// Empties the queue, lists the rows until --count is reached, then flushes the files once for
// everything taken.
bool CaptureRun::takeBatches()
{
    bool more = true;
    for (std::vector<PacketRow> &batch : batches_.TakeAll()) {
        for (const PacketRow &row : batch) {
            // Subtracted for skipped rows as well: the whole queue has been taken, so none of
            // these bytes are waiting any longer.
            queuedBytes_ -= row.bytes.size() + sizeof(PacketRow);
            if (!more)
                continue;  // beyond --count: not listed
            listRow(row);
            // With --count 3 the third row makes total 3, the comparison fails, and the remaining
            // rows of this and later batches are passed over.
            more = !options_.count || counters_.total < *options_.count;
        }
    }
    // Also reached when the count has just run out, so the last listed packets get to the files.
    flushFiles();
    return more;
}

void CaptureRun::takeEvents()
{
    for (auto &[event, detail] : events_.TakeAll()) {
        const char *text = event == CaptureEngine::Event::RecordingStopped ? str::kPacketRecordingStopped
                           : event == CaptureEngine::Event::SourceFailed   ? str::kCaptureSourceFailed
                                                                           : nullptr;
        if (!text)
            continue;  // other news of the thread (such as counts) is summed up at the end
        std::string line = text;
        // The detail takes the place of the two characters "%1"; a text without that mark is
        // printed unchanged.
        if (const size_t at = line.find("%1"); at != std::string::npos)
            line.replace(at, 2, detail);
        PrintError(line);
    }
}

// Checks the request, opens the adapter and then the files, starts the engine, and serves its
// queues until the wait ends or --count is reached. The order matters: a failed set-up returns
// before openFiles, so it leaves no new file or header behind.
int CaptureRun::Run()
{
    const std::string &adapter = options_.interface;
    // An empty name and "any" skip the check, since neither is the name of an actual interface;
    // if_nametoindex gives 0 for a name the system does not know.
    if (!adapter.empty() && adapter != "any" && ::if_nametoindex(adapter.c_str()) == 0) {
        PrintError("网卡 " + adapter + " 不存在");
        return kExitFailure;
    }
    // The outputs first: nothing is captured for files that cannot be written.
    if (!CanWriteAll({&options_.recordPath, &options_.pcapPath}))
        return kExitFailure;
    // The same set-up as the window's: without CAP_NET_RAW of our own, the capture helper opens
    // the adapter and applies the filter expression in the kernel.
    CaptureSetUp setUp = SetUpCaptureSocket(options_.interface, options_.filter);
    // A bad filter expression is a mistake on the command line and gets the usage status; the
    // other steps are runtime failures.
    if (setUp.failedStep == CaptureSetUp::kFilter)
        return UsageError(kCommand, "--filter: " + setUp.detail);
    if (setUp.failedStep != CaptureSetUp::kDone) {
        PrintError(CaptureSetUp::StepMessage(setUp.failedStep));
        std::string why = std::string(str::kCaptureSetUpFailed) + std::to_string(setUp.error) + ": " +
                          SystemErrorText(setUp.error) + " (" + setUp.detail;
        // The set-up's own hint wins; the general advice on root and the group appears only when
        // there is none.
        why += setUp.hint.empty() ? std::string("; capturing needs root, or membership of the group ") + kCaptureGroup +
                                        " for the capture helper " + kCaptureHelperName
                                  : "; " + setUp.hint;
        PrintError(why + ")");
        return kExitFailure;
    }
    // A plain text search that only triggers a notice; the capture goes on with the expression as
    // given.
    if (options_.filter.find("ip6") != std::string::npos)
        PrintError("only IPv4 packets are listed: IPv6 packets that --filter passes are not shown");
    if (!openFiles())
        return kExitFailure;
    // Published before Start, so the rules are in place when the first packet arrives.
    engine_.PublishFilter(options_.rules);
    if (!engine_.Start(std::move(setUp.source), nullptr)) {
        PrintError(str::kCaptureSetUpFailed);
        return kExitFailure;
    }
    printer_.Log("capture", CapturePromiscuousSetting() ? str::kCaptureStarted : kCaptureStartedNotPromiscuous);
    // The positions matter below: 1 is the batches, 2 the events. The signal entry at 0 is not
    // examined in this loop.
    pollfd fds[3] = {{session_.signalFd(), POLLIN, 0}, {batches_.fd(), POLLIN, 0}, {events_.fd(), POLLIN, 0}};
    // A negative result ends the run; zero means there is nothing to take from the queues, so it
    // waits again.
    for (int ready; (ready = session_.Wait(fds, 3)) >= 0;) {
        if (ready == 0)
            continue;
        // Events go first, because reaching --count in takeBatches leaves the loop and would skip
        // a message already waiting.
        if (fds[2].revents)
            takeEvents();
        if (fds[1].revents && !takeBatches())
            break;
    }
    // Stopped before the final takeBatches, so that this last pass also finds what was handed over
    // during shutdown. It is skipped when --count is already reached, as it could list nothing
    // more.
    engine_.Stop();
    // What the thread handed over before it stopped is listed too, up to --count.
    if (!options_.count || counters_.total < *options_.count)
        takeBatches();
    stats_ = engine_.LastStats();
    // Closed after the last takeBatches, whose flush still needs both files open.
    recorder_.Close();
    pcap_.Close();
    const Counters &c = counters_;
    session_.Finish(",\"packets\":" + std::to_string(c.total) + ",\"tcp\":" + std::to_string(c.tcp) +
                    ",\"udp\":" + std::to_string(c.udp) + ",\"icmp\":" + std::to_string(c.icmp) +
                    ",\"igmp\":" + std::to_string(c.igmp));
    return kExitDone;
}

void CaptureRun::PrintDrops() const
{
    // Says nothing when no packet was lost on either side.
    if (stats_.kernelDropped == 0 && rowsDropped_ == 0)
        return;
    PrintError(std::to_string(stats_.kernelDropped) + " packets dropped by the kernel, " +
               std::to_string(rowsDropped_.load()) + " listed packets not shown (the output fell behind)");
}

}  // namespace

int RunCapture(int argc, char **argv, int first)
{
    CommandLine line;
    if (const auto status = ReadCommandLine(kCommand, argc, argv, first, {kCaptureOptions}, {kHelp}, line))
        return *status;
    CaptureOptions options;
    if (const auto error = ReadCaptureOptions(line.args, options))
        return UsageError(kCommand, *error);
    // Set before Run, which opens the adapter and later reads the same setting to choose its log
    // line.
    CapturePromiscuousSetting() = !line.args.has("no-promiscuous");

    Session session(line.common);
    if (!session.Open())
        return kExitFailure;
    // Declared after options and session, so it is destroyed before the two objects it refers to.
    CaptureRun run(options, session);
    const int status = RunStatus(session.out, run.Run());
    // A run that failed before capturing, say on an unknown adapter, prints no row of zeros. If
    // the output itself failed, the counts are still shown, since packets may have been listed
    // before that.
    if (status == kExitDone || !session.out.ok()) {
        const Counters &c = run.counters();
        WriteError(std::string(str::kAllProtocols) + ':' + std::to_string(c.total) + " TCP:" + std::to_string(c.tcp) +
                   " UDP:" + std::to_string(c.udp) + " ICMP:" + std::to_string(c.icmp) +
                   " IGMP:" + std::to_string(c.igmp) + '\n');
        run.PrintDrops();
    }
    return status;
}
