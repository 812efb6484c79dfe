// norvale-cli client: the client page's connection, its send rows sent in turn (as 发送区轮发),
// once or on a timer, what comes back, and the logclient.txt recording.
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <iterator>
#include <string>
#include <vector>

#include "cli/CliSession.h"
#include "cli/TlsOptions.h"
#include "cli/Commands.h"
#include "cli/MessageOptions.h"
#include "cli/SendRows.h"
#include "codec/PayloadCodec.h"
#include "net/NetAddress.h"
#include "net/PeerText.h"
#include "net/Resolve.h"
#include "pages/ClientEngine.h"
#include "pages/ClientRecording.h"
#include "res/Strings.h"
#include "res/TlsStrings.h"

namespace {

constexpr char kCommand[] = "client";
constexpr int kRowPauseMs = SendRows::kRowPauseMs;
constexpr int kReadsPerWake = 16;

const char kHelp[] = "Usage: norvale-cli client --tcp|--udp|--tls HOST PORT [--send TEXT | --send-hex HEX]...\n"
                     "                          [--every MS] [--count N] [--record FILE] [common options]\n"
                     "Connects to HOST:PORT, sends the rows in turn, 25 ms apart (as 发送区轮发), and prints what\n"
                     "comes back as \"peer text\" (or \"peer hex\" with --hex).\n"
                     "  --tcp, --udp       the protocol\n"
                     "  --send TEXT        a row sent as its bytes in the code page (repeatable, in order)\n"
                     "  --send-hex HEX     a row of hexadecimal bytes, blanks ignored, at most 127 bytes\n"
                     "  --every MS         send all rows again every MS milliseconds (at least 100)\n"
                     "  --count N          send the rows N times, then end\n"
                     "  --record FILE      append the traffic to FILE in the logclient.txt format\n"
                     "Without --count the run goes on after the sends until the server closes the connection,\n"
                     "--duration ends or a signal comes.\n";

constexpr KnownOption kClientOptions[] = {
    {"tcp", false},
    {"udp", false},
    {"record", true},
};

using Row = SendRow;

struct ClientOptions : SendRows {
    ClientProtocol protocol = ClientProtocol::Tcp;
    TlsCliOptions tls;
    std::string host;
    int port = 0;
    std::string recordPath;
};

std::optional<std::string> ReadClientOptions(const ParsedArgs &args, const TextCodec &codec, ClientOptions &out)
{
    if (auto error = ReadTlsOptions(args, false, out.tls))
        return error;
    if (out.tls.on && args.has("udp"))
        return std::string("--tls runs over TCP, not --udp");
    if (!out.tls.on && args.has("tcp") == args.has("udp"))
        return std::string("give one of --tcp, --udp and --tls");
    out.protocol = args.has("udp") ? ClientProtocol::Udp : ClientProtocol::Tcp;
    if (args.positionals.size() != 2)
        return std::string(str::kParamsIncomplete);
    out.host = args.positionals[0];
    // An IPv4 or IPv6 address ("::1", "[::1]", "fe80::1%eth0") or a host name, as the page takes.
    if (out.host.empty() || out.host.find_first_of(" \t\r\n") != std::string::npos)
        return "not a host name or address: " + out.host;
    const auto port = ParseInteger(args.positionals[1], 1, 65535);
    if (!port)
        return "not a port from 1 to 65535: " + args.positionals[1];
    out.port = int(*port);
    if (auto error = ReadSendRows(args, codec, out))
        return error;
    if (const auto record = args.value("record")) {
        if (record->empty())
            return std::string("--record needs a file name");
        out.recordPath = *record;
    }
    return std::nullopt;
}

class ClientRun {
public:
    ClientRun(const ClientOptions &options, const MessageOptions &messages, Session &session)
        : options_(options),
          session_(session),
          printer_(session.printer),
          messages_(messages, session.printer)
    {
    }

    int Run();
    long long rx() const { return rx_; }
    long long tx() const { return tx_; }
    // Whether the connection was made: only then is there a summary to give.
    bool started() const { return started_; }

private:
    enum class Wait { Done, Ended, Failed };  // Ended: a signal or the duration came first
    Wait connect();
    Wait handshake();           // TLS, once connected
    bool readTls();             // false when the server closed the connection
    void deliver(size_t n);     // what came: shown (or framed) and recorded
    bool sendDue(int64_t now);  // false when a send failed and the run must end
    bool sendRow(const Row &row);
    bool readStream();  // false when the server closed the connection
    void readDatagrams();
    void record(std::string_view header, std::string_view text);
    bool sendsFinished(int64_t now) const;
    int nextWakeMs(int64_t now) const;

