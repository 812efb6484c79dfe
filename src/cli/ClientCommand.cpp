// norvale-cli client: the client page's connection, its send rows sent in turn (as 发送区轮发),
// once or on a timer, what comes back, and the logclient.txt recording.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <poll.h>
#include <iterator>
#include <string>
#include <sys/socket.h>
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
#include "net/SystemError.h"
#include "pages/ClientEngine.h"
#include "pages/ClientRecording.h"
#include "res/Strings.h"
#include "res/TlsStrings.h"

namespace {

constexpr char kCommand[] = "client";
constexpr int kRowPauseMs = SendRows::kRowPauseMs;
// Bounds the reads of one wake, so that a fast sender cannot hold up the sends and the signal
// check. Whatever is left makes the next poll return at once.
constexpr int kReadsPerWake = 16;

const char kHelp[] =
    "Usage: norvale-cli client --tcp|--udp|--tls HOST PORT [--send TEXT | --send-hex HEX]... | --send-file FILE|-]\n"
    "                          [--every MS] [--count N] [--wait S] [-w S] [--record FILE] [common options]\n"
    "Connects to HOST:PORT, sends the rows in turn, 25 ms apart (as 发送区轮发), and prints what\n"
    "comes back as \"peer text\" (or \"peer hex\" with --hex). Without rows it sends standard input.\n"
    "  --tcp, --udp       the protocol\n"
    "  --send TEXT        a row sent as its bytes in the code page (repeatable, in order)\n"
    "  --send-hex HEX     a row of hexadecimal bytes, blanks ignored, any length\n"
    "  --escapes          \\r \\n \\t \\xHH and \\\\ in --send rows stand for those bytes\n"
    "  --send-file FILE   send the bytes of FILE (- for standard input) as they are read, instead of rows\n"
    "  --every MS         send all rows again every MS milliseconds (at least 100)\n"
    "  --count N          send the rows N times, then end\n"
    "  --wait S           once the rows (--count) or the input are all sent, wait at most S seconds for\n"
    "                     the reply: the run ends 100 ms after a reply's last bytes, or after S\n"
    "  -w, --connect-timeout S  give a TCP connect S seconds (default 20)\n"
    "  --any-sender       UDP: take datagrams from any sender, not only from HOST:PORT\n"
    "  --record FILE      append the traffic to FILE in the logclient.txt format\n"
    "Without --count (or --wait after the input) the run goes on after the sends until the server\n"
    "closes the connection, --duration or --idle ends or a signal comes.\n";

constexpr KnownOption kClientOptions[] = {
    {"tcp", false},        {"udp", false},   {"send-file", true}, {"wait", true}, {"connect-timeout", true, false, 'w'},
    {"any-sender", false}, {"record", true},
};

// The TCP connection's own recording header, beside the page's UDP one.
constexpr char kTcpRecordingHeader[] = "*----------------------TCP CLIENT----------------------*";
// With --wait, the run ends when nothing more came for this long after a reply's bytes.
constexpr int kReplyQuietMs = 100;
constexpr size_t kStreamReadBytes = 65536;
constexpr size_t kDatagramReadBytes = 8192;  // one datagram per read of a file or standard input

using Row = SendRow;

struct ClientOptions : SendRows {
    ClientProtocol protocol = ClientProtocol::Tcp;
    TlsCliOptions tls;
    std::string host;
    int port = 0;
    std::optional<int> waitMs;
    int connectTimeoutMs = ClientEngine::kConnectTimeoutMs;
    bool anySender = false;
    std::string sendFile;  // "-": standard input; empty: the rows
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
    const bool rowsGiven = args.has("send") || args.has("send-hex");
    if (const auto file = args.value("send-file")) {
        if (file->empty())
            return std::string("--send-file needs a file name, or - for standard input");
        if (rowsGiven)
            return std::string("--send-file and --send rows exclude each other");
        out.sendFile = *file;
    } else if (!rowsGiven) {
        out.sendFile = "-";  // as ncat does: what comes on standard input is sent
    }
    if (const auto wait = args.value("wait")) {
        const auto seconds = ParseSeconds(*wait);
        if (!seconds)
            return "--wait needs a number of seconds above 0: " + *wait;
        if (!out.count && out.sendFile.empty())
            return std::string("--wait needs --count, --send-file or standard input");
        out.waitMs = int(*seconds * 1000.0);
    }
    if (const auto timeout = args.value("connect-timeout")) {
        const auto seconds = ParseSeconds(*timeout);
        if (!seconds || *seconds > 3600)
            return "--connect-timeout needs a number of seconds above 0, at most 3600: " + *timeout;
        out.connectTimeoutMs = std::max(1, int(*seconds * 1000.0));
    }
    out.anySender = args.has("any-sender");
    if (const auto record = args.value("record")) {
        if (record->empty())
            return std::string("--record needs a file name");
        out.recordPath = *record;
    }
    return std::nullopt;
}

// The address a socket sends from, as peers are written; "" before it has one.
std::string LocalTextOfSocket(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return {};
    const NetAddress address = NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&local), length);
    return address.port() ? address.peerText() : std::string();
}

