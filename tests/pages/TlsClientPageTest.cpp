// The client page's TLS: against a TLS echo server of the test's own (on a thread, so that it can
// tell what the page asked for and how it closed) and against openssl s_server with certificates
// that fail the checks.
#include <QComboBox>
#include <QLineEdit>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "pages/CDlg_Client.h"
#include "res/ControlIds.h"
#include "res/StringText.h"
#include "res/TlsStrings.h"
#include "support/Loopback.h"
#include "support/PageFixture.h"
#include "support/TlsLoopback.h"
#include "ui/CExtentListBox.h"
#include "ui/SystemLog.h"

using namespace testing_support;

namespace {

QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

// One connection: handshake, echo until the page closes, then say how it closed; or, with
// `cutAfterHello`, answer once and close without close_notify.
class TlsEchoThread {
public:
    TlsEchoThread(const TlsPairFiles &files, bool cutAfterHello = false) : listener_(ListenLoopback())
    {
        std::string error;
        context_.SetUpServer(files.cert, files.key, error, {"mqtt"});
        port = localPort(listener_);
        thread_ = std::thread([this, cutAfterHello] { run(cutAfterHello); });
    }
    ~TlsEchoThread() { thread_.join(); }

    int port = 0;
    std::atomic<bool> done{false};
    TlsFacts facts;  // read once done
    TlsRead end = TlsRead::Failed;

private:
    void run(bool cutAfterHello)
    {
        Socket s = AcceptWithin(listener_);
        TlsStream tls(context_, s.fd());
        if (DriveHandshake(tls, s.fd(), 10000) == TlsStep::Done) {
            facts = tls.Facts();
            const auto stop = TlsClock::now() + std::chrono::seconds(20);
            uint8_t buffer[4096];
            while (TlsClock::now() < stop) {
                size_t n = 0;
                const TlsRead r = tls.Read(buffer, sizeof buffer, n);
                if (r == TlsRead::Data) {
                    WritePlain(tls, s.fd(), std::string_view(reinterpret_cast<char *>(buffer), n));
                    if (cutAfterHello) {
                        ::usleep(100000);
                        break;  // closes without close_notify
                    }
                    continue;
                }
                if (r != TlsRead::WantRead && r != TlsRead::WantWrite) {
                    end = r;
                    break;
                }
                WaitReady(s.fd(), TlsStep::WantRead, 50);
            }
        }
        done = true;
    }

    Socket listener_;
    TlsContext context_;
    std::thread thread_;
};

class TlsClientPageTest : public PageTest<CDlg_Client> {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        good = MakeCertificate(certs, "good", LocalhostRequest());
    }
    void connectTls(int port, const QString &host, TlsSettings settings)
    {
        page_->setTlsSettings(settings);
        ctl<QComboBox>(id::client::kHost)->setEditText(host);
        setText(id::client::kPort, QString::number(port));
        auto *protocol = ctl<QComboBox>(id::client::kProtocol);
        protocol->setCurrentIndex(protocol->findText(QStringLiteral("TLS")));
        click(id::client::kConnect);
        EXPECT_TRUE(
            waitFor([&] { return !page_->connecting() && !page_->handshaking() && !page_->resolving(); }, 15000));
    }
    TlsSettings trusting(const std::string &ca) const
    {
        TlsSettings settings;
        settings.caFile = ca;
        return settings;
    }

    TlsTempDir certs;
    TlsPairFiles good;
};