    const ClientOptions &options_;
    Session &session_;
    Printer &printer_;
    ClientEngine engine_;
    std::string peer_;
    bool recording_ = false;
    // The rotation: the row to send next and when; how many rotations have started.
    size_t nextRow_ = 0;
    int64_t nextSendMs_ = 0;
    int64_t rotationStartMs_ = 0;
    long long rotationsStarted_ = 0;
    bool rotating_ = false;
    int64_t endOfSendsMs_ = -1;  // with --count: when the run ends (after the last rotation)
    uint8_t buffer_[ClientEngine::kReadSize];
    ClientEngine::DatagramBuffer datagram_{};  // the client takes datagrams exactly as the page does
    NetAddress lastSource_;
    std::string lastPeer_;
    long long rx_ = 0, tx_ = 0;
    bool started_ = false;
    MessageStreams messages_;
    // The client answers by its rules only: it has no reply of its own.
    const MessageStreams::Answer answer_ = [this](int, std::string_view, const RuleAnswer *rule) {
        if (rule)
            sendRow({std::string(rule->bytes), std::string(rule->bytes)});
    };
};

ClientRun::Wait ClientRun::connect()
{
    const int64_t giveUpMs = MonotonicMs() + ClientEngine::kConnectTimeoutMs;
    while (engine_.Connecting()) {
        const int64_t now = MonotonicMs();
        if (now >= giveUpMs) {
            engine_.AbandonConnect();
            return Wait::Failed;
        }
        pollfd fds[2] = {{session_.signalFd(), POLLIN, 0}, {engine_.fd(), POLLOUT, 0}};
        const int ready = session_.Wait(fds, 2, int(giveUpMs - now));
        if (ready < 0)
            return Wait::Ended;
        if (ready > 0 && fds[1].revents && engine_.FinishConnect() == ConnectStep::Failed)
            return Wait::Failed;
    }
    return engine_.IsOpen() ? Wait::Done : Wait::Failed;
}

void ClientRun::record(std::string_view header, std::string_view text)
{
    if (!recording_)
        return;
    std::string line(header);
    line += text;
    line += "\r\n";
    AppendRecording(options_.recordPath, line);
}

bool ClientRun::sendRow(const Row &row)
{
    size_t taken = 0;
    if (options_.protocol == ClientProtocol::Udp) {
        if (!engine_.SendToServer(row.bytes)) {
            PrintError(str::kUdpSendFailedBox);
            return false;
        }
        taken = row.bytes.size();
        printer_.Sent(engine_.ServerText(), row.bytes);
    } else {
        const SendOutcome outcome = engine_.SendStream(row.bytes);
        if (outcome.refused) {
            printer_.Log("queue-full", peer_ + ' ' + str::kSendQueueFull, peer_);
            return true;
        }
        if (outcome.taken + outcome.queued == 0)
            return true;  // closed or broken: nothing went out; the read side sees the close
        taken = outcome.taken;
        printer_.Sent(peer_, std::string_view(row.bytes).substr(0, outcome.taken + outcome.queued));
    }
    record(str::kHeaderClientToServer, row.recordText);
    tx_ += (long long)taken;
    return true;
}

// The rows go out in order, kRowPauseMs apart, and a pause follows the last one; a timed
// rotation that comes due while one runs follows it.
bool ClientRun::sendDue(int64_t now)
{
    const std::vector<Row> &rows = options_.rows;
    if (rows.empty())
        return true;
    // Nothing more goes out while the connection still holds bytes back: a server that reads
    // slowly slows the rows down instead of seeing some of them dropped.
    while (now >= nextSendMs_ && !engine_.HasPending()) {
        if (!rotating_) {
            const bool more =
                options_.count ? rotationsStarted_ < *options_.count : (options_.everyMs || rotationsStarted_ == 0);
            if (!more)
                return true;
            // A run that fell behind (a blocked output, a stopped process) starts the next
            // rotation now instead of sending every missed one at once.
            if (options_.everyMs && now - nextSendMs_ > *options_.everyMs)
                nextSendMs_ = now;
            rotating_ = true;
            nextRow_ = 0;
            rotationStartMs_ = nextSendMs_;
            ++rotationsStarted_;
        }
        if (!sendRow(rows[nextRow_]))
            return false;
        nextSendMs_ += kRowPauseMs;
        if (++nextRow_ < rows.size())
            continue;
        rotating_ = false;
        const int64_t pausesEnd = nextSendMs_;
        if (options_.everyMs)
            nextSendMs_ = std::max(pausesEnd, rotationStartMs_ + *options_.everyMs);
        if (options_.count && rotationsStarted_ == *options_.count)
            endOfSendsMs_ = nextSendMs_;
    }
    return true;
}

bool ClientRun::sendsFinished(int64_t now) const
{
    return endOfSendsMs_ >= 0 && now >= endOfSendsMs_ && !engine_.HasPending();
}

int ClientRun::nextWakeMs(int64_t now) const
{
    if (engine_.HasPending())
        return -1;  // the wait is for the socket to take the queued bytes
    const bool more =
        !options_.rows.empty() && (rotating_ || (options_.count ? rotationsStarted_ < *options_.count
                                                                : (options_.everyMs || rotationsStarted_ == 0)));
    const int64_t next = more ? nextSendMs_ : (endOfSendsMs_ >= 0 ? endOfSendsMs_ : -1);
    if (next < 0)
        return -1;
    return next <= now ? 0 : int(std::min<int64_t>(next - now, 1000000));
}

ClientRun::Wait ClientRun::handshake()
{
    auto context = std::make_shared<TlsContext>();
    if (!MakeClientContext(options_.tls, *context))
        return Wait::Failed;
    engine_.StartTls(std::move(context), options_.tls.sni.empty() ? options_.host : options_.tls.sni);
    TlsStream &tls = *engine_.Tls();
    for (;;) {
        const TlsStep step = tls.Handshake();
        if (step == TlsStep::Done)
            return Wait::Done;
        if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
            if (tls.HandshakeExpired(std::chrono::steady_clock::now(), options_.tls.handshakeTimeoutMs)) {
                tls.FailTimeout(options_.tls.handshakeTimeoutMs);
            } else {
                pollfd fds[2] = {{session_.signalFd(), POLLIN, 0},
                                 {engine_.fd(), short(step == TlsStep::WantWrite ? POLLOUT : POLLIN), 0}};
                if (session_.Wait(fds, 2, 100) < 0)
                    return Wait::Ended;
                continue;
            }
        }
        PrintError(peer_ + ' ' + tls.FailureText());
        return Wait::Failed;
    }
}

