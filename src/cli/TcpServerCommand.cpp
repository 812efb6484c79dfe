// norvale-cli tcp-server: the TCP server page's listener, clients and automatic reply, with one
// line per event on standard output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

#include "cli/CliSession.h"
#include "cli/Commands.h"
#include "cli/MessageOptions.h"
#include "cli/ServerOptions.h"
#include "cli/TlsOptions.h"
#include "net/NetAddress.h"
#include "net/StreamRead.h"
#include "pages/TcpServerEngine.h"
#include "res/Strings.h"

namespace {

constexpr char kCommand[] = "tcp-server";
constexpr size_t kReadSize = 1536;  // what the page reads per event
// A larger read costs one call where the page's size costs dozens: with nothing shown it is one
// event; shown, it is cut into the page's reads (see readClient).
constexpr size_t kBlockReadSize = 65536;
constexpr size_t kBytesPerWake = 96 * 1024;  // then the other clients get their turn
constexpr size_t kMaxQueuedAccepts = 65536;

const char kHelp[] = "Usage: norvale-cli tcp-server [--host ADDR] [-p N] [--echo | --reply TEXT | --reply-hex HEX]\n"
                     "                              [common options]\n"
                     "Listens on ADDR:N (default: the first local address, port 6800) and prints one line per event:\n"
                     "the listen, each accepted client, each read as \"peer text\" (or \"peer hex\" with --hex) and\n"
                     "each close, with the texts of the system log and the data display.\n"
                     "  --host ADDR        local address to listen on (IPv4 or IPv6; 0.0.0.0 or :: for all)\n"
                     "  -p, --port N       port, 0 to 65535 (default 6800; 0: a free one, named in the listen line)\n"
                     "  -k, --keep-open    keep listening after a client leaves (always so; taken for ncat users)\n";

// A TLS client whose handshake failed comes through the same queue, with why.

struct Accepted {
    unsigned period = 0;
    int id = 0;
    int fd = -1;
    std::string peer;
    std::string failure;  // a TLS handshake that failed: the client was closed, never accepted
};

// A connection whose out-queue holds bytes is not read until they have gone out: a peer that
// reads its replies slowly slows its own sending down (its socket buffers fill), and no reply
// is ever dropped for want of room.
struct Connection {
    int fd = -1;
    std::string peer;
    bool writing = false;      // out-queue not empty: wait until writable, read nothing meanwhile
    TlsStream *tls = nullptr;  // the engine's, for a TLS client
};

class TcpServerRun {
public:
    TcpServerRun(const ServerOptions &server, const MessageOptions &messages, const TlsCliOptions &tls,
                 Session &session)
        : server_(server),
          tls_(tls),
          session_(session),
          printer_(session.printer),
          accepted_(kMaxQueuedAccepts),
          messages_(messages, session.printer),
          readSize_(printer_.quiet() || (server.reply == ServerOptions::Reply::None &&
                                         !(messages.rules && !messages.rules->empty()))
                        ? kBlockReadSize
                        : kReadSize)
    {
        engine_.setAcceptedCallback([this](int fd, int id, std::string peer) {
            accepted_.Push({engine_.ListeningPeriod(), id, fd, std::move(peer), {}});
        });
    }

    int Run();
    long long rx() const { return rx_; }
    long long tx() const { return tx_; }
    long long checkErrors() const { return messages_.checkErrors(); }

private:
    void takeAccepted();
    void readClient(int id);
    void readTlsClient(int id);
    bool deliver(int id, Connection &c, size_t n);
    void writeClient(int id);
    void reply(int id, const uint8_t *bytes, size_t count);
    void send(int id, std::string_view bytes);
    void answer(int id, std::string_view message, const RuleAnswer *rule);
    void closeClient(int id);
    void rebuildPollSet(int signalFd);

