// norvale-cli's --tls: tcp-server and client as processes, against TLS peers of the test's own
// and openssl s_server, with the handshake facts in the JSON events.
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "cli/CliProcess.h"
#include "support/TlsLoopback.h"

using namespace testing_support;

namespace {

// Runs the command-line program as a child process and checks its TLS side end to end. The CliTls
// fixture makes a localhost certificate for each test, and that one file serves both as the
// server's certificate and as the client's CA. The handshake tests wait until the server side is
// listening, connect, and then read the handshake facts through EventOf, which returns the first
// JSON line whose event equals kind. A line that is not a JSON object is passed over, and no match
// gives an empty object whose fields read as empty or false. The usage test needs neither
// certificate nor peer.
QJsonObject EventOf(const CliProcess &cli, const char *kind)
{
    for (const std::string &line : cli.Lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.value("event").toString() == QLatin1String(kind))
            return o;
    }
    return {};
}

class CliTls : public ::testing::Test {
protected:
    void SetUp() override { good = MakeCertificate(dir, "good", LocalhostRequest()); }
    TlsTempDir dir;
    TlsPairFiles good;
};

TEST_F(CliTls, ServerEchoesPlaintextAndGivesFactsAndFailures)
{
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(port), "--echo", "--json", "--tls",
                    "--cert", good.cert, "--key", good.key, "--alpn", "mqtt"});
    ASSERT_TRUE(cli.WaitForLineContaining("\"listen\"")) << cli.err();

    // Plain HTTP bytes arrive where a TLS handshake is due, so this peer must be reported as
    // failed. The connection after it shows that the server goes on accepting.
    Socket garbage = connectClient(port);
    ASSERT_TRUE(garbage.isValid());
    ASSERT_EQ(garbage.send("GET / HTTP/1.1\r\n\r\n"), 18);
    EXPECT_TRUE(cli.WaitForLineContaining("\"tls-failed\"")) << cli.out();

    Socket socket = connectClient(port);
    socket.setNonBlocking();
    TlsContext context;
    std::string error;
    ASSERT_TRUE(context.SetUpClient({true, good.cert, {"mqtt"}}, error)) << error;
    // The name given here is the one the server must report as sni.
    TlsStream tls(context, socket.fd(), "localhost");
    ASSERT_EQ(DriveHandshake(tls, socket.fd()), TlsStep::Done) << tls.FailureText();
    ASSERT_TRUE(WritePlain(tls, socket.fd(), "over tls"));
    std::string back;
    ReadPlain(tls, socket.fd(), back, 8);
    EXPECT_EQ(back, "over tls");
    // The echo can reach this client before the JSON line is read from the process, and EventOf
    // looks through the lines once without waiting.
    ASSERT_TRUE(cli.WaitForLineContaining("\"data\"")) << cli.out();
    // Event names are compared whole, so the earlier "tls-failed" line is not taken for "tls".
    const QJsonObject facts = EventOf(cli, "tls");
    EXPECT_EQ(facts.value("alpn").toString(), QStringLiteral("mqtt"));
    EXPECT_EQ(facts.value("sni").toString(), QStringLiteral("localhost"));
    EXPECT_FALSE(facts.value("version").toString().isEmpty());
    EXPECT_FALSE(facts.value("cipher").toString().isEmpty());
    EXPECT_TRUE(EventOf(cli, "data").value("text").toString() == QStringLiteral("over tls")) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
}

struct ClientCase {
    const char *name;
    std::vector<std::string> extra;  // options beyond --tls and --ca
    int exitCode;
    const char *inError;  // on standard error
    // Compared only when exitCode is 0, because the test returns before the facts otherwise.
    bool verified;
};

class CliTlsClient : public CliTls, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(CliTlsClient, ChecksTheServerAsAsked)
{
    const ClientCase &c = GetParam();
    const int port = freePort();
    ToolProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", good.cert,
                        "-key", good.key, "-quiet", "-alpn", "h2"});
    ASSERT_TRUE(ConnectWhenListening(port).isValid());
    std::vector<std::string> args = {
        "client", "--tls",  "localhost", std::to_string(port), "--ca", good.cert, "--json", "--send", "hi", "--count",
        "1",      "--alpn", "h2"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CliProcess cli(args);
    EXPECT_EQ(cli.WaitExit(20000), c.exitCode) << cli.out() << cli.err();
    EXPECT_NE(cli.err().find(c.inError), std::string::npos) << cli.err();
    if (c.exitCode != 0)
        return;
    const QJsonObject facts = EventOf(cli, "tls");
    EXPECT_EQ(facts.value("verified").toBool(), c.verified) << cli.out();
    EXPECT_EQ(facts.value("alpn").toString(), QStringLiteral("h2"));
    EXPECT_EQ(facts.value("fingerprint").toString().toStdString(), FileFingerprint(good.cert));
    EXPECT_TRUE(server.WaitFor("hi"));
}

// WrongSni and InsecureTakesIt ask for the same name, which the localhost certificate does not
// carry. Only --insecure differs: it turns exit 1 into exit 0, with verified still reported as
// false.
INSTANTIATE_TEST_SUITE_P(Cases, CliTlsClient,
                         ::testing::Values(ClientCase{"Verified", {}, 0, "", true},
                                           ClientCase{"WrongSni", {"--sni", "other.test"}, 1, "other.test", false},
                                           ClientCase{
                                               "InsecureTakesIt", {"--sni", "other.test", "--insecure"}, 0, "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CliTlsUsage, MisplacedOptionsAreUsageErrors)
{
    const std::vector<std::vector<std::string>> lines = {
        {"client", "--tcp", "127.0.0.1", "1", "--ca", "x.pem"},
        {"client", "--tls", "--udp", "127.0.0.1", "1"},
        {"client", "--tls", "127.0.0.1", "1", "--cert", "c.pem", "--key", "k.pem"},
        {"tcp-server", "--tls", "--cert", "c.pem"},
        {"tcp-server", "--tls", "--insecure"},
        {"tcp-server", "--tls", "--handshake-timeout", "0"},
    };
    for (const auto &line : lines) {
        CliProcess cli(line);
        // The second and last words name the failing row, as in "--tls c.pem", so a row needs at
        // least two words.
        EXPECT_EQ(cli.WaitExit(), 2) << line[1] << " " << line.back() << ": " << cli.err();
    }
}

}  // namespace