// A TLS record's plaintext is read out whole: the socket will not signal it again.
bool ClientRun::readTls()
{
    TlsStream &tls = *engine_.Tls();
    for (int i = 0; i < kReadsPerWake || tls.HasBuffered(); ++i) {
        size_t n = 0;
        const TlsRead result = engine_.ReadTls(buffer_, n);
        if (result == TlsRead::WantRead || result == TlsRead::WantWrite)
            return true;
        if (result != TlsRead::Data) {
            if (result != TlsRead::Closed)
                printer_.Log(result == TlsRead::Truncated ? "truncated" : "tls-error", peer_ + ' ' + tls.FailureText(),
                             peer_);
            messages_.Closed(0);
            printer_.Log("close", peer_ + str::kServerClosed, peer_);
            return false;
        }
        deliver(n);
    }
    return true;
}

void ClientRun::deliver(size_t n)
{
    rx_ += (long long)n;
    if (messages_.active()) {
        messages_.Received(0, peer_, buffer_, n, answer_);
        return;
    }
    printer_.Data(peer_, buffer_, n);
    if (recording_)
        record(str::kHeaderServerToClient, peer_ + ' ' + FormatPayload(buffer_, n, printer_.hex()));
}

bool ClientRun::readStream()
{
    if (engine_.Tls())
        return readTls();
    for (int i = 0; i < kReadsPerWake; ++i) {
        ssize_t n = 0;
        const ReadEvent event = engine_.ReadStream(buffer_, n);
        if (event == ReadEvent::Nothing)
            return true;
        if (event == ReadEvent::Closed) {
            messages_.Closed(0);
            const std::string peer = PeerTextOfSocket(engine_.fd());
            printer_.Log("close", peer + str::kServerClosed, peer);
            return false;
        }
        deliver(size_t(n));
        if (messages_.active())
            continue;
        if (size_t(n) < ClientEngine::kReadSize)
            return true;
    }
    return true;
}

void ClientRun::readDatagrams()
{
    for (int i = 0; i < kReadsPerWake; ++i) {
        size_t length = 0;
        NetAddress source;
        const DatagramRead read = engine_.ReceiveDatagramFrom(datagram_, length, source);
        if (read == DatagramRead::Nothing)
            return;
        if (read == DatagramRead::Failed) {
            printer_.Note("receive-failed", str::kReceiveFailed);
            continue;
        }
        if (lastPeer_.empty() || !(source == lastSource_)) {
            lastPeer_ = source.peerText();  // an IPv4 sender as a.b.c.d:port, an IPv6 one in brackets
            lastSource_ = source;
        }
        rx_ += (long long)length;
        printer_.Data(lastPeer_, std::data(datagram_), length);
        if (recording_)
            record(str::kHeaderServerToClient,
                   lastPeer_ + ' ' + FormatPayload(std::data(datagram_), length, printer_.hex()));
    }
}

