// norvale-cli udp-server: the UDP server page's socket, peer table and automatic reply, with one
// line per datagram on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

#include "cli/CliSession.h"
#include "cli/Commands.h"
#include "cli/MessageOptions.h"
#include "cli/ServerOptions.h"
#include "net/NetAddress.h"
#include "net/PeerText.h"
#include "pages/UdpServerEngine.h"
#include "res/Strings.h"

namespace {

constexpr char kCommand[] = "udp-server";
// Bounds one round of reading, so that during a flood the loop still gets back to Wait and the
// signal fd.
constexpr int kDatagramsPerWake = 64;
// The highest value of UDP's 16-bit length field, so a larger --max would gain nothing.
constexpr size_t kLargestDatagram = 65535;
// The page's rule: a datagram of more than 128 bytes is refused unless --max raises the bound.
constexpr size_t kPageDatagramBytes = 128;

const char kHelp[] = "Usage: norvale-cli udp-server [--host ADDR | --multicast GROUP[%IFACE]] [-p N] [--max N]\n"
                     "                              [--echo | --reply TEXT | --reply-hex HEX] [common options]\n"
                     "Binds ADDR:N (default: the first local address, port 7000) and prints one line per datagram\n"
                     "as \"peer text\" (or \"peer hex\" with --hex). A datagram longer than the bound (128 bytes, as\n"
                     "on the page) is lost and gives the line 接收数据失败！.\n"
                     "  --host ADDR        local address to bind (IPv4 or IPv6; 0.0.0.0 or :: for all)\n"
                     "  -p, --port N       port, 0 to 65535 (default 7000; 0: a free one, named in the listen line)\n"
                     "  -k, --keep-open    keep receiving from every sender (always so; taken for ncat users)\n"
                     "  --max N            longest datagram taken, 1 to 65535 (default 128)\n"
                     "  --multicast GROUP[%IFACE]  receive the datagrams of a multicast group (224.0.0.0/4 or\n"
                     "                     ff00::/8) on --port, joined on IFACE or the adapter the routes choose\n";

constexpr KnownOption kUdpOptions[] = {{"max", true}, {"multicast", true}};

class UdpServerRun {
public:
    UdpServerRun(const ServerOptions &server, const MessageOptions &messages, size_t maxDatagram, Session &session)
        : server_(server),
          messages_(messages),
          session_(session),
          printer_(session.printer),
          buffer_(maxDatagram)
    {
    }

    int Run();
    long long rx() const { return rx_; }
    long long tx() const { return tx_; }

private:
    void readDatagrams();
    bool sendHeld();  // false while the socket still has no room for the held reply
    void hold(std::string_view reply, const NetAddress &to);
    const std::string &peerOf(const NetAddress &source);

