/*
 * Turns the TLS options of the command line into a TlsCliOptions, builds a server or client
 * context from it, and prints what a handshake settled. ReadTlsOptions comes first: the context
 * makers take its result as checked, so MakeServerContext looks only at cert to know whether a
 * pair was given. ReadTlsOptions hands its error back as text for the caller to show, while the
 * two makers print theirs and return false.
 */
#include "cli/TlsOptions.h"

#include <unistd.h>

#include "net/TlsFiles.h"
#include "res/TlsStrings.h"

const char kTlsServerHelp[] =
    "  --tls              TLS on every connection (handshake bound: --handshake-timeout SECONDS, 10)\n"
    "  --cert FILE, --key FILE  the server's PEM certificate and key; without them a self-signed\n"
    "                     pair tls-server.crt / tls-server.key in the current directory (key mode 0600)\n"
    "  --alpn LIST        protocols the server picks from, e.g. h2,http/1.1\n";
const char kTlsClientHelp[] =
    "  --tls              TLS over TCP: the server checked against the system's CA store and HOST\n"
    "  --ca FILE          PEM trust anchors instead of the system's store\n"
    "  --insecure         take any certificate (the facts then say it was not checked)\n"
    "  --sni NAME         send and check NAME instead of HOST\n"
    "  --alpn LIST        protocols offered, e.g. h2,http/1.1 or mqtt\n"
    "  --handshake-timeout SECONDS  the bound on the handshake (10)\n";

// The checks run in order and the first one that fails gives the message. By then `out` may be
// partly filled, so it is to be used only when nullopt comes back.
std::optional<std::string> ReadTlsOptions(const ParsedArgs &args, bool server, TlsCliOptions &out)
{
    out.on = args.has("tls");
    for (const char *name : {"cert", "key", "ca", "insecure", "sni", "alpn", "handshake-timeout"})
        if (!out.on && args.has(name))
            return std::string("--") + name + " needs --tls";
    // The two lists differ in length, so each ends in a null pointer and one loop can walk either
    // of them.
    static constexpr const char *kClientOnly[] = {"ca", "insecure", "sni", nullptr};
    static constexpr const char *kServerOnly[] = {"cert", "key", nullptr};
    for (const char *const *name = server ? kClientOnly : kServerOnly; *name; ++name)
        if (args.has(*name))
            return std::string("--") + *name + (server ? " is for the client" : " is for tcp-server");
    out.cert = args.value("cert").value_or("");
    out.key = args.value("key").value_or("");
    // An option given with an empty value counts here as absent. Both empty passes and leads to
    // the self-signed pair; one alone is refused.
    if (out.cert.empty() != out.key.empty())
        return std::string("--cert and --key go together");
    out.ca = args.value("ca").value_or("");
    out.insecure = args.has("insecure");
    out.sni = args.value("sni").value_or("");
    out.alpn = ParseAlpnList(args.value("alpn").value_or(""));
    // ALPN puts each name on the wire behind a one-byte length, hence the bound of 255.
    for (const std::string &p : out.alpn)
        if (p.size() > 255)
            return std::string("an ALPN name is at most 255 bytes");
    if (const auto seconds = args.value("handshake-timeout")) {
        const auto value = ParseInteger(*seconds, 1, 3600);
        if (!value)
            return "--handshake-timeout must be 1 to 3600 seconds, not " + *seconds;
        // The largest value, 3600, gives 3600000 ms, which fits an int. Without the option the
        // default of TlsCliOptions stays.
        out.handshakeTimeoutMs = int(*value) * 1000;
    }
    return std::nullopt;
}

bool MakeServerContext(const TlsCliOptions &options, Printer &printer, TlsContext &context)
{
    std::string cert = options.cert, key = options.key, error;
    if (cert.empty()) {
        char here[4096];
        ServerCertificateFiles files;
        // When getcwd fails, EnsureSelfSigned is not run and `error` is still empty; the message
        // below is chosen by that.
        if (!::getcwd(here, sizeof here) || !EnsureSelfSigned(here, files, error)) {
            PrintError(error.empty() ? std::string("cannot read the current directory") : error);
            return false;
        }
        // Logged only when the pair was made in this run; a pair that was already there is used
        // without a line.
        if (files.made)
            printer.Log("self-signed",
                        TlsFormat(str::tls::kSelfSigned, {files.certFile, files.keyFile, files.fingerprint}));
        cert = files.certFile;
        key = files.keyFile;
    }
    if (!context.SetUpServer(cert, key, error, options.alpn)) {
        PrintError(error);
        return false;
    }
    return true;
}

bool MakeClientContext(const TlsCliOptions &options, TlsContext &context)
{
    std::string error;
    if (!context.SetUpClient({!options.insecure, options.ca, options.alpn}, error)) {
        PrintError(error);
        return false;
    }
    return true;
}

void PrintTlsFacts(Printer &printer, std::string_view peer, const TlsFacts &facts)
{
    // The text is built before the output mode is known, because the JSON object carries it too,
    // as its "line" field.
    std::string line(peer);
    line += ' ';
    line += TlsFactsText(facts);
    if (!facts.sni.empty())
        line += ", SNI " + facts.sni;
    if (!printer.json()) {
        printer.Log("tls", line, peer);
        return;
    }
    // The JSON goes straight into the output buffer rather than through Log, so quiet has to be
    // tested here.
    if (printer.quiet())
        return;
    std::string &b = printer.out().buffer();
    printer.BeginJson(b, "tls");
    // Each field starts with a comma, so it counts on BeginJson having left an object open with a
    // member in it. Only the value is escaped; names must be plain literals.
    auto field = [&b](const char *name, std::string_view value) {
        b += ",\"";
        b += name;
        b += "\":\"";
        AppendJsonString(b, value);
        b += '"';
    };
    field("peer", peer);
    field("version", facts.version);
    field("cipher", facts.cipher);
    field("alpn", facts.alpn);
    field("sni", facts.sni);
    // Without a peer certificate these five fields are left out, whereas alpn and sni are written
    // even when empty.
    if (facts.peerCertificate) {
        field("subject", facts.subject);
        field("issuer", facts.issuer);
        field("notBefore", facts.notBefore);
        field("notAfter", facts.notAfter);
        field("fingerprint", facts.fingerprint);
    }
    b += facts.verified ? ",\"verified\":true" : ",\"verified\":false";
    field("line", line);
    b += '}';
    printer.out().EndLine();
}
