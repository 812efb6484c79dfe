/*
 * Builds OpenSSL contexts for servers and clients and runs TLS over a socket that the caller
 * keeps. A TlsStream made from a TlsContext puts its own BIO on the descriptor; the caller repeats
 * Handshake until Done, then uses Read and Write, and Shutdown before closing. Socket calls do not
 * wait: a step that cannot go on says which direction it needs. The first failure stays in
 * failure_, and later calls stop there. OpenSSL's error queue belongs to the thread and outlives a
 * call, so it is cleared before an operation whose result is judged by it.
 */
#include "net/Tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "net/TlsFiles.h"
#include "res/TlsStrings.h"

// Goes through the format once and copies arguments straight to the output, so a "%2" inside a
// certificate's name is not expanded. A marker without an argument stays as it is: "%1 of %3" with
// the one argument "a" gives "a of %3".
std::string TlsFormat(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(format.size() + 64);
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
            const size_t index = size_t(format[i + 1] - '1');
            if (index < args.size()) {
                out += *(args.begin() + index);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// "h2, http/1.1,," gives "h2" and "http/1.1": blanks and tabs around a name go, empty names are
// dropped, order and duplicates stay. The length of a name is checked later, in AlpnWire.
std::vector<std::string> ParseAlpnList(std::string_view text)
{
    std::vector<std::string> names;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view name = text.substr(0, comma);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (!name.empty())
            names.emplace_back(name);
        // The last name needs its own case: npos + 1 wraps to 0, and the loop would start over on
        // the same text.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return names;
}

// Takes the newest error and empties the queue, so it can be asked once per failure; a second call
// would answer "unknown error".
std::string OpenSslReason()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    if (const char *reason = ERR_reason_error_string(code))
        return reason;
    // OpenSSL has no wording for this code, so its numeric form is shown; ERR_error_string_n cuts
    // it to the buffer and terminates it.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

namespace {

// The socket under a stream, read and written by us rather than by OpenSSL's own socket BIO:
// every send carries MSG_NOSIGNAL (a reset peer must give EPIPE, not end the program), and
// the end of the stream is remembered so that OpenSSL can tell a cut stream from close_notify.
struct SocketBioState {
    // Borrowed: SocketBioDestroy frees this state but leaves the descriptor open for its owner.
    int fd = -1;
    bool eof = false;
};

// Returns 1 with the count, or 0. The retry flag tells OpenSSL which 0 it is: with it
// SSL_get_error answers WANT_WRITE, without it the connection has failed and errno holds the
// reason.
int SocketBioWrite(BIO *bio, const char *data, size_t length, size_t *written)
{
    BIO_clear_retry_flags(bio);
    auto *state = static_cast<SocketBioState *>(BIO_get_data(bio));
    ssize_t n;
    do
        n = ::send(state->fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n >= 0) {
        *written = size_t(n);
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        BIO_set_retry_write(bio);
    return 0;
}

int SocketBioRead(BIO *bio, char *data, size_t length, size_t *readBytes)
{
    BIO_clear_retry_flags(bio);
    auto *state = static_cast<SocketBioState *>(BIO_get_data(bio));
    ssize_t n;
    do
        n = ::recv(state->fd, data, length, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        *readBytes = size_t(n);
        return 1;
    }
    // The peer's end of stream sets no retry flag, so OpenSSL does not wait for more bytes; it
    // learns of the end through BIO_CTRL_EOF below.
    if (n == 0)
        state->eof = true;
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
        BIO_set_retry_read(bio);
    return 0;
}

long SocketBioCtrl(BIO *bio, int command, long, void *)
{
    switch (command) {
    // Nothing is buffered here, but OpenSSL flushes its write BIO during the handshake and takes
    // an answer of 0 as a failure.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return static_cast<SocketBioState *>(BIO_get_data(bio))->eof ? 1 : 0;
    default: return 0;
    }
}

int SocketBioCreate(BIO *bio)
{
    BIO_set_data(bio, new SocketBioState);
    // A BIO not marked as initialised refuses reads and writes. The descriptor is filled in later,
    // by TlsStream's constructor.
    BIO_set_init(bio, 1);
    return 1;
}

int SocketBioDestroy(BIO *bio)
{
    delete static_cast<SocketBioState *>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

// Made once, the first time any thread needs it (a function-local static is thread-safe).
const BIO_METHOD *SocketBioMethod()
{
    // Kept until the process ends, since the BIOs made from it point to it.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "norvale socket");
        BIO_meth_set_write_ex(m, SocketBioWrite);
        BIO_meth_set_read_ex(m, SocketBioRead);
        BIO_meth_set_ctrl(m, SocketBioCtrl);
        BIO_meth_set_create(m, SocketBioCreate);
        BIO_meth_set_destroy(m, SocketBioDestroy);
        return m;
    }();
    return method;
}

std::string NameText(const X509_NAME *name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || !name)
        return {};
    // Multibyte names stay UTF-8 rather than \-escaped.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    // The data belongs to the memory BIO and goes with it, so the text is copied out before the
    // return.
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    constexpr long kMaxShown = 1024;  // a hostile peer's certificate can carry anything
    return std::string(data, size_t(std::min(length, kMaxShown)));
}

std::string TimeText(const ASN1_TIME *time)
{
    tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// The host as a client types it, without the brackets of an IPv6 address.
std::string BareHost(const std::string &host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// Accepts brackets and an IPv6 zone: "[fe80::1%eth0]" is tested as "fe80::1", because inet_pton
// knows neither.
bool IsNumericHost(const std::string &host)
{
    in6_addr v6{};
    in_addr v4{};
    const std::string bare = BareHost(host);
    return inet_pton(AF_INET, bare.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, bare.substr(0, bare.find('%')).c_str(), &v6) == 1;
}

// Builds the protocol's list form, a length byte before each name: "h2" and "http/1.1" become 2,
// "h2", 8, "http/1.1", 12 bytes in all. One byte holds the length, hence 1 to 255; an empty list
// gives an empty `wire` and succeeds.
bool AlpnWire(const std::vector<std::string> &protocols, std::string &wire, std::string &error)
{
    wire.clear();
    for (const std::string &p : protocols) {
        if (p.empty() || p.size() > 255) {
            error = TlsFormat(str::tls::kContextFailed, {"ALPN " + p});
            return false;
        }
        wire += char(p.size());
        wire += p;
    }
    return true;
}

// Our list goes in first, so the server's order decides: with "h2, http/1.1" here and a client
// that offers "http/1.1, h2", h2 is chosen. Without a common name the handshake goes on with no
// protocol selected.
int SelectAlpn(SSL *, const unsigned char **out, unsigned char *outLength, const unsigned char *offered,
               unsigned int offeredLength, void *arg)
{
    const auto *ours = static_cast<const std::string *>(arg);
    unsigned char *chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, reinterpret_cast<const unsigned char *>(ours->data()),
                              unsigned(ours->size()), offered, offeredLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// Keys that ask for a passphrase are refused instead of prompting on a terminal nobody watches.
int NoPassphrase(char *, int, int, void *)
{
    return -1;
}

}  // namespace

// SHA-256 as upper-case hex pairs with colons: a byte 0x3F shows as "3F", and the 32 bytes give 95
// characters. Empty for a null certificate or a failed digest.
std::string CertificateFingerprint(X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Without a certificate only peerCertificate is written; the other fields keep what they held.
void FillCertificateFacts(X509 *certificate, TlsFacts &facts)
{
    facts.peerCertificate = certificate != nullptr;
    if (!certificate)
        return;
    facts.subject = NameText(X509_get_subject_name(certificate));
    facts.issuer = NameText(X509_get_issuer_name(certificate));
    facts.notBefore = TimeText(X509_get0_notBefore(certificate));
    facts.notAfter = TimeText(X509_get0_notAfter(certificate));
    facts.fingerprint = CertificateFingerprint(certificate);
}

std::string TlsFactsText(const TlsFacts &facts)
{
    std::string peer = facts.peerCertificate
                           ? TlsFormat(str::tls::kPeerCert, {facts.subject, facts.issuer, facts.notBefore,
                                                             facts.notAfter, facts.fingerprint})
                           : std::string(str::tls::kNoPeerCert);
    // The remark goes with a certificate that was shown but did not pass; a peer without one has
    // its own wording already.
    if (facts.peerCertificate && !facts.verified)
        peer += str::tls::kNotVerified;
    return TlsFormat(str::tls::kEstablished,
                     {facts.version, facts.cipher, facts.alpn.empty() ? str::tls::kNoAlpn : facts.alpn, peer});
}

// ---- contexts

TlsContext::~TlsContext()
{
    reset();
}

// Goes through the assignment, which calls reset() first, so ctx_ must already be null at this
// point.
TlsContext::TlsContext(TlsContext &&other) noexcept
{
    *this = std::move(other);
}

TlsContext &TlsContext::operator=(TlsContext &&other) noexcept
{
    if (this != &other) {
        reset();
        ctx_ = std::exchange(other.ctx_, nullptr);
        server_ = other.server_;
        verify_ = other.verify_;
        // The string moves by pointer and keeps its address, which SelectAlpn's argument inside
        // the SSL_CTX relies on.
        alpnWire_ = std::move(other.alpnWire_);
    }
    return *this;
}

// The SSL_CTX is reference-counted and lives on while a stream uses it, but the ALPN string goes
// at once. A server context must therefore outlast the handshakes of its streams. Freeing a null
// ctx_ does nothing.
void TlsContext::reset()
{
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    alpnWire_.reset();
}

namespace {

// The caller owns the result; on null, `error` is already filled in.
SSL_CTX *NewContext(const SSL_METHOD *method, std::string &error)
{
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        error = TlsFormat(str::tls::kContextFailed, {OpenSslReason()});
        return nullptr;
    }
    // Writes take what fits and the out-queue keeps the rest, so a retry may come from another
    // address with more bytes behind it.
    SSL_CTX_set_mode(ctx,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    return ctx;
}

}  // namespace

// Builds the new context aside and touches the members at the very end, so a bad file leaves an
// earlier context in use.
bool TlsContext::SetUpServer(const std::string &certFile, const std::string &keyFile, std::string &error,
                             const std::vector<std::string> &alpn)
{
    ERR_clear_error();
    std::string certPem, keyPem, wire;
    if (!ReadPemFile(certFile, str::tls::kCertFile, certPem, error) ||
        !ReadPemFile(keyFile, str::tls::kKeyFile, keyPem, error) || !AlpnWire(alpn, wire, error))
        return false;

    // The BIO reads certPem in place, so the string has to outlive it. It also keeps its position:
    // the chain loop below goes on after this first certificate, which must be the server's own.
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certPem.data(), int(certPem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr),
                                                     X509_free);
    if (!cert) {
        error = TlsFormat(str::tls::kFileNotPem, {str::tls::kCertFile, certFile, OpenSslReason()});
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
    if (!key) {
        error = TlsFormat(str::tls::kFileNotPem, {str::tls::kKeyFile, keyFile, OpenSslReason()});
        return false;
    }
    // Checked before a context exists, so that the message can name both files as the pair that
    // does not fit.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        error = TlsFormat(str::tls::kKeyMismatch, {keyFile, certFile, OpenSslReason()});
        return false;
    }

    SSL_CTX *ctx = NewContext(TLS_server_method(), error);
    if (!ctx)
        return false;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> owned(ctx, SSL_CTX_free);
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1) {
        error = TlsFormat(str::tls::kFileUnusable, {str::tls::kCertFile, certFile, OpenSslReason()});
        return false;
    }
    // The certificates after the first are its chain, sent along to the client.
    for (;;) {
        X509 *extra = PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr);
        if (!extra)
            break;
        // On success the context takes over `extra`; only after a refusal is it still ours to
        // free.
        if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
            X509_free(extra);
            error = TlsFormat(str::tls::kFileUnusable, {str::tls::kCertFile, certFile, OpenSslReason()});
            return false;
        }
    }
    ERR_clear_error();  // the end of the chain is an error in OpenSSL's queue
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
        error = TlsFormat(str::tls::kFileUnusable, {str::tls::kKeyFile, keyFile, OpenSslReason()});
        return false;
    }
    // Has to come before the new ALPN string is stored, because it clears alpnWire_.
    reset();
    if (!wire.empty()) {
        alpnWire_ = std::make_unique<std::string>(std::move(wire));
        // The callback gets a plain pointer to the string alpnWire_ owns. With an empty list no
        // callback is set, and a client's offer goes unanswered.
        SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, alpnWire_.get());
    }
    ctx_ = owned.release();
    server_ = true;
    verify_ = false;
    return true;
}