    const ServerOptions &server_;
    const TlsCliOptions &tls_;
    Session &session_;
    Printer &printer_;
    TcpServerEngine engine_;
    WakeQueue<Accepted> accepted_;
    std::map<int, Connection> connections_;  // by id, so in acceptance order
    std::vector<pollfd> fds_;
    std::vector<int> ids_;  // the client id of each fds_ entry from index 2 on
    bool pollSetDirty_ = true;
    std::vector<uint8_t> storage_ = std::vector<uint8_t>(kBlockReadSize);
    uint8_t *const buffer_ = storage_.data();
    MessageStreams messages_;
    DelayedReplies<int> delayed_;  // by client id
    // The size of one read: a block when it is one event (--quiet) or nothing is ever written
    // back, else the page's size, so that a connection whose replies wait stops being read at
    // once (no block is left half delivered).
    const size_t readSize_;
    const MessageStreams::Answer answer_ = [this](int id, std::string_view message, const RuleAnswer *rule) {
        answer(id, message, rule);
    };
    long long rx_ = 0, tx_ = 0;
};

void TcpServerRun::rebuildPollSet(int signalFd)
{
    fds_.clear();
    ids_.clear();
    fds_.push_back({signalFd, POLLIN, 0});
    fds_.push_back({accepted_.fd(), POLLIN, 0});
    for (const auto &[id, c] : connections_) {
        fds_.push_back({c.fd, short(c.writing ? POLLOUT : POLLIN), 0});
        ids_.push_back(id);
    }
    pollSetDirty_ = false;
}

void TcpServerRun::takeAccepted()
{
    for (Accepted &a : accepted_.TakeAll()) {
        if (!a.failure.empty()) {
            printer_.Log("tls-failed", a.peer + ' ' + a.failure, a.peer);
            continue;
        }
        if (!engine_.IsCurrentClient(a.period, a.id, a.fd))
            continue;
        printer_.Log("accept", a.peer + str::kConnectedToHost, a.peer);
        Connection &c = connections_[a.id] = Connection{a.fd, std::move(a.peer), false, engine_.ClientTls(a.id)};
        if (c.tls)
            PrintTlsFacts(printer_, c.peer, c.tls->Facts());
        pollSetDirty_ = true;
    }
}

// A TLS record's plaintext is read out whole (the socket will not signal it again), in reads of
// the page's size, each its own line.
void TcpServerRun::readTlsClient(int id)
{
    for (int i = 0;; ++i) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second.writing)
            return;
        Connection &c = it->second;
        if (i * kReadSize >= kBytesPerWake && !c.tls->HasBuffered())
            return;
        size_t n = 0;
        const TlsRead result = c.tls->Read(buffer_, kReadSize, n);
        if (result == TlsRead::WantRead || result == TlsRead::WantWrite)
            return;
        if (result != TlsRead::Data) {
            if (result != TlsRead::Closed)
                printer_.Log(result == TlsRead::Truncated ? "truncated" : "tls-error",
                             c.peer + ' ' + c.tls->FailureText(), c.peer);
            printer_.Log("close", c.peer + str::kClientClosed, c.peer);
            closeClient(id);
            return;
        }
        if (!deliver(id, c, n))
            return;
    }
}

// False when the connection has gone meanwhile. Shown, a block is cut into the page's reads: on
// bytes that were waiting, successive reads of 1536 give exactly these pieces, so every line,
// message and count is what the page's reads give.
bool TcpServerRun::deliver(int id, Connection &c, size_t n)
{
    rx_ += (long long)n;
    session_.Traffic();
    if (!messages_.active() && server_.reply == ServerOptions::Reply::None) {
        printer_.DataLines(c.peer, buffer_, n, kReadSize);
        return true;
    }
    const size_t piece = printer_.quiet() ? n : kReadSize;
    for (size_t at = 0; at < n; at += piece) {
        const size_t count = std::min(piece, n - at);
        if (messages_.active()) {
            messages_.Received(id, c.peer, buffer_ + at, count, answer_);
        } else {
            printer_.Data(c.peer, buffer_ + at, count);
            reply(id, buffer_ + at, count);
        }
    }
    return connections_.count(id) > 0;
}

void TcpServerRun::readClient(int id)
{
    if (auto it = connections_.find(id); it != connections_.end() && it->second.tls) {
        readTlsClient(id);
        return;
    }
    for (size_t taken = 0; taken < kBytesPerWake;) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second.writing)
            return;
        const ssize_t n = ReadClient(it->second.fd, buffer_, readSize_);
        const ReadEvent event = ClassifyRead(n, errno);
        if (event == ReadEvent::Nothing)
            return;
        if (event == ReadEvent::Closed) {
            printer_.Log("close", it->second.peer + str::kClientClosed, it->second.peer);
            closeClient(id);
            return;
        }
        if (!deliver(id, it->second, size_t(n)))
            return;
        if (size_t(n) < readSize_)
            return;  // drained
        taken += size_t(n);
    }
}

void TcpServerRun::reply(int id, const uint8_t *bytes, size_t count)
{
    const std::string_view answer = server_.reply == ServerOptions::Reply::Echo
                                        ? std::string_view(reinterpret_cast<const char *>(bytes), count)
                                        : std::string_view(server_.replyBytes);
    send(id, answer);
}

// A rule answers first, after its delay; what no rule answers gets the --echo or --reply answer.
void TcpServerRun::answer(int id, std::string_view message, const RuleAnswer *rule)
{
    if (rule && rule->delayMs > 0) {
        auto it = connections_.find(id);
        if (!delayed_.Add(id, rule->bytes, rule->delayMs) && it != connections_.end())
            printer_.Log("queue-full", it->second.peer + ' ' + str::kSendQueueFull, it->second.peer);
    } else if (rule) {
        send(id, rule->bytes);
    } else if (server_.reply != ServerOptions::Reply::None) {
        reply(id, reinterpret_cast<const uint8_t *>(message.data()), message.size());
    }
}