class ClientRun {
public:
    ClientRun(const ClientOptions &options, const MessageOptions &messages, Session &session)
        : options_(options),
          session_(session),
          printer_(session.printer),
          messageOptions_(messages),
          messages_(messages, session.printer)
    {
    }

    int Run();
    long long rx() const { return rx_; }
    long long tx() const { return tx_; }
    // Whether the connection was made: only then is there a summary to give.
    bool started() const { return started_; }

private:
    enum class Wait { Done, Ended, Failed, TimedOut };  // Ended: a signal or the duration came first
    Wait connect();
    Wait handshake();        // TLS, once connected
    bool readTls();          // false when the server closed the connection
    void deliver(size_t n);  // what came: shown (or framed) and recorded
    void deliverBlock(size_t n);
    bool sendDue(int64_t now);  // false when a send failed and the run must end
    bool sendRow(const Row &row) { return sendBytes(row.bytes, row.recordText); }
    bool sendBytes(std::string_view bytes, std::string_view recordText);
    bool sendHeld();    // UDP: false while the socket still has no room for the held datagram
    bool openSource();  // --send-file or standard input
    bool readSource();  // false when a send failed and the run must end
    bool sourceWanted() const;
    bool acceptedSender(const NetAddress &source);
    bool readStream();  // false when the server closed the connection
    void readDatagrams();
    void halfCloseAtEndOfInput();
    void record(std::string_view header, std::string_view text);
    bool sendsFinished(int64_t now) const;
    int64_t waitEndMs() const;
    int nextWakeMs(int64_t now) const;

    const ClientOptions &options_;
    Session &session_;
    Printer &printer_;
    const MessageOptions &messageOptions_;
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
    std::vector<uint8_t> block_ = std::vector<uint8_t>(kStreamReadBytes);
    ClientEngine::DatagramBuffer datagram_{};  // the client takes datagrams exactly as the page does
    NetAddress lastSource_;
    std::string lastPeer_;
    bool lastAccepted_ = false;
    std::string serverText_;  // UDP: replies are taken from this sender only, unless...
    bool anySender_ = false;  // ...--any-sender, or the server is a multicast group
    // The input sent as it is read (--send-file, standard input), and a datagram of it the
    // socket had no room for yet: nothing more is read from the input until it went.
    int sourceFd_ = -1;
    bool ownSource_ = false;
    bool sourceEnded_ = false;
    std::string chunk_;
    std::string heldDatagram_, heldRecordText_;
    bool holding_ = false;
    bool sendFailed_ = false;
    bool halfClosed_ = false;
    bool localKnown_ = false;
    // --wait: the end of the sends (the last rotation, or the end of the input), the last bytes
    // sent and the last that came.
    bool sendsDone_ = false;
    int64_t waitFromMs_ = 0, lastSendMs_ = 0, lastReceiveMs_ = -1;
    long long rx_ = 0, tx_ = 0;
    bool started_ = false;
    MessageStreams messages_;
    long long datagramCheckErrors_ = 0;
    // The client answers by its rules only: it has no reply of its own. Each answer waits its
    // rule's delay in the queue, and goes out from the loop (a datagram behind one the socket has
    // no room for yet).
    DelayedReplies<int> answers_;
    const MessageStreams::Answer answer_ = [this](int, std::string_view, const RuleAnswer *rule) {
        if (rule)
            queueAnswer(rule->bytes, rule->delayMs);
    };
    void queueAnswer(std::string_view bytes, int delayMs);
    bool sendDueAnswers();  // false when a send failed and the run must end
};