    const ServerOptions &server_;
    const MessageOptions &messages_;
    long long checkErrors_ = 0;
    Session &session_;
    Printer &printer_;
    UdpServerEngine engine_;
    std::vector<uint8_t> buffer_;
    // Datagrams from one sender share one peer text. No peer table: nothing selects a peer here,
    // and a flood from many senders must not make the run grow. IPv4 and IPv6 senders alike (an
    // IPv4 one on a "::" socket comes as IPv4), so that each reply goes where its datagram came from.
    NetAddress lastSource_;
    std::string lastPeer_;
    // A reply the socket had no room for: it is sent when the socket is writable, and no datagram
    // is read meanwhile, so that every datagram gets its reply.
    std::string heldReply_;
    NetAddress heldTo_;
    DelayedReplies<NetAddress> delayed_;  // by sender
    bool holding_ = false;
    long long rx_ = 0, tx_ = 0;
};

const std::string &UdpServerRun::peerOf(const NetAddress &source)
{
    if (lastPeer_.empty() || !(source == lastSource_)) {
        lastSource_ = source;
        lastPeer_ = source.peerText();
    }
    return lastPeer_;
}

bool UdpServerRun::sendHeld()
{
    if (!holding_)
        return true;
    if (engine_.SendTo(heldReply_, heldTo_)) {
        tx_ += (long long)heldReply_.size();
        printer_.Sent(peerOf(heldTo_), heldReply_);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return false;
    }
    holding_ = false;  // sent, or refused for good (no route, too long): not retried
    return true;
}

void UdpServerRun::readDatagrams()
{
    for (int i = 0; i < kDatagramsPerWake && !holding_; ++i) {
        size_t length = 0;
        NetAddress source;
        const DatagramRead read = engine_.Receive(buffer_.data(), buffer_.size(), length, source);
        if (read == DatagramRead::Nothing)
            return;
        if (read == DatagramRead::Failed) {
            printer_.Note("receive-failed", str::kReceiveFailed);
            continue;
        }
        const std::string &peer = peerOf(source);
        rx_ += (long long)length;
        session_.Traffic();
        const std::string_view message(reinterpret_cast<const char *>(buffer_.data()), length);
        std::optional<std::string_view> fallback;
        if (server_.reply != ServerOptions::Reply::None)
            fallback = server_.reply == ServerOptions::Reply::Echo ? message : std::string_view(server_.replyBytes);
        const std::optional<DatagramAnswer> reply =
            AnswerDatagram(messages_, printer_, peer, message, fallback, checkErrors_);
        if (!reply)
            continue;
        if (reply->delayMs > 0) {
            if (!delayed_.Add(source, reply->bytes, reply->delayMs))
                printer_.Log("queue-full", peer + ' ' + str::kSendQueueFull, peer);
            continue;
        }
        hold(reply->bytes, source);
    }
}

// A datagram is taken whole or not at all; only what the socket took is counted.
void UdpServerRun::hold(std::string_view reply, const NetAddress &to)
{
    heldReply_.assign(reply);
    heldTo_ = to;
    holding_ = true;
    sendHeld();
}

int UdpServerRun::Run()
{
    const ListenResult listen = engine_.StartListening(server_.host, server_.port);
    const int joinError = engine_.joinFailure() ? engine_.joinFailure()->error : 0;
    if (const std::optional<int> failed = ListenFailure(listen, kCommand, server_, false, joinError))
        return *failed;
    const std::string where = NetAddress::HostPortText(server_.host, server_.port);
    printer_.SetLocal(where);
    printer_.Log("listen", str::kUdpListenStart + where + str::kTcpWaitClients);
    pollfd fds[2] = {{session_.signalFd(), POLLIN, 0}, {engine_.fd(), POLLIN, 0}};
    for (int ready; (ready = session_.Wait(fds, 2, holding_ ? -1 : delayed_.TimeoutMs())) >= 0;) {
        delayed_.SendDue([this](const NetAddress &to, std::string_view reply) {
            if (holding_)
                return false;  // behind the reply the socket has no room for yet
            hold(reply, to);
            return true;
        });
        if (ready > 0 && (fds[1].revents & (POLLOUT | POLLERR)))
            sendHeld();
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLERR)))
            readDatagrams();
        fds[1].events = holding_ ? POLLOUT : POLLIN;
    }
    engine_.StopListening();
    printer_.Log("stop", str::kUdpListenStop + where);
    session_.Finish(Session::RxTxFields(rx_, tx_));
    return kExitDone;
}

}  // namespace

int RunUdpServer(int argc, char **argv, int first)
{
    CommandLine line;
    if (const auto status =
            ReadCommandLine(kCommand, argc, argv, first, {kServerOptions, kUdpOptions, kDatagramMessageOptions},
                            {kHelp, kServerReplyHelp, kMessageHelp}, line))
        return *status;
    if (!line.args.positionals.empty())
        return UsageError(kCommand, "unexpected argument: " + line.args.positionals.front());
    size_t maxDatagram = kPageDatagramBytes;
    if (const auto max = line.args.value("max")) {
        const auto value = ParseInteger(*max, 1, (long long)kLargestDatagram);
        if (!value)
            return UsageError(kCommand, "--max needs a number of bytes from 1 to 65535: " + *max);
        maxDatagram = size_t(*value);
    }
    ServerOptions server;
    if (const auto error =
            ReadServerOptions(line.args, 7000, str::kUdpFixedReply, TextCodec(line.common.codePage), server))
        return UsageError(kCommand, *error);
    if (const auto group = line.args.value("multicast")) {
        // As the page takes a group in its address field: bound to the group's port, joined on
        // the adapter after '%' (or the one the routes choose).
        if (line.args.has("host"))
            return UsageError(kCommand, "--multicast and --host exclude each other");
        const std::string address = group->substr(0, group->find('%'));
        const std::optional<NetAddress> parsed = NetAddress::ParseHost(address);
        if (!parsed || !parsed->isMulticast())
            return UsageError(kCommand, "--multicast needs a multicast group (224.0.0.0/4, ff00::/8): " + *group);
        server.host = *group;
    }
    if (const std::optional<int> failed = PrepareServerAddress(server, false))
        return *failed;

    const TextCodec codec(line.common.codePage);
    MessageOptions messages;
    if (const auto error = ReadMessageOptions(line.args, DataCommandPage::Udp, codec, messages))
        return UsageError(kCommand, *error);
    if (const auto error = ApplyReplyOptions(line.args, messages.settings, codec, server))
        return UsageError(kCommand, *error);

    Session session(line.common);
    if (!session.Open())
        return kExitFailure;
    UdpServerRun run(server, messages, maxDatagram, session);
    const int status = RunStatus(session.out, run.Run());
    if (status == kExitDone || !session.out.ok())
        PrintSummary(run.rx(), run.tx());
    return status;
}