void TcpServerRun::send(int id, std::string_view bytes)
{
    const SendOutcome outcome = engine_.Send(id, bytes);
    tx_ += (long long)outcome.taken;
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    if (!outcome.refused)
        printer_.Sent(it->second.peer, bytes.substr(0, outcome.taken + outcome.queued));
    if (outcome.refused) {
        printer_.Log("queue-full", it->second.peer + ' ' + str::kSendQueueFull, it->second.peer);
    } else if (outcome.queued > 0 && !it->second.writing) {
        it->second.writing = true;
        pollSetDirty_ = true;
    }
}

void TcpServerRun::writeClient(int id)
{
    tx_ += (long long)engine_.FlushPending(id);
    auto it = connections_.find(id);
    // After a partial flush the flag stays on and the next wake goes on with the rest. Once the
    // queue is empty POLLOUT must go, or the loop would spin on a writable socket.
    if (it != connections_.end() && it->second.writing && !engine_.HasPending(id)) {
        it->second.writing = false;
        pollSetDirty_ = true;
    }
}

void TcpServerRun::closeClient(int id)
{
    messages_.Closed(id);
    connections_.erase(id);
    engine_.RemoveClient(id);
    pollSetDirty_ = true;
}

int TcpServerRun::Run()
{
    if (tls_.on) {
        auto context = std::make_shared<TlsContext>();
        if (!MakeServerContext(tls_, printer_, *context))
            return kExitFailure;
        // Accept thread: hands the failure over as it hands a client over.
        engine_.setTls(std::move(context), tls_.handshakeTimeoutMs, [this](std::string peer, std::string reason) {
            accepted_.Push({0, -1, -1, std::move(peer), std::move(reason)});
        });
    }
    const ListenResult listen = engine_.StartListening(server_.host, server_.port);
    if (const std::optional<int> failed = ListenFailure(listen, kCommand, server_, true))
        return *failed;
    const std::string where = NetAddress::HostPortText(server_.host, server_.port);
    printer_.SetLocal(where);
    printer_.Log("listen", str::kTcpListenStart + where + str::kTcpWaitClients);
    for (;;) {
        if (pollSetDirty_)
            rebuildPollSet(session_.signalFd());
        const int ready =
            session_.Wait(fds_.data(), fds_.size(), EarlierTimeout(messages_.TimeoutMs(), delayed_.TimeoutMs()));
        if (ready < 0)
            break;
        messages_.Tick(answer_);
        delayed_.SendDue([this](int id, std::string_view bytes) {
            if (connections_.count(id))  // a client that left gets nothing
                send(id, bytes);
            return true;
        });
        if (ready == 0)
            continue;
        if (fds_[1].revents)
            takeAccepted();
        // The poll set may change while its results are handled: work on the ids polled.
        for (size_t i = 2; i < fds_.size(); ++i) {
            const short revents = fds_[i].revents;
            if (!revents)
                continue;
            const int id = ids_[i - 2];
            // An error or hang-up while writing: the flush finds the connection broken and drops
            // its queue, so the next read sees the close.
            if (revents & (POLLOUT | POLLERR | POLLHUP))
                writeClient(id);
            if (revents & (POLLIN | POLLERR | POLLHUP))
                readClient(id);
        }
    }
    while (!connections_.empty())
        closeClient(connections_.begin()->first);
    engine_.StopListening();
    printer_.Log("stop", str::kTcpListenStop + where);
    session_.Finish(Session::RxTxFields(rx_, tx_));
    return kExitDone;
}

}  // namespace

int RunTcpServer(int argc, char **argv, int first)
{
    CommandLine line;
    if (const auto status = ReadCommandLine(kCommand, argc, argv, first, {kServerOptions, kMessageOptions, kTlsOptions},
                                            {kHelp, kServerReplyHelp, kMessageHelp, kTlsServerHelp}, line))
        return *status;
    if (!line.args.positionals.empty())
        return UsageError(kCommand, "unexpected argument: " + line.args.positionals.front());
    ServerOptions server;
    if (const auto error =
            ReadServerOptions(line.args, 6800, str::kTcpFixedReply, TextCodec(line.common.codePage), server))
        return UsageError(kCommand, *error);
    const TextCodec codec(line.common.codePage);
    MessageOptions messages;
    if (const auto error = ReadMessageOptions(line.args, DataCommandPage::Tcp, codec, messages))
        return UsageError(kCommand, *error);
    if (const auto error = ApplyReplyOptions(line.args, messages.settings, codec, server))
        return UsageError(kCommand, *error);
    TlsCliOptions tls;
    if (const auto error = ReadTlsOptions(line.args, true, tls))
        return UsageError(kCommand, *error);
    if (const std::optional<int> failed = PrepareServerAddress(server, true))
        return *failed;

    Session session(line.common);
    if (!session.Open())
        return kExitFailure;
    TcpServerRun run(server, messages, tls, session);
    const int status = RunStatus(session.out, run.Run());
    if (status == kExitDone || !session.out.ok())
        PrintSummary(run.rx(), run.tx());
    return status;
}
