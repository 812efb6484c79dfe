// What the two server sub-commands share: the local address and port, and the automatic reply
// (echo, or a fixed answer as 数据回复 sends row 1 or the page's own text when it is empty).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/CliArgs.h"
#include "cli/SendRows.h"
#include "codec/TextCodec.h"
#include "net/ListenResult.h"

// The automatic reply: none, the echo (透明回复), or fixed bytes (数据回复).
struct ReplyOptions {
    enum class Reply { None, Echo, Fixed } reply = Reply::None;
    std::string replyBytes;  // Fixed: the code-page bytes to answer with
};

struct ServerOptions : ReplyOptions {
    std::string host;
    int port = 0;
};

inline constexpr KnownOption kReplyOptions[] = {{"echo", false}, {"reply", true}, {"reply-hex", true}};
inline constexpr KnownOption kServerOptions[] = {
    {"host", true},  {"port", true, false, 'p'}, {"keep-open", false, false, 'k'}, {"echo", false},
    {"reply", true}, {"reply-hex", true},
};

// Reads --echo, --reply and --reply-hex. `fixedReplyUtf8` is the page's own answer for an empty
// --reply. A bad value gives the message to show.
std::optional<std::string> ReadReplyOptions(const ParsedArgs &args, std::string_view fixedReplyUtf8,
                                            const TextCodec &codec, ReplyOptions &out);

// Reads --host, --port and the reply options. `fixedReplyUtf8` is the page's own answer for an
// empty --reply. A bad value gives the message to show (the window's own text where it has one).
std::optional<std::string> ReadServerOptions(const ParsedArgs &args, int defaultPort, std::string_view fixedReplyUtf8,
                                             const TextCodec &codec, ServerOptions &out);

// The host the page selects first: the smallest address text of the local host, as the sorted
// combo box shows them; 127.0.0.1 when none is known.
std::string DefaultServerHost();

// Makes server.host an address the engines take: a host name ("localhost") becomes its first
// address, and a port of 0 a free port of that address. An interface after '%' must exist. The
// exit code when it cannot (said on standard error), nothing when it could.
std::optional<int> PrepareServerAddress(ServerOptions &server, bool stream);

// The exit code of a listen that did not start, with its message printed as the window's box
// says it, followed by what was given and the system's reason (bad parameters are a usage
// error); nothing when it started.
// `knownError`: the errno the engine gave (a multicast join), else the reason is asked of a bind.
std::optional<int> ListenFailure(ListenResult result, std::string_view command, const ServerOptions &server,
                                 bool stream, int knownError = 0);

extern const char kServerReplyHelp[];