// Works like SetUpServer: the members change after the last step that can fail.
bool TlsContext::SetUpClient(const TlsClientOptions &options, std::string &error)
{
    ERR_clear_error();
    std::string wire;
    if (!AlpnWire(options.alpn, wire, error))
        return false;
    SSL_CTX *ctx = NewContext(TLS_client_method(), error);
    if (!ctx)
        return false;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> owned(ctx, SSL_CTX_free);
    if (!options.caFile.empty()) {
        std::string pem;
        // Read for its error message alone; the certificates themselves are loaded by path below.
        // With a CA file given, the system's default store is not added.
        if (!ReadPemFile(options.caFile, "CA", pem, error))
            return false;
        if (SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
            error = TlsFormat(str::tls::kCaUnusable, {options.caFile, OpenSslReason()});
            return false;
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        error = TlsFormat(str::tls::kContextFailed, {OpenSslReason()});
        return false;
    }
    // The check always runs, so that the facts can say whether the peer passed it; only a
    // verifying client refuses one that does not.
    SSL_CTX_set_verify(ctx, options.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // Unlike most OpenSSL calls, this one returns 0 on success.
    if (!wire.empty() && SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char *>(wire.data()),
                                                 unsigned(wire.size())) != 0) {
        error = TlsFormat(str::tls::kContextFailed, {OpenSslReason()});
        return false;
    }
    reset();
    ctx_ = owned.release();
    server_ = false;
    verify_ = options.verify;
    return true;
}

// ---- streams

TlsStream::TlsStream(const TlsContext &context, int fd, const std::string &host)
    : host_(BareHost(host)),
      server_(context.isServer()),
      verifying_(context.verifies()),
      started_(std::chrono::steady_clock::now())
{
    ERR_clear_error();
    // Failures in here are recorded, not thrown. Handshake, Read and Write look at failure_ before
    // they use ssl_, which may still be null.
    if (!context.valid() || !(ssl_ = SSL_new(context.get()))) {
        fail(TlsFailure::System, TlsFormat(str::tls::kHandshakeFailed, {OpenSslReason()}));
        return;
    }
    BIO *bio = BIO_new(SocketBioMethod());
    if (!bio) {
        fail(TlsFailure::System, TlsFormat(str::tls::kHandshakeFailed, {OpenSslReason()}));
        return;
    }
    static_cast<SocketBioState *>(BIO_get_data(bio))->fd = fd;
    // One BIO serves both directions and its single reference passes to the SSL, so SSL_free in
    // the destructor releases it.
    SSL_set_bio(ssl_, bio, bio);
    if (server_) {
        SSL_set_accept_state(ssl_);
        return;
    }
    SSL_set_connect_state(ssl_);
    // Without a host no SNI is sent and no name is compared; the certificate chain alone is then
    // verified.
    if (host_.empty())
        return;
    if (IsNumericHost(host_)) {
        // A numeric host is never sent as SNI (names only); the check looks for it among the
        // certificate's IP addresses.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.substr(0, host_.find('%')).c_str());
    } else {
        // The first call tells the server which name is wanted, the second makes verification
        // compare the certificate with it.
        SSL_set_tlsext_host_name(ssl_, host_.c_str());
        SSL_set1_host(ssl_, host_.c_str());
    }
}

// Sends nothing and leaves the socket open: a close_notify needs Shutdown() beforehand.
TlsStream::~TlsStream()
{
    SSL_free(ssl_);
}

// The first failure wins, since later ones are mostly its consequences and would hide the cause.
void TlsStream::fail(TlsFailure kind, std::string text)
{
    if (failure_ != TlsFailure::None)
        return;
    failure_ = kind;
    failureText_ = std::move(text);
}

namespace {

// Groups OpenSSL's results by what the user is told: a self-signed certificate and a missing
// issuer both count as UnknownIssuer, and results not listed become OtherVerify.
TlsFailure VerifyFailureKind(long result)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return TlsFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return TlsFailure::NotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return TlsFailure::UnknownIssuer;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TlsFailure::WrongName;
    default: return TlsFailure::OtherVerify;
    }
}

