// The TLS options of tcp-server and client (--tls with --cert, --key, --ca, --insecure, --sni,
// --alpn), the contexts they make, and the lines that give a connection's handshake facts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/CliOutput.h"
#include "net/Tls.h"

struct TlsCliOptions {
    bool on = false;
    std::string cert, key;  // server: PEM files; both absent: the self-signed pair of the current directory
    std::string ca;         // client: trust anchors instead of the system's store
    bool insecure = false;  // client: take any certificate
    std::string sni;        // client: the name sent and checked instead of the host
    std::vector<std::string> alpn;
    int handshakeTimeoutMs = TlsStream::kDefaultHandshakeTimeoutMs;
};

inline constexpr KnownOption kTlsOptions[] = {
    {"tls", false},      {"cert", true}, {"key", true},  {"ca", true},
    {"insecure", false}, {"sni", true},  {"alpn", true}, {"handshake-timeout", true},
};
extern const char kTlsServerHelp[];
extern const char kTlsClientHelp[];

// The options of `args`; a bad combination or value gives the message to show.
std::optional<std::string> ReadTlsOptions(const ParsedArgs &args, bool server, TlsCliOptions &out);
// The server's context; false with the error said on standard error (and "self-signed" logged).
bool MakeServerContext(const TlsCliOptions &options, Printer &printer, TlsContext &context);
bool MakeClientContext(const TlsCliOptions &options, TlsContext &context);
// The connection's facts: the log line, or in JSON an object with each fact as a field.
void PrintTlsFacts(Printer &printer, std::string_view peer, const TlsFacts &facts);
