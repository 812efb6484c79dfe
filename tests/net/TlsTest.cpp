// The TLS stream and contexts over real loopback connections: against Debian's openssl and
// socat, against each other, and against peers that misbehave.
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

#include "res/TlsStrings.h"
#include "support/TlsLoopback.h"

using namespace testing_support;

namespace {

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        good = MakeCertificate(dir, "good", LocalhostRequest());
        ASSERT_FALSE(good.cert.empty());
        std::string error;
        ASSERT_TRUE(server.SetUpServer(good.cert, good.key, error, {"mqtt", "h2"})) << error;
    }

    TlsContext Client(TlsClientOptions options, const std::string &ca = "use-good")
    {
        options.caFile = ca == "use-good" ? good.cert : ca;
        TlsContext context;
        std::string error;
        EXPECT_TRUE(context.SetUpClient(options, error)) << error;
        return context;
    }

    TlsTempDir dir;
    TlsPairFiles good;
    TlsContext server;
};

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

TEST_F(TlsTest, ServerSpeaksWithOpensslClient)
{
    Socket listener = ListenLoopback();
    ASSERT_TRUE(listener.isValid());
    ToolProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(localPort(listener)),
                        "-CAfile", good.cert, "-verify_return_error", "-servername", "localhost", "-alpn", "h2",
                        "-quiet", "-no_ign_eof"});
    ASSERT_TRUE(client.started());
    Socket accepted = AcceptWithin(listener);
    ASSERT_TRUE(accepted.isValid());
    TlsStream stream(server, accepted.fd());
    ASSERT_EQ(DriveHandshake(stream, accepted.fd(), 10000), TlsStep::Done) << stream.FailureText();
    EXPECT_EQ(stream.Facts().sni, "localhost");
    EXPECT_EQ(stream.Facts().alpn, "h2");
    EXPECT_FALSE(stream.Facts().cipher.empty());
    EXPECT_FALSE(stream.Facts().peerCertificate);

    ASSERT_TRUE(client.Write("hello over tls\n"));
    std::string got;
    ReadPlain(stream, accepted.fd(), got, 15);
    EXPECT_EQ(got, "hello over tls\n");
    ASSERT_TRUE(WritePlain(stream, accepted.fd(), "answer\n"));
    EXPECT_TRUE(client.WaitFor("answer\n")) << client.output();

    client.CloseInput();  // s_client ends with close_notify
    std::string rest;
    EXPECT_EQ(ReadPlain(stream, accepted.fd(), rest, 1, 10000), TlsRead::Closed);
}

TEST_F(TlsTest, ClientSpeaksWithOpensslServerAndGivesItsFacts)
{
    const int port = freePort();
    ToolProcess peer({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", good.cert, "-key",
                      good.key, "-alpn", "mqtt", "-quiet", "-naccept", "1"});
    ASSERT_TRUE(peer.started());
    Socket socket = ConnectWhenListening(port);
    ASSERT_TRUE(socket.isValid());
    TlsContext client = Client({true, {}, {"mqtt", "http/1.1"}});
    TlsStream stream(client, socket.fd(), "localhost");
    ASSERT_EQ(DriveHandshake(stream, socket.fd(), 10000), TlsStep::Done) << stream.FailureText();

    const TlsFacts &facts = stream.Facts();
    EXPECT_EQ(facts.alpn, "mqtt");
    EXPECT_TRUE(facts.version == "TLSv1.3" || facts.version == "TLSv1.2") << facts.version;
    EXPECT_TRUE(facts.verified);
    EXPECT_NE(facts.subject.find("CN=localhost"), std::string::npos) << facts.subject;
    EXPECT_EQ(facts.subject, facts.issuer);
    EXPECT_EQ(facts.fingerprint, FileFingerprint(good.cert));
    EXPECT_EQ(facts.fingerprint.size(), 32u * 3 - 1);
    EXPECT_LT(facts.notBefore, facts.notAfter);
    const std::string line = TlsFactsText(facts);
    for (const std::string &part : {facts.version, facts.cipher, facts.subject, facts.notAfter, facts.fingerprint})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    EXPECT_EQ(line.find(str::tls::kNotVerified), std::string::npos);

    ASSERT_TRUE(WritePlain(stream, socket.fd(), "ping\n"));
    EXPECT_TRUE(peer.WaitFor("ping\n")) << peer.output();
    ASSERT_TRUE(peer.Write("pong\n"));
    std::string got;
    ReadPlain(stream, socket.fd(), got, 5);
    EXPECT_EQ(got, "pong\n");
}