// A stream cut without close_notify shows either as this queued error or as SSL_ERROR_SYSCALL with
// an empty queue, so callers test for both.
bool IsUnexpectedEof(unsigned long code)
{
    return ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

void TlsStream::failFromQueue(int sslError, int)
{
    // Saved first, because the OpenSSL and string calls below may change errno.
    const int savedErrno = errno;
    // A refused certificate is looked for first: the queue would only say that verification
    // failed, while the verify result says why. A handshake that broke before that check still has
    // X509_V_OK here and goes on to the tests below.
    if (!server_ && verifying_) {
        const long result = SSL_get_verify_result(ssl_);
        if (result != X509_V_OK) {
            const TlsFailure kind = VerifyFailureKind(result);
            const std::string reason = X509_verify_cert_error_string(result);
            std::string what;
            switch (kind) {
            case TlsFailure::Expired: what = str::tls::kExpired; break;
            case TlsFailure::NotYetValid: what = str::tls::kNotYetValid; break;
            case TlsFailure::UnknownIssuer: what = str::tls::kUnknownIssuer; break;
            case TlsFailure::WrongName: what = TlsFormat(str::tls::kWrongName, {host_}); break;
            default: what = TlsFormat(str::tls::kVerifyFailed, {""}); break;
            }
            ERR_clear_error();
            fail(kind, TlsFormat(str::tls::kHandshakeFailed, {what + " (" + reason + ")"}));
            return;
        }
    }
    const unsigned long code = ERR_peek_last_error();
    // Zero, ECONNRESET and EPIPE all mean that the peer went away, so they share one message;
    // other errno values are reported as system errors further down.
    if (IsUnexpectedEof(code) || (sslError == SSL_ERROR_SYSCALL && code == 0 &&
                                  (savedErrno == 0 || savedErrno == ECONNRESET || savedErrno == EPIPE))) {
        ERR_clear_error();
        fail(TlsFailure::ClosedEarly, TlsFormat(str::tls::kHandshakeFailed, {str::tls::kClosedInHandshake}));
        return;
    }
    if (sslError == SSL_ERROR_SYSCALL && code == 0) {
        fail(TlsFailure::System, TlsFormat(str::tls::kHandshakeFailed,
                                           {TlsFormat(str::tls::kSystemFailure, {TlsSystemReason(savedErrno)})}));
        return;
    }
    fail(TlsFailure::Protocol, TlsFormat(str::tls::kHandshakeFailed, {OpenSslReason()}));
}

// On WantRead or WantWrite the caller waits for the socket to be ready that way and calls again.
// Once Done or Failed, further calls give the same answer without touching OpenSSL.
TlsStep TlsStream::Handshake()
{
    if (failure_ != TlsFailure::None)
        return TlsStep::Failed;
    if (established_)
        return TlsStep::Done;
    ERR_clear_error();
    // Cleared so that failFromQueue can tell a peer that simply closed (errno still 0) from a
    // socket error.
    errno = 0;
    const int ret = SSL_do_handshake(ssl_);
    if (ret == 1) {
        established_ = true;
        collectFacts();
        return TlsStep::Done;
    }
    const int sslError = SSL_get_error(ssl_, ret);
    if (sslError == SSL_ERROR_WANT_READ)
        return TlsStep::WantRead;
    if (sslError == SSL_ERROR_WANT_WRITE)
        return TlsStep::WantWrite;
    failFromQueue(sslError, ret);
    return TlsStep::Failed;
}

// Counted from the stream's construction; exactly timeoutMs later already counts as expired. An
// established stream does not expire.
bool TlsStream::HandshakeExpired(std::chrono::steady_clock::time_point now, int timeoutMs) const
{
    return !established_ && now - started_ >= std::chrono::milliseconds(timeoutMs);
}

void TlsStream::FailTimeout(int timeoutMs)
{
    // Rounded up to whole seconds: 1500 ms shows as 2, 10000 ms as 10, and 200 ms as 1 rather than
    // 0.
    fail(TlsFailure::Timeout,
         TlsFormat(str::tls::kHandshakeFailed,
                   {TlsFormat(str::tls::kHandshakeTimeout, {std::to_string((timeoutMs + 999) / 1000)})}));
}

void TlsStream::collectFacts()
{
    facts_.version = SSL_get_version(ssl_);
    if (const SSL_CIPHER *cipher = SSL_get_current_cipher(ssl_))
        facts_.cipher = SSL_CIPHER_get_name(cipher);
    const unsigned char *alpn = nullptr;
    unsigned int alpnLength = 0;
    SSL_get0_alpn_selected(ssl_, &alpn, &alpnLength);
    // The name has no terminating zero, so its length is needed; without a selected protocol the
    // pointer is null and the text becomes empty.
    facts_.alpn.assign(reinterpret_cast<const char *>(alpn), alpn ? alpnLength : 0);
    if (server_)
        if (const char *name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name))
            facts_.sni = name;
    FillCertificateFacts(SSL_get0_peer_certificate(ssl_), facts_);
    // OpenSSL also answers X509_V_OK when the peer sent no certificate, so having one is part of
    // the test.
    facts_.verified = facts_.peerCertificate && SSL_get_verify_result(ssl_) == X509_V_OK;
}