int ClientRun::Run()
{
    const bool tcp = options_.protocol == ClientProtocol::Tcp;
    // A numeric host as it stands; a name through the resolver, its addresses tried in order.
    std::vector<NetAddress> servers;
    if (const std::optional<NetAddress> numeric = NetAddress::ParseHost(options_.host, uint16_t(options_.port)))
        servers.push_back(*numeric);
    else
        servers = ResolveHost(options_.host, uint16_t(options_.port), tcp);
    if (servers.empty()) {
        PrintError(str::kCannotResolveHost);
        return kExitFailure;
    }
    const ConnectStep step = engine_.Open(options_.protocol, std::move(servers));
    if (step == ConnectStep::CreateFailed) {
        PrintError(str::kCannotCreateSocket);
        return kExitFailure;
    }
    if (tcp) {
        const Wait wait = step == ConnectStep::Failed ? Wait::Failed : connect();
        if (wait == Wait::Failed) {
            PrintError(str::kCannotConnect);
            return kExitFailure;
        }
        if (wait != Wait::Done)
            return kExitDone;
        peer_ = PeerTextOfSocket(engine_.fd());
        if (options_.tls.on) {
            const Wait shaken = handshake();
            if (shaken == Wait::Failed)
                return kExitFailure;
            if (shaken != Wait::Done)
                return kExitDone;
        }
    }
    if (!options_.recordPath.empty()) {
        if (!StartRecording(options_.recordPath, printer_.clock().Now())) {
            PrintError(std::string(str::kRecordingFileFailed) + options_.recordPath);
            return kExitFailure;
        }
        recording_ = true;
    }
    printer_.Log("connect", std::string(str::kConnectedTo + 1) + options_.host + str::kConnectedOf +
                                std::to_string(options_.port) + str::kConnectedPort +
                                (!tcp            ? str::kConnectedByUdp
                                 : engine_.Tls() ? str::tls::kConnectedByTls
                                                 : str::kConnectedByTcp));
    if (engine_.Tls())
        PrintTlsFacts(printer_, peer_, engine_.Tls()->Facts());
    started_ = true;
    nextSendMs_ = MonotonicMs();
    bool serverClosed = false, failed = false;
    for (;;) {
        const int64_t now = MonotonicMs();
        if (!sendDue(now)) {
            failed = true;
            break;
        }
        if (sendsFinished(now))
            break;
        pollfd fds[2] = {{session_.signalFd(), POLLIN, 0},
                         {engine_.fd(), short(POLLIN | (engine_.HasPending() ? POLLOUT : 0)), 0}};
        const int framing = messages_.TimeoutMs();
        const int rows = nextWakeMs(now);
        const int ready = session_.Wait(fds, 2, rows < 0 ? framing : framing < 0 ? rows : std::min(rows, framing));
        messages_.Tick(answer_);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        if (fds[1].revents & POLLOUT)
            tx_ += (long long)engine_.FlushPending();
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (tcp) {
                if (!readStream()) {
                    serverClosed = true;
                    break;
                }
            } else {
                readDatagrams();
            }
        }
    }
    engine_.Close();
    if (!serverClosed)
        printer_.Log("disconnect", str::kUserDisconnected);
    session_.FinishOutput();
    return failed ? kExitFailure : kExitDone;
}

}  // namespace

int RunClient(int argc, char **argv, int first)
{
    CommandLine line;
    if (const auto status = ReadCommandLine(kCommand, argc, argv, first,
                                            {kClientOptions, kSendRowOptions, kMessageOptions, kTlsOptions},
                                            {kHelp, kMessageHelp, kTlsClientHelp}, line))
        return *status;
    ClientOptions options;
    const TextCodec codec(line.common.codePage);
    if (const auto error = ReadClientOptions(line.args, codec, options))
        return UsageError(kCommand, *error);
    MessageOptions messages;
    if (const auto error = ReadMessageOptions(line.args, DataCommandPage::Client, codec, messages))
        return UsageError(kCommand, *error);
    if (const auto error = ApplyRowOptions(line.args, messages.settings, codec, options.rows))
        return UsageError(kCommand, *error);

    Session session(line.common);
    if (!session.Open())
        return kExitFailure;
    ClientRun run(options, messages, session);
    const int status = RunStatus(session.out, run.Run());
    if (run.started())
        PrintSummary(run.rx(), run.tx());
    return status;
}