// socat is the tool users script TLS with: as an echo server for our client, and as a client
// of our server, random bytes both ways.
TEST_F(TlsTest, EchoesThroughSocatBothWays)
{
    const std::string payload = RandomBytes(200000, 33);
    {
        const int port = freePort();
        ToolProcess echo({"socat",
                          "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,cert=" + good.cert +
                              ",key=" + good.key + ",verify=0",
                          "PIPE"});
        Socket socket = ConnectWhenListening(port);
        ASSERT_TRUE(socket.isValid());
        TlsContext client = Client({true, {}, {}});
        TlsStream stream(client, socket.fd(), "127.0.0.1");  // the certificate names the address too
        ASSERT_EQ(DriveHandshake(stream, socket.fd(), 10000), TlsStep::Done) << stream.FailureText();
        std::string back;
        for (size_t at = 0; at < payload.size(); at += 50000) {
            ASSERT_TRUE(WritePlain(stream, socket.fd(), std::string_view(payload).substr(at, 50000)));
            ReadPlain(stream, socket.fd(), back, at + 50000);
        }
        EXPECT_TRUE(back == payload) << back.size();
    }
    {
        Socket listener = ListenLoopback();
        ASSERT_TRUE(listener.isValid());
        ToolProcess client({"socat", "-",
                            "OPENSSL:127.0.0.1:" + std::to_string(localPort(listener)) + ",cafile=" + good.cert +
                                ",commonname=localhost"});
        Socket accepted = AcceptWithin(listener);
        ASSERT_TRUE(accepted.isValid());
        TlsStream stream(server, accepted.fd());
        ASSERT_EQ(DriveHandshake(stream, accepted.fd(), 10000), TlsStep::Done) << stream.FailureText();
        ASSERT_TRUE(client.Write(payload));
        std::string got;
        ReadPlain(stream, accepted.fd(), got, payload.size());
        EXPECT_TRUE(got == payload) << got.size();
    }
}

struct VerifyCase {
    const char *name;
    std::vector<std::string> certNames;
    long notBeforeOffset, lifetime;
    bool trusted;  // the client's trust anchors hold the server's certificate
    bool verify;
    TlsFailure failure;  // None: the handshake completes
    const char *reason;  // in the failure text
};

class TlsVerifyTest : public TlsTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(TlsVerifyTest, ChecksThePeerAndNamesWhy)
{
    const VerifyCase &c = GetParam();
    const TlsPairFiles files = MakeCertificate(dir, "peer", RequestFor(c.certNames, c.notBeforeOffset, c.lifetime));
    TlsContext peer;
    std::string error;
    ASSERT_TRUE(peer.SetUpServer(files.cert, files.key, error)) << error;
    // Untrusted: the trust anchors are another certificate's.
    TlsContext client = Client({c.verify, {}, {}}, c.trusted ? files.cert : good.cert);

    LoopbackPair pair = ConnectedPair();
    TlsStream serverEnd(peer, pair.server.fd());
    TlsStream clientEnd(client, pair.client.fd(), "localhost");
    const auto [clientStep, serverStep] = DriveBoth(clientEnd, serverEnd);
    if (c.failure == TlsFailure::None) {
        EXPECT_EQ(clientStep, TlsStep::Done) << clientEnd.FailureText();
        EXPECT_EQ(serverStep, TlsStep::Done) << serverEnd.FailureText();
        EXPECT_EQ(clientEnd.Facts().verified, c.verify);
        EXPECT_EQ(TlsFactsText(clientEnd.Facts()).find(str::tls::kNotVerified) != std::string::npos, !c.verify);
        return;
    }
    EXPECT_EQ(clientStep, TlsStep::Failed);
    EXPECT_EQ(clientEnd.Failure(), c.failure) << clientEnd.FailureText();
    EXPECT_NE(clientEnd.FailureText().find(c.reason), std::string::npos) << clientEnd.FailureText();
    EXPECT_FALSE(serverEnd.Established());
}