TlsRead TlsStream::Read(uint8_t *buffer, size_t size, size_t &n)
{
    n = 0;
    if (failure_ != TlsFailure::None || !ssl_)
        return TlsRead::Failed;
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_read_ex(ssl_, buffer, size, &n);
    if (ret == 1)
        return TlsRead::Data;
    const int sslError = SSL_get_error(ssl_, ret);
    // The wanted direction can be the opposite one, since TLS may have to send protocol messages
    // before it can deliver data. ZERO_RETURN is the peer's close_notify, an orderly end that
    // leaves failure_ unset, so Write can still be used.
    switch (sslError) {
    case SSL_ERROR_WANT_READ: return TlsRead::WantRead;
    case SSL_ERROR_WANT_WRITE: return TlsRead::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return TlsRead::Closed;
    default: break;
    }
    const int savedErrno = errno;
    const unsigned long code = ERR_peek_last_error();
    shutDown_ = true;  // after a fatal error OpenSSL must not be asked to shut down
    // No close_notify came, so the data may be incomplete. Truncated lets the caller tell this
    // from Closed; errno is added to the text when the socket gave one.
    if (IsUnexpectedEof(code) || (sslError == SSL_ERROR_SYSCALL && code == 0)) {
        ERR_clear_error();
        std::string text = str::tls::kTruncated;
        if (savedErrno != 0)
            text += " (" + TlsSystemReason(savedErrno) + ")";
        fail(TlsFailure::ClosedEarly, std::move(text));
        return TlsRead::Truncated;
    }
    fail(TlsFailure::Protocol, OpenSslReason());
    return TlsRead::Failed;
}

