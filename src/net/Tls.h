// TLS on a connected, non-blocking stream socket, through OpenSSL: the contexts (a server's
// certificate and key from PEM files, a client's trust store and checks) and the stream that
// runs the handshake and carries the plaintext. Nothing here blocks: every step does what the
// socket allows now and says what it waits for. A stream belongs to one thread at a time; a
// context may be shared by streams of any thread once it is set up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;
using X509 = struct x509_st;

// What one connection's handshake settled, as its log line and the command line's events give it.
struct TlsFacts {
    std::string version;  // "TLSv1.3"
    std::string cipher;   // "TLS_AES_256_GCM_SHA384"
    std::string alpn;     // the protocol both ends agreed on, or ""
    std::string sni;      // server side: the name the client asked for, or ""
    bool peerCertificate = false;
    std::string subject, issuer;      // RFC 2253 text: "CN=example.test,O=Norvale"
    std::string notBefore, notAfter;  // "2027-01-04 23:40:21 UTC"
    std::string fingerprint;          // SHA-256, "AB:CD:..."
    bool verified = false;            // the peer's certificate passed the checks (client side)
};

// The facts of one certificate.
void FillCertificateFacts(X509 *certificate, TlsFacts &facts);
// "AB:CD:..." of the DER form; "" when there is none.
std::string CertificateFingerprint(X509 *certificate);
// The log line of a connection's facts (str::tls::kEstablished).
std::string TlsFactsText(const TlsFacts &facts);
// "%1", "%2", ... of `format` replaced by `args` in order.
std::string TlsFormat(std::string_view format, std::initializer_list<std::string_view> args);

// How a client checks the server.
struct TlsClientOptions {
    bool verify = true;             // off: any certificate is taken (the facts say it was not checked)
    std::string caFile;             // PEM trust anchors instead of the system's store
    std::vector<std::string> alpn;  // protocols offered, most wanted first ("h2", "http/1.1")
};

// The [tls] settings of the settings file, as the pages use them.
struct TlsSettings {
    bool server = false;             // server=1: the TCP server listens with TLS from the start
    std::string certFile;            // certFile, keyFile: the server's PEM files; both empty: a self-signed
    std::string keyFile;             // pair made in the data directory on the first TLS listen
    bool verify = true;              // verify=0: the client takes any certificate
    std::string caFile;              // caFile: the client's trust anchors instead of the system's store
    std::vector<std::string> alpn;   // alpn=h2,http/1.1: what the client offers and the server picks from
    int handshakeTimeoutMs = 10000;  // handshakeTimeout (seconds): the bound on a handshake
};
// "h2,http/1.1" as a list, blanks around the names dropped, empty names left out.
std::vector<std::string> ParseAlpnList(std::string_view text);

// One SSL_CTX. Move-only; empty until one of the set-ups succeeds.
class TlsContext {
public:
    TlsContext() = default;
    ~TlsContext();
    TlsContext(TlsContext &&other) noexcept;
    TlsContext &operator=(TlsContext &&other) noexcept;
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    // A server with the certificate (and any chain after it) of `certFile` and the key of
    // `keyFile`, both PEM. False with `error` saying which file and why (missing, unreadable,
    // not PEM, not matching), in the user's language with OpenSSL's reason; the context stays
    // as it was then. `alpn`: the protocols the server picks from, in its order of preference.
    bool SetUpServer(const std::string &certFile, const std::string &keyFile, std::string &error,
                     const std::vector<std::string> &alpn = {});
    // A client that checks the server against the system's CA store (or options.caFile).
    bool SetUpClient(const TlsClientOptions &options, std::string &error);

    bool valid() const { return ctx_ != nullptr; }
    bool isServer() const { return server_; }
    bool verifies() const { return verify_; }
    SSL_CTX *get() const { return ctx_; }

private:
    void reset();

    SSL_CTX *ctx_ = nullptr;
    bool server_ = false;
    bool verify_ = false;
    // The server's choices in ALPN's length-prefixed form, where OpenSSL's callback finds them
    // however the context moves.
    std::unique_ptr<std::string> alpnWire_;
};

enum class TlsStep {
    Done,       // the handshake is complete: Facts() holds
    WantRead,   // call again once the socket is readable
    WantWrite,  // call again once the socket is writable
    Failed,     // FailureText() says why; close the connection
};

enum class TlsRead {
    Data,       // n plaintext bytes
    WantRead,   // nothing yet
    WantWrite,  // the stream must write first: call again once the socket is writable
    Closed,     // the peer closed with close_notify
    Truncated,  // the connection ended without close_notify: what came so far may be cut short
    Failed,     // FailureText() says why
};

// What a handshake failure was about, for tests and the command line's events.
enum class TlsFailure {
    None,
    Expired,
    NotYetValid,
    UnknownIssuer,
    WrongName,
    OtherVerify,
    Timeout,
    ClosedEarly,
    Protocol,
    System
};

class TlsStream {
public:
    static constexpr int kDefaultHandshakeTimeoutMs = 10000;

    // A stream over `fd` (connected, non-blocking; still owned by the caller and not closed
    // here). A client sends `host` (as typed) as SNI unless it is a numeric address, and with a
    // verifying context checks the certificate names it. Failed at once (FailureText) when
    // OpenSSL refuses to make one.
    TlsStream(const TlsContext &context, int fd, const std::string &host = {});
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    // Goes on with the handshake as far as the socket allows now.
    TlsStep Handshake();
    bool Established() const { return established_; }
    // Whether the handshake has run past its bound, counted from the stream's making.
    bool HandshakeExpired(std::chrono::steady_clock::time_point now, int timeoutMs) const;
    // Marks the stream failed by the bound; FailureText then says so.
    void FailTimeout(int timeoutMs);

    // One read of at most `size` plaintext bytes.
    TlsRead Read(uint8_t *buffer, size_t size, size_t &n);
    // Plaintext bytes already decrypted and waiting inside the stream: the socket will not
    // signal them, so read again before waiting.
    bool HasBuffered() const;
    // What the stream takes now: the count (possibly 0: wait until writable, or readable when
    // `wantsRead` says so, and offer the same bytes again first), or -1 when it is broken.
    ssize_t Write(std::string_view bytes, bool *wantsRead = nullptr);
    // Sends close_notify once, without waiting for the peer's; the socket may be closed then.
    void Shutdown();

    const TlsFacts &Facts() const { return facts_; }
    TlsFailure Failure() const { return failure_; }
    // Why it failed, in the user's language with OpenSSL's reason; "" when it did not.
    const std::string &FailureText() const { return failureText_; }

private:
    void fail(TlsFailure kind, std::string text);
    void failFromQueue(int sslError, int ret);
    void collectFacts();

    SSL *ssl_ = nullptr;
    std::string host_;
    bool server_ = false;
    bool established_ = false;
    bool shutDown_ = false;
    bool verifying_ = false;
    std::chrono::steady_clock::time_point started_;
    TlsFacts facts_;
    TlsFailure failure_ = TlsFailure::None;
    std::string failureText_;
};