TEST_F(TlsClientPageTest, SessionCarriesPlaintextAndLogsItsFacts)
{
    TlsEchoThread server(good);
    TlsSettings settings = trusting(good.cert);
    settings.alpn = {"mqtt", "http/1.1"};
    connectTls(server.port, QStringLiteral("localhost"), settings);
    ASSERT_TRUE(page_->engine().IsOpen()) << (prompts_.shown.empty() ? "" : prompts_.shown[0].text.toStdString());
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_EQ(logCount(S(str::tls::kConnectedByTls)), 1);
    EXPECT_EQ(logCount(Q(FileFingerprint(good.cert))), 1);
    EXPECT_EQ(logCount(QStringLiteral("ALPN mqtt")), 1);

    setText(id::client::kRowEdit1, QStringLiteral("ping over tls"));
    click(id::client::kRowSend1);
    EXPECT_TRUE(waitFor([&] { return field(id::client::kRx) == QStringLiteral("13"); }))
        << field(id::client::kRx).toStdString();
    EXPECT_TRUE(waitFor([&] { return field(id::client::kTx) == QStringLiteral("13"); }));
    EXPECT_TRUE(page_->display()->GetCount() > 0 &&
                page_->display()->GetText(page_->display()->GetCount() - 1).contains(QStringLiteral("ping over tls")));

    click(id::client::kDisconnect);
    EXPECT_TRUE(waitFor([&] { return server.done.load(); }, 10000));
    EXPECT_EQ(server.facts.sni, "localhost");  // the host as typed
    EXPECT_EQ(server.facts.alpn, "mqtt");
    EXPECT_EQ(server.end, TlsRead::Closed);  // the page ends with close_notify
}

TEST_F(TlsClientPageTest, ServerThatCutsTheStreamIsLoggedAsSuch)
{
    TlsEchoThread server(good, true);
    connectTls(server.port, QStringLiteral("127.0.0.1"), trusting(good.cert));
    ASSERT_TRUE(page_->engine().IsOpen());
    setText(id::client::kRowEdit1, QStringLiteral("hello"));
    click(id::client::kRowSend1);
    EXPECT_TRUE(waitFor([&] { return !page_->engine().IsOpen(); }, 10000));
    EXPECT_EQ(logCount(S(str::tls::kTruncated)), 1);
    EXPECT_EQ(logCount(S(str::kServerClosed)), 1);
    EXPECT_TRUE(page_->display()->GetText(0).contains(QStringLiteral("hello")));
}

// A record is decrypted whole and read out 1536 bytes at a time: what stays inside the stream
// after the first read is read too, though the socket has nothing more to say.
TEST_F(TlsClientPageTest, WhatARecordHoldsBeyondOneReadIsReadToo)
{
    TlsEchoThread server(good);
    connectTls(server.port, QStringLiteral("127.0.0.1"), trusting(good.cert));
    ASSERT_TRUE(page_->engine().IsOpen());
    const QString row(12000, QLatin1Char('r'));  // echoed in records of up to 4096 bytes
    setText(id::client::kRowEdit1, row);
    click(id::client::kRowSend1);
    EXPECT_TRUE(waitFor([&] { return page_->RxCount() == 12000; })) << page_->RxCount();
    click(id::client::kDisconnect);
    EXPECT_TRUE(waitFor([&] { return server.done.load(); }, 10000));
}

// The window sends rows while the reader thread reads a flood over the same TLS stream: the two
// never meet inside it, and every byte arrives both ways, in order.
TEST_F(TlsClientPageTest, RowsGoOutWhileTheReaderReadsAFlood)
{
    constexpr size_t kFlood = size_t(4) << 20;
    constexpr int kRows = 200;
    std::string expected;
    for (int i = 0; i < kRows; ++i)
        expected += "row " + std::to_string(i) + ";";
    Socket listener = ListenLoopback();
    TlsContext context;
    std::string error;
    ASSERT_TRUE(context.SetUpServer(good.cert, good.key, error, {})) << error;
    std::string got;  // the server's, read once it has ended
    std::thread server([&] {
        Socket s = AcceptWithin(listener);
        TlsStream tls(context, s.fd());
        if (DriveHandshake(tls, s.fd(), 10000) != TlsStep::Done)
            return;
        const std::string chunk(16384, 'f');
        size_t sent = 0;
        uint8_t buffer[4096];
        const auto stop = TlsClock::now() + std::chrono::seconds(30);
        while ((sent < kFlood || got.size() < expected.size()) && TlsClock::now() < stop) {
            bool busy = false;
            if (sent < kFlood) {
                const ssize_t w = tls.Write(std::string_view(chunk).substr(0, std::min(chunk.size(), kFlood - sent)));
                if (w < 0)
                    return;
                sent += size_t(w);
                busy = w > 0;
            }
            size_t n = 0;
            const TlsRead r = tls.Read(buffer, sizeof buffer, n);
            if (r == TlsRead::Data) {
                got.append(reinterpret_cast<char *>(buffer), n);
                busy = true;
            } else if (r != TlsRead::WantRead && r != TlsRead::WantWrite) {
                return;
            }
            if (!busy)
                WaitReady(s.fd(), TlsStep::WantRead, 5);
        }
        tls.Shutdown();
    });
    connectTls(localPort(listener), QStringLiteral("127.0.0.1"), trusting(good.cert));
    ASSERT_TRUE(page_->engine().IsOpen());
    for (int i = 0; i < kRows; ++i) {
        setText(id::client::kRowEdit1, QStringLiteral("row %1;").arg(i));
        click(id::client::kRowSend1);
        pump(1);
    }
    EXPECT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(kFlood); }, 30000)) << page_->RxCount();
    server.join();
    EXPECT_TRUE(got == expected) << got.size();
    EXPECT_EQ(page_->TxCount(), int64_t(expected.size()));
}