constexpr long kDay = 86400;

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVerifyTest,
    ::testing::Values(
        VerifyCase{"Trusted", {"localhost"}, -kDay, 30 * kDay, true, true, TlsFailure::None, ""},
        VerifyCase{"WrongName", {"other.test"}, -kDay, 30 * kDay, true, true, TlsFailure::WrongName, "localhost"},
        VerifyCase{
            "Expired", {"localhost"}, -30 * kDay, 10 * kDay, true, true, TlsFailure::Expired, str::tls::kExpired},
        VerifyCase{"NotYetValid",
                   {"localhost"},
                   10 * kDay,
                   10 * kDay,
                   true,
                   true,
                   TlsFailure::NotYetValid,
                   str::tls::kNotYetValid},
        VerifyCase{"UnknownIssuer",
                   {"localhost"},
                   -kDay,
                   30 * kDay,
                   false,
                   true,
                   TlsFailure::UnknownIssuer,
                   str::tls::kUnknownIssuer},
        VerifyCase{"VerifyOffTakesExpiredWrongName",
                   {"other.test"},
                   -30 * kDay,
                   10 * kDay,
                   false,
                   false,
                   TlsFailure::None,
                   ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Whatever arrives instead of a handshake, the server fails it with OpenSSL's reason, and never
// counts it as established.
struct GarbageCase {
    const char *name;
    std::string bytes;
    bool closeAfter;
    TlsFailure failure;
};

class TlsGarbageTest : public TlsTest, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(TlsGarbageTest, ServerFailsWithAReason)
{
    const GarbageCase &c = GetParam();
    LoopbackPair pair = ConnectedPair();
    TlsStream stream(server, pair.server.fd());
    ASSERT_EQ(pair.client.send(c.bytes), ssize_t(c.bytes.size()));
    if (c.closeAfter)
        pair.client.close();
    EXPECT_EQ(DriveHandshake(stream, pair.server.fd()), TlsStep::Failed);
    EXPECT_EQ(stream.Failure(), c.failure) << stream.FailureText();
    const std::string prefix = TlsFormat(str::tls::kHandshakeFailed, {""});
    EXPECT_EQ(stream.FailureText().rfind(prefix, 0), 0u) << stream.FailureText();
    EXPECT_GT(stream.FailureText().size(), prefix.size());
    EXPECT_FALSE(stream.Established());
    size_t n = 0;
    uint8_t buffer[16];
    EXPECT_NE(stream.Read(buffer, sizeof buffer, n), TlsRead::Data);
    EXPECT_EQ(stream.Write("x"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsGarbageTest,
    ::testing::Values(
        GarbageCase{"HttpRequest", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", false, TlsFailure::Protocol},
        GarbageCase{"RandomBytes", RandomBytes(4096, 7), false, TlsFailure::Protocol},
        GarbageCase{"RecordHeaderThenNonsense", std::string("\x16\x03\x01\x00\x05\x01\xff\xff\xff\xff", 10), false,
                    TlsFailure::Protocol},
        GarbageCase{"HalfARecordThenClose", std::string("\x16\x03\x01\x02\x00\x01", 6), true, TlsFailure::ClosedEarly},
        GarbageCase{"NothingThenClose", "", true, TlsFailure::ClosedEarly}),
    [](const auto &info) { return std::string(info.param.name); });

// A client that starts a handshake and goes quiet holds the server only until the bound.
TEST_F(TlsTest, HandshakeBoundEndsAStalledClient)
{
    LoopbackPair pair = ConnectedPair();
    TlsStream stream(server, pair.server.fd());
    ASSERT_EQ(pair.client.send(std::string_view("\x16\x03\x01\x02\x00\x01\x00\x01", 8)), 8);
    constexpr int kBoundMs = 300;
    const auto end = TlsClock::now() + std::chrono::seconds(10);
    TlsStep step = stream.Handshake();
    while (step == TlsStep::WantRead && !stream.HandshakeExpired(TlsClock::now(), kBoundMs) && TlsClock::now() < end) {
        WaitReady(pair.server.fd(), step, 20);
        step = stream.Handshake();
    }
    EXPECT_EQ(step, TlsStep::WantRead);
    ASSERT_TRUE(stream.HandshakeExpired(TlsClock::now(), kBoundMs));
    stream.FailTimeout(TlsStream::kDefaultHandshakeTimeoutMs);
    EXPECT_EQ(stream.Failure(), TlsFailure::Timeout);
    EXPECT_NE(stream.FailureText().find(TlsFormat(str::tls::kHandshakeTimeout, {"10"})), std::string::npos)
        << stream.FailureText();
    EXPECT_EQ(stream.Handshake(), TlsStep::Failed);
}

// A close with close_notify is the peer closing; one without it (an orderly TCP close or a
// reset) is a cut stream, and the bytes before it still arrive.
struct CloseCase {
    const char *name;
    bool closeNotify;
    bool reset;
    TlsRead expected;
};

class TlsCloseTest : public TlsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TlsCloseTest, TellsCloseNotifyFromACutStream)
{
    const CloseCase &c = GetParam();
    LoopbackPair pair = ConnectedPair();
    TlsStream serverEnd(server, pair.server.fd());
    TlsContext context = Client({true, {}, {}});
    TlsStream clientEnd(context, pair.client.fd(), "localhost");
    ASSERT_EQ(DriveBoth(clientEnd, serverEnd).first, TlsStep::Done) << clientEnd.FailureText();
    ASSERT_TRUE(WritePlain(clientEnd, pair.client.fd(), "last words"));
    if (c.closeNotify)
        clientEnd.Shutdown();
    if (c.reset)
        resetOnClose(pair.client);
    else
        ::usleep(50000);  // the bytes are in the kernel before the close, so no reset eats them
    pair.client.close();

    std::string got;
    TlsRead last = ReadPlain(serverEnd, pair.server.fd(), got, 10);
    if (!c.reset) {
        EXPECT_EQ(got, "last words");
    }
    if (last == TlsRead::Data)
        last = ReadPlain(serverEnd, pair.server.fd(), got, got.size() + 1);
    EXPECT_EQ(last, c.expected) << serverEnd.FailureText();
    serverEnd.Shutdown();  // answering a closed peer must be harmless
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsCloseTest,
                         ::testing::Values(CloseCase{"CloseNotify", true, false, TlsRead::Closed},
                                           CloseCase{"TcpCloseOnly", false, false, TlsRead::Truncated},
                                           CloseCase{"Reset", false, true, TlsRead::Truncated}),
                         [](const auto &info) { return std::string(info.param.name); });

// A write larger than the connection holds takes what fits; offered again (with more behind it,
// from wherever the queue keeps it now) it goes on where it stopped, and every byte arrives once.
TEST_F(TlsTest, PartialWritesResumeAcrossAFullConnection)
{
    LoopbackPair pair = ConnectedPair();
    TlsStream serverEnd(server, pair.server.fd());
    TlsContext context = Client({true, {}, {}});
    TlsStream clientEnd(context, pair.client.fd(), "localhost");
    ASSERT_EQ(DriveBoth(clientEnd, serverEnd).first, TlsStep::Done);
    const std::string payload = RandomBytes(8 << 20, 3);
    std::string queue = payload;  // stands for the out-queue: its front moves as bytes go
    size_t offered = 0;
    std::string got;
    uint8_t buffer[16384];
    bool sawFull = false;
    const auto end = TlsClock::now() + std::chrono::seconds(30);
    while (got.size() < payload.size() && TlsClock::now() < end) {
        if (!queue.empty()) {
            const ssize_t n = clientEnd.Write(queue);
            ASSERT_GE(n, 0);
            sawFull = sawFull || n == 0;
            queue = queue.substr(size_t(n));  // a new buffer each time: the bytes move
            offered += size_t(n);
        }
        if (!sawFull && !queue.empty())
            continue;  // fill the connection first
        size_t n = 0;
        if (serverEnd.Read(buffer, sizeof buffer, n) == TlsRead::Data)
            got.append(reinterpret_cast<char *>(buffer), n);
    }
    EXPECT_TRUE(sawFull);
    EXPECT_EQ(offered, payload.size());
    EXPECT_TRUE(got == payload) << got.size();
}

// Which file is wrong and why, for every way a server's files can be unusable: the text up to the
// reason is exact, and a reason follows unless the file is simply missing.
struct FileCase {
    const char *name;
    std::function<void(const TlsTempDir &, TlsPairFiles &)> spoil;
    std::function<std::string(const TlsPairFiles &)> expected;  // the text without its reason
    bool missing;
};

class TlsServerFilesTest : public TlsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(TlsServerFilesTest, ErrorSaysWhichFileAndWhy)
{
    TlsPairFiles files = good;
    GetParam().spoil(dir, files);
    TlsContext context;
    std::string error;
    EXPECT_FALSE(context.SetUpServer(files.cert, files.key, error));
    EXPECT_FALSE(context.valid());
    const std::string expected = GetParam().expected(files);
    if (GetParam().missing) {
        EXPECT_EQ(error, expected);
        return;
    }
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    EXPECT_GT(error.size(), expected.size() + 3) << "a reason follows: " << error;
}

std::string CertText(const char *format, const TlsPairFiles &f)
{
    return TlsFormat(format, {str::tls::kCertFile, f.cert, ""});
}
std::string KeyText(const char *format, const TlsPairFiles &f)
{
    return TlsFormat(format, {str::tls::kKeyFile, f.key, ""});
}

void WriteText(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsServerFilesTest,
    ::testing::Values(FileCase{"CertMissing", [](const TlsTempDir &d, TlsPairFiles &f) { f.cert = d.file("none.crt"); },
                               [](const TlsPairFiles &f) { return CertText(str::tls::kFileMissing, f); }, true},
                      FileCase{"KeyMissing", [](const TlsTempDir &d, TlsPairFiles &f) { f.key = d.file("none.key"); },
                               [](const TlsPairFiles &f) { return KeyText(str::tls::kFileMissing, f); }, true},
                      FileCase{"CertUnreadable", [](const TlsTempDir &d, TlsPairFiles &f) { f.cert = d.path(); },
                               [](const TlsPairFiles &f) { return CertText(str::tls::kFileUnreadable, f); }, false},
                      FileCase{"CertNotPem",
                               [](const TlsTempDir &d, TlsPairFiles &f) {
                                   f.cert = d.file("text.crt");
                                   WriteText(f.cert, "this is not a certificate\n");
                               },
                               [](const TlsPairFiles &f) { return CertText(str::tls::kFileNotPem, f); }, false},
                      FileCase{"KeyNotPem",
                               [](const TlsTempDir &d, TlsPairFiles &f) {
                                   f.key = d.file("text.key");
                                   WriteText(f.key, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
                               },
                               [](const TlsPairFiles &f) { return KeyText(str::tls::kFileNotPem, f); }, false},
                      FileCase{"KeyOfAnotherCertificate",
                               [](const TlsTempDir &d, TlsPairFiles &f) {
                                   f.key = MakeCertificate(d, "other", LocalhostRequest()).key;
                               },
                               [](const TlsPairFiles &f) {
                                   return TlsFormat(str::tls::kKeyMismatch, {f.key, f.cert, ""});
                               },
                               false}),
    [](const auto &info) { return std::string(info.param.name); });

// The certificate a server makes for itself: the key readable by its owner alone whatever the
// umask, made once and kept, and usable as it is.
TEST_F(TlsTest, SelfSignedKeyIsTheOwnersAlone)
{
    const mode_t previous = ::umask(0);
    ServerCertificateFiles files;
    std::string error;
    const bool made = EnsureSelfSigned(dir.path(), files, error);
    ::umask(previous);
    ASSERT_TRUE(made) << error;
    EXPECT_TRUE(files.made);
    struct stat key {
    }, cert{};
    ASSERT_EQ(::stat(files.keyFile.c_str(), &key), 0);
    ASSERT_EQ(::stat(files.certFile.c_str(), &cert), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_EQ(cert.st_mode & 0777, 0644u);
    EXPECT_EQ(files.fingerprint, FileFingerprint(files.certFile));

    ServerCertificateFiles again;
    ASSERT_TRUE(EnsureSelfSigned(dir.path(), again, error));
    EXPECT_FALSE(again.made);
    EXPECT_EQ(FileFingerprint(again.certFile), files.fingerprint);

    TlsContext context;
    ASSERT_TRUE(context.SetUpServer(files.certFile, files.keyFile, error)) << error;
    TlsContext client = Client({true, {}, {}}, files.certFile);
    LoopbackPair pair = ConnectedPair();
    TlsStream serverEnd(context, pair.server.fd());
    TlsStream clientEnd(client, pair.client.fd(), "127.0.0.1");
    EXPECT_EQ(DriveBoth(clientEnd, serverEnd).first, TlsStep::Done) << clientEnd.FailureText();
}

}  // namespace
