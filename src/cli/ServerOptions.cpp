#include "cli/ServerOptions.h"

#include <algorithm>
#include <cerrno>
#include <net/if.h>
#include <sys/socket.h>

#include "cli/CliOutput.h"
#include "codec/PayloadCodec.h"
#include "net/Datagram.h"
#include "net/LocalHostEntry.h"
#include "net/NetAddress.h"
#include "net/Resolve.h"
#include "net/Socket.h"
#include "net/SystemError.h"
#include "res/Strings.h"

const char kServerReplyHelp[] =
    "  --echo             send every received message back (透明回复)\n"
    "  --reply TEXT       answer every message with TEXT (数据回复); an empty TEXT sends the\n"
    "                     page's own reply text\n"
    "  --reply-hex HEX    answer with these hexadecimal bytes (blanks ignored, any length)\n";

std::optional<std::string> ReadServerOptions(const ParsedArgs &args, int defaultPort, std::string_view fixedReplyUtf8,
                                             const TextCodec &codec, ServerOptions &out)
{
    const auto host = args.value("host");
    out.host = host ? *host : DefaultServerHost();
    out.port = defaultPort;
    if (const auto port = args.value("port")) {
        // 0: a free port, said in the listen line.
        const auto value = ParseInteger(*port, 0, 65535);
        if (!value)
            return std::string(str::kFillAllParams) + ": --port " + *port;
        out.port = int(*value);
    }
    if (out.host.empty())
        return std::string(str::kFillAllParams);
    return ReadReplyOptions(args, fixedReplyUtf8, codec, out);
}

std::optional<std::string> ReadReplyOptions(const ParsedArgs &args, std::string_view fixedReplyUtf8,
                                            const TextCodec &codec, ReplyOptions &out)
{
    const int replies = int(args.has("echo")) + int(args.has("reply")) + int(args.has("reply-hex"));
    if (replies > 1)
        return std::string("--echo, --reply and --reply-hex exclude each other");
    if (args.has("echo")) {
        out.reply = ServerOptions::Reply::Echo;
    } else if (const auto text = args.value("reply")) {
        out.reply = ServerOptions::Reply::Fixed;
        // Always the GBK bytes of the page's own text, whatever the code page of the rows.
        out.replyBytes = text->empty() ? TextCodec("GBK").encode(fixedReplyUtf8) : codec.encode(*text);
    } else if (const auto hex = args.value("reply-hex")) {
        if (auto error = DecodeHexBytes(*hex, out.replyBytes))
            return error;
        if (out.replyBytes.empty())
            return std::string("--reply-hex needs at least one byte");
        out.reply = ServerOptions::Reply::Fixed;
    }
    return std::nullopt;
}

std::string DefaultServerHost()
{
    std::vector<std::string> addresses = LookUpLocalHost().addresses;
    if (addresses.empty())
        return "127.0.0.1";
    return *std::min_element(addresses.begin(), addresses.end());
}

namespace {

// The errno a bind of `address` gives now, as the engines bind (a TCP listener with
// SO_REUSEADDR, a datagram socket without): the reason a listen failed. 0 when it binds.
int BindError(const NetAddress &address, bool stream)
{
    Socket probe = Socket::create(address.family(), stream ? SOCK_STREAM : SOCK_DGRAM);
    if (!probe.isValid())
        return errno;
    int on = 1;
    if (stream)
        ::setsockopt(probe.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(probe.fd(), address.get(), address.length()) != 0)
        return errno;
    if (stream && ::listen(probe.fd(), 1) != 0)
        return errno;
    return 0;
}

// A port of `address` nobody holds this moment: the system's choice for port 0.
int FreePortOf(NetAddress address, bool stream)
{
    address.setPort(0);
    Socket probe = Socket::create(address.family(), stream ? SOCK_STREAM : SOCK_DGRAM);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (!probe.isValid() || ::bind(probe.fd(), address.get(), address.length()) != 0 ||
        ::getsockname(probe.fd(), reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return 0;
    return NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&bound), length).port();
}

// The interface after '%' in a host ("fe80::1%eth0", "239.1.2.3%eth0"), or "".
std::string ScopeOf(const std::string &host)
{
    const size_t percent = host.rfind('%');
    return percent == std::string::npos ? std::string() : host.substr(percent + 1);
}

}  // namespace

std::optional<int> PrepareServerAddress(ServerOptions &server, bool stream)
{
    const std::string scope = ScopeOf(server.host);
    if (!scope.empty() && ::if_nametoindex(scope.c_str()) == 0 && !ParseInteger(scope, 1, 1 << 30)) {
        PrintError(std::string(str::kBindFailed) + ' ' + server.host + ": 网卡 " + scope + " 不存在");
        return kExitFailure;
    }
    std::optional<NetAddress> address = NetAddress::ParseHost(server.host, uint16_t(server.port));
    if (!address && !ParseMulticastHost(server.host)) {
        const std::vector<NetAddress> found = ResolveHost(server.host, uint16_t(server.port), stream);
        if (found.empty()) {
            PrintError(std::string(str::kBindFailed) + ' ' + server.host + ": " + str::kCannotResolveHost);
            return kExitFailure;
        }
        address = found.front();
        server.host = address->hostText();
    }
    if (server.port == 0) {
        const std::optional<MulticastHost> group = ParseMulticastHost(server.host);
        server.port = FreePortOf(address ? *address : group ? group->group : NetAddress(), stream);
        if (server.port == 0) {
            PrintError(std::string(str::kBindFailed) + ' ' + server.host + ":0: " + SystemErrorText(errno));
            return kExitFailure;
        }
    }
    return std::nullopt;
}

std::optional<int> ListenFailure(ListenResult result, std::string_view command, const ServerOptions &server,
                                 bool stream, int knownError)
{
    if (result == ListenResult::BadParameters)
        return UsageError(command, str::kFillAllParams);
    if (result == ListenResult::Ok)
        return std::nullopt;
    std::string message = std::string(str::kBindFailed) + ' ' + NetAddress::HostPortText(server.host, server.port);
    const std::optional<MulticastHost> group = ParseMulticastHost(server.host, uint16_t(server.port));
    const std::optional<NetAddress> address =
        group ? group->group : NetAddress::ParseHost(server.host, uint16_t(server.port));
    if (const int error = knownError ? knownError : address ? BindError(*address, stream) : 0)
        message += ": " + SystemErrorText(error);
    PrintError(message);
    return kExitFailure;
}