// Bytes OpenSSL has already decrypted no longer show on the socket, so waiting on the descriptor
// could leave them lying. After a Data result the caller reads on while this is true.
bool TlsStream::HasBuffered() const
{
    return ssl_ && SSL_pending(ssl_) > 0;
}

// Returns how many bytes were taken, which can be fewer than given; 0 when nothing can go now and
// -1 once the stream has failed. Before the handshake is done the answer is 0, so the caller keeps
// its bytes.
ssize_t TlsStream::Write(std::string_view bytes, bool *wantsRead)
{
    if (wantsRead)
        *wantsRead = false;
    if (failure_ != TlsFailure::None || !established_)
        return failure_ != TlsFailure::None ? -1 : 0;
    if (bytes.empty())
        return 0;
    ERR_clear_error();
    size_t written = 0;
    const int ret = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    if (ret == 1)
        return ssize_t(written);
    const int sslError = SSL_get_error(ssl_, ret);
    if (sslError == SSL_ERROR_WANT_WRITE)
        return 0;
    // The write waits for incoming data: the caller has to watch for readability, as waiting for
    // writability could wake it at once, over and over.
    if (sslError == SSL_ERROR_WANT_READ) {
        if (wantsRead)
            *wantsRead = true;
        return 0;
    }
    // Keeps Shutdown() from calling OpenSSL again after a fatal error.
    shutDown_ = true;
    fail(TlsFailure::System, sslError == SSL_ERROR_SYSCALL ? TlsSystemReason(errno) : OpenSslReason());
    return -1;
}

void TlsStream::Shutdown()
{
    if (!ssl_ || shutDown_ || !established_ || failure_ != TlsFailure::None)
        return;
    // Set before the attempt, so close_notify is tried once. The peer's own close_notify is not
    // awaited, and the result is ignored because the connection is ending anyway.
    shutDown_ = true;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    // Whatever the attempt left in the thread's queue would otherwise be taken for an error of the
    // next stream.
    ERR_clear_error();
}