ClientRun::Wait ClientRun::connect()
{
    const int64_t giveUpMs = MonotonicMs() + options_.connectTimeoutMs;
    while (engine_.Connecting()) {
        const int64_t now = MonotonicMs();
        if (now >= giveUpMs) {
            engine_.AbandonConnect();
            return Wait::TimedOut;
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

bool ClientRun::sendHeld()
{
    if (!holding_)
        return true;
    int error = 0;
    if (!engine_.SendToServer(heldDatagram_, &error)) {
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
            return false;
        holding_ = false;
        sendFailed_ = true;
        PrintError(std::string(str::kUdpSendFailedBox) + ": " + SystemErrorText(error));
        return true;
    }
    holding_ = false;
    if (!localKnown_) {
        // An unbound datagram socket has its address from the first send on.
        printer_.SetLocal(LocalTextOfSocket(engine_.fd()));
        localKnown_ = true;
    }
    printer_.Sent(serverText_, heldDatagram_);
    record(str::kHeaderClientToServer, heldRecordText_);
    tx_ += (long long)heldDatagram_.size();
    lastSendMs_ = MonotonicMs();
    session_.Traffic();
    return true;
}

bool ClientRun::sendBytes(std::string_view bytes, std::string_view recordText)
{
    size_t taken = 0;
    if (options_.protocol == ClientProtocol::Udp) {
        // A datagram the socket has no room for now waits for it: none is lost to a full buffer.
        heldDatagram_.assign(bytes);
        heldRecordText_.assign(recordText);
        holding_ = true;
        sendHeld();
        return !sendFailed_;
    } else {
        const SendOutcome outcome = engine_.SendStream(bytes);
        if (outcome.refused) {
            printer_.Log("queue-full", peer_ + ' ' + str::kSendQueueFull, peer_);
            return true;
        }
        if (outcome.taken + outcome.queued == 0)
            return true;  // closed or broken: nothing went out; the read side sees the close
        taken = outcome.taken;
        printer_.Sent(peer_, bytes.substr(0, outcome.taken + outcome.queued));
    }
    record(str::kHeaderClientToServer, recordText);
    tx_ += (long long)taken;
    lastSendMs_ = MonotonicMs();
    session_.Traffic();
    return true;
}

bool ClientRun::openSource()
{
    if (options_.sendFile.empty())
        return true;
    if (options_.sendFile == "-") {
        sourceFd_ = 0;
        return true;
    }
    sourceFd_ = ::open(options_.sendFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (sourceFd_ < 0) {
        PrintError(options_.sendFile + ": " + SystemErrorText(errno));
        return false;
    }
    ownSource_ = true;
    return true;
}

bool ClientRun::sourceWanted() const
{
    return sourceFd_ >= 0 && !sourceEnded_ && !holding_ && !engine_.HasPending();
}

// One read of the input, sent as it came (one datagram per read over UDP).
bool ClientRun::readSource()
{
    const bool tcp = options_.protocol == ClientProtocol::Tcp;
    chunk_.resize(tcp ? kStreamReadBytes : kDatagramReadBytes);
    const ssize_t n = ::read(sourceFd_, chunk_.data(), chunk_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n <= 0) {
        if (n < 0)
            PrintError((options_.sendFile == "-" ? std::string("standard input") : options_.sendFile) + ": " +
                       SystemErrorText(errno));
        sourceEnded_ = sendsDone_ = true;
        waitFromMs_ = MonotonicMs();
        return true;
    }
    chunk_.resize(size_t(n));
    const uint8_t *data = reinterpret_cast<const uint8_t *>(chunk_.data());
    return sendBytes(chunk_, FormatPayload(data, chunk_.size(), printer_.hex()));
}

// Whether a datagram from `source` is the server's reply (the page takes any sender; the
// command line, unless --any-sender, only the server it sends to).
bool ClientRun::acceptedSender(const NetAddress &source)
{
    if (lastPeer_.empty() || !(source == lastSource_)) {
        lastPeer_ = source.peerText();  // an IPv4 sender as a.b.c.d:port, an IPv6 one in brackets
        lastSource_ = source;
        lastAccepted_ = anySender_ || lastPeer_ == serverText_;
    }
    return lastAccepted_;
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
    while (now >= nextSendMs_ && !engine_.HasPending() && !holding_) {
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
        if (options_.count && rotationsStarted_ == *options_.count) {
            endOfSendsMs_ = nextSendMs_;
            sendsDone_ = true;
            waitFromMs_ = now;
        }
    }
    return true;
}

// With --wait: the reply's end (quiet for kReplyQuietMs after bytes that came after the last
// send), or the wait's end, whichever is first.
int64_t ClientRun::waitEndMs() const
{
    const int64_t end = waitFromMs_ + *options_.waitMs;
    return lastReceiveMs_ > lastSendMs_ ? std::min(end, lastReceiveMs_ + kReplyQuietMs) : end;
}

bool ClientRun::sendsFinished(int64_t now) const
{
    if (engine_.HasPending() || holding_)
        return false;
    if (options_.waitMs)
        return sendsDone_ && now >= waitEndMs();
    return endOfSendsMs_ >= 0 && now >= endOfSendsMs_;
}

int ClientRun::nextWakeMs(int64_t now) const
{
    if (engine_.HasPending() || holding_)
        return -1;  // the wait is for the socket to take the queued bytes
    if (options_.waitMs && sendsDone_) {
        const int64_t end = waitEndMs();
        return end <= now ? 0 : int(std::min<int64_t>(end - now, 1000000));
    }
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
    lastReceiveMs_ = MonotonicMs();
    session_.Traffic();
    if (messages_.active()) {
        messages_.Received(0, peer_, buffer_, n, answer_);
        return;
    }
    printer_.Data(peer_, buffer_, n);
    if (recording_)
        record(str::kHeaderServerToClient, peer_ + ' ' + FormatPayload(buffer_, n, printer_.hex()));
}

// A block of what came, with no framing, checks or rules: the page's 1536-byte reads it stands
// for (successive reads of that size give those pieces of bytes that waited), each a line and a
// line of the recording.
void ClientRun::deliverBlock(size_t n)
{
    rx_ += (long long)n;
    lastReceiveMs_ = MonotonicMs();
    session_.Traffic();
    printer_.DataLines(peer_, block_.data(), n, ClientEngine::kReadSize);
    for (size_t at = 0; recording_ && at < n; at += ClientEngine::kReadSize)
        record(str::kHeaderServerToClient,
               peer_ + ' ' +
                   FormatPayload(block_.data() + at, std::min(ClientEngine::kReadSize, n - at), printer_.hex()));
}

bool ClientRun::readStream()
{
    if (engine_.Tls())
        return readTls();
    // Framed, checked or answered by rule, a read is the page's; otherwise a block.
    const bool blocks = !messages_.active();
    const size_t readSize = blocks ? block_.size() : ClientEngine::kReadSize;
    for (int i = 0; i < kReadsPerWake; ++i) {
        ssize_t n = 0;
        const ReadEvent event =
            blocks ? engine_.ReadStream(block_.data(), block_.size(), n) : engine_.ReadStream(buffer_, n);
        if (event == ReadEvent::Nothing)
            return true;
        if (event == ReadEvent::Closed) {
            messages_.Closed(0);
            const std::string peer = PeerTextOfSocket(engine_.fd());
            printer_.Log("close", peer + str::kServerClosed, peer);
            return false;
        }
        if (blocks)
            deliverBlock(size_t(n));
        else
            deliver(size_t(n));
        if (messages_.active())
            continue;
        if (size_t(n) < readSize)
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
        if (!source.empty() && !acceptedSender(source))
            continue;  // not the server's: another sender's datagrams are no reply
        if (read == DatagramRead::Failed) {
            printer_.Note("receive-failed", str::kReceiveFailed);
            continue;
        }
        rx_ += (long long)length;
        lastReceiveMs_ = MonotonicMs();
        session_.Traffic();
        if (messages_.active()) {
            // A datagram is one message: checked, and answered by the rules.
            const std::string_view message(reinterpret_cast<const char *>(std::data(datagram_)), length);
            if (const std::optional<DatagramAnswer> answer =
                    AnswerDatagram(messageOptions_, printer_, lastPeer_, message, std::nullopt, datagramCheckErrors_))
                queueAnswer(answer->bytes, answer->delayMs);
        } else {
            printer_.Data(lastPeer_, std::data(datagram_), length);
        }
        if (recording_)
            record(str::kHeaderServerToClient,
                   lastPeer_ + ' ' + FormatPayload(std::data(datagram_), length, printer_.hex()));
    }
}

void ClientRun::queueAnswer(std::string_view bytes, int delayMs)
{
    if (!answers_.Add(0, bytes, delayMs))
        printer_.Log("queue-full", peer_ + ' ' + str::kSendQueueFull, peer_);
}

bool ClientRun::sendDueAnswers()
{
    bool ok = true;
    answers_.SendDue([&](int, std::string_view bytes) {
        if (holding_ || !ok)
            return false;
        ok = sendRow({std::string(bytes), std::string(bytes)});
        return true;
    });
    return ok;
}

// The input has ended and all of it went out: over TCP the server is told so (our side of the
// connection shut down, as ncat does), and the run goes on reading until the server closes or
// --wait, --idle or --duration ends it. Not while rows remain to be sent, nor over TLS, whose
// close_notify would end the session rather than our half.
void ClientRun::halfCloseAtEndOfInput()
{
    if (halfClosed_ || !sourceEnded_ || options_.protocol != ClientProtocol::Tcp || engine_.Tls() ||
        engine_.HasPending() || (!options_.rows.empty() && endOfSendsMs_ < 0))
        return;
    ::shutdown(engine_.fd(), SHUT_WR);
    halfClosed_ = true;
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
        PrintError(std::string(str::kCannotResolveHost) + ' ' + options_.host);
        return kExitFailure;
    }
    if (!openSource())
        return kExitFailure;
    const ConnectStep step = engine_.Open(options_.protocol, std::move(servers));
    if (step == ConnectStep::CreateFailed) {
        PrintError(str::kCannotCreateSocket);
        return kExitFailure;
    }
    if (tcp) {
        const Wait wait = step == ConnectStep::Failed ? Wait::Failed : connect();
        if (wait == Wait::Failed || wait == Wait::TimedOut) {
            std::string message =
                std::string(str::kCannotConnect) + ' ' + NetAddress::HostPortText(options_.host, options_.port);
            if (const int error = wait == Wait::TimedOut ? ETIMEDOUT : engine_.LastConnectError())
                message += ": " + SystemErrorText(error);
            PrintError(message);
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
        printer_.SetLocal(LocalTextOfSocket(engine_.fd()));
        localKnown_ = true;
    }
    serverText_ = engine_.ServerText();
    const std::optional<NetAddress> server = NetAddress::ParsePeer(serverText_);
    anySender_ = options_.anySender || (server && server->isMulticast());
    if (!options_.recordPath.empty()) {
        int error = 0;
        if (!StartRecording(options_.recordPath, printer_.clock().Now(),
                            tcp ? kTcpRecordingHeader : str::kRecordingHeader, &error)) {
            PrintError(std::string(str::kRecordingFileFailed) + options_.recordPath + ": " + SystemErrorText(error));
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
        if (!sendDue(now) || !sendDueAnswers()) {
            failed = true;
            break;
        }
        if (sendsFinished(now))
            break;
        halfCloseAtEndOfInput();
        const bool writing = engine_.HasPending() || holding_;
        pollfd fds[3] = {{session_.signalFd(), POLLIN, 0},
                         {engine_.fd(), short(POLLIN | (writing ? POLLOUT : 0)), 0},
                         {sourceWanted() ? sourceFd_ : -1, POLLIN, 0}};
        const int framing = messages_.TimeoutMs();
        const int rows = nextWakeMs(now);
        const int ready =
            session_.Wait(fds, 3, EarlierTimeout(EarlierTimeout(rows, framing), holding_ ? -1 : answers_.TimeoutMs()));
        messages_.Tick(answer_);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        if (fds[1].revents & POLLOUT) {
            tx_ += (long long)engine_.FlushPending();
            sendHeld();
            if (sendFailed_) {
                failed = true;
                break;
            }
        }
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && sourceWanted() && !readSource()) {
            failed = true;
            break;
        }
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
    if (ownSource_)
        ::close(sourceFd_);
    if (!serverClosed)
        printer_.Log("disconnect", str::kUserDisconnected);
    session_.Finish(Session::RxTxFields(rx_, tx_));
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
    if (options.protocol == ClientProtocol::Udp && line.args.value("frame"))
        return UsageError(kCommand, "--frame is for TCP: over UDP each datagram is one message");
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