// A certificate that fails the check gives a box naming why and no connection; with the check
// off the same server is connected to.
struct RefusalCase {
    const char *name;
    std::vector<std::string> names;
    long notBeforeOffset, lifetime;
    bool trusted, verify;
    const char *reason;  // "" : connects
};

class TlsClientRefusalTest : public TlsClientPageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsClientRefusalTest, BoxNamesTheReason)
{
    const RefusalCase &c = GetParam();
    const TlsPairFiles peer = MakeCertificate(certs, "peer", RequestFor(c.names, c.notBeforeOffset, c.lifetime));
    const int port = freePort();
    ToolProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", peer.cert,
                        "-key", peer.key, "-quiet"});
    ASSERT_TRUE(ConnectWhenListening(port).isValid());  // s_server takes the next connection after this one
    TlsSettings settings = trusting(c.trusted ? peer.cert : good.cert);
    settings.verify = c.verify;
    connectTls(port, QStringLiteral("localhost"), settings);
    if (*c.reason == '\0') {
        EXPECT_TRUE(page_->engine().IsOpen());
        EXPECT_TRUE(prompts_.shown.empty());
        EXPECT_EQ(logCount(S(str::tls::kNotVerified)), 1);
        return;
    }
    EXPECT_FALSE(page_->engine().IsOpen());
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_TRUE(prompts_.shown[0].text.contains(Q(c.reason))) << prompts_.shown[0].text.toStdString();
    EXPECT_EQ(logCount(prompts_.shown[0].text), 1);
    EXPECT_EQ(logCount(S(str::tls::kConnectedByTls)), 0);
    EXPECT_TRUE(ctl<QWidget>(id::client::kConnect)->isEnabled());
}

constexpr long kDay = 86400;

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsClientRefusalTest,
    ::testing::Values(RefusalCase{"WrongName", {"other.test"}, -kDay, 30 * kDay, true, true, "localhost"},
                      RefusalCase{"Expired", {"localhost"}, -30 * kDay, 10 * kDay, true, true, str::tls::kExpired},
                      RefusalCase{
                          "UnknownIssuer", {"localhost"}, -kDay, 30 * kDay, false, true, str::tls::kUnknownIssuer},
                      RefusalCase{"VerifyOff", {"other.test"}, -30 * kDay, 10 * kDay, false, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A server that takes the connection and never answers the handshake is given up at the bound.
TEST_F(TlsClientPageTest, SilentServerEndsAtTheBound)
{
    Socket listener = ListenLoopback();
    TlsSettings settings = trusting(good.cert);
    settings.handshakeTimeoutMs = 1000;
    connectTls(localPort(listener), QStringLiteral("127.0.0.1"), settings);
    EXPECT_FALSE(page_->engine().IsOpen());
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_TRUE(prompts_.shown[0].text.contains(Q(TlsFormat(str::tls::kHandshakeTimeout, {"1"}))))
        << prompts_.shown[0].text.toStdString();
}

}  // namespace
