// The TCP server page listening with TLS: its own certificate made on the first listen, clients
// that handshake, misbehave or cut the stream, the plaintext on the display, counters, replies and
// send rows, and a thousand clients while the window keeps working.
#include <QAction>
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <sys/stat.h>
#include <thread>

#include "pages/TcpServerPageFixture.h"
#include "res/TlsStrings.h"
#include "support/TlsLoopback.h"

using namespace testing_support;

namespace {
QString S(const std::string &text)
{
    return QString::fromStdString(text);
}
using ::S;
}  // namespace

namespace {

class TlsServerPageTest : public TcpServerPageTest {
protected:
    void listenTls(TlsSettings settings = {})
    {
        settings.server = true;
        page_->setTlsSettings(settings);
        listen();
    }

    // A TLS client of the page, established while the page's event loop runs.
    struct Client {
        Socket socket;
        TlsContext context;
        std::unique_ptr<TlsStream> tls;
    };
    std::unique_ptr<Client> connectTls(const std::string &caFile)
    {
        auto c = std::make_unique<Client>();
        c->socket = connectTo(port_);
        std::string error;
        EXPECT_TRUE(c->context.SetUpClient({true, caFile, {}}, error)) << error;
        c->tls = std::make_unique<TlsStream>(c->context, c->socket.fd(), "127.0.0.1");
        TlsStep step = TlsStep::WantRead;
        EXPECT_TRUE(waitFor([&] {
            step = c->tls->Handshake();
            return step == TlsStep::Done || step == TlsStep::Failed;
        }));
        EXPECT_EQ(step, TlsStep::Done) << c->tls->FailureText();
        return c;
    }
    // Plaintext from the page, read while its event loop runs.
    std::string readTls(Client &c, size_t size)
    {
        std::string got;
        waitFor([&] {
            uint8_t buffer[4096];
            size_t n = 0;
            while (c.tls->Read(buffer, sizeof buffer, n) == TlsRead::Data)
                got.append(reinterpret_cast<char *>(buffer), n);
            return got.size() >= size;
        });
        return got;
    }
    bool writeTls(Client &c, std::string_view bytes)
    {
        return waitFor([&] {
                   const ssize_t n = c.tls->Write(bytes);
                   if (n > 0)
                       bytes.remove_prefix(size_t(n));
                   return bytes.empty() || n < 0;
               }) &&
               bytes.empty();
    }
    std::string ownCert() const { return QDir::current().filePath("tls-server.crt").toStdString(); }
};

TEST_F(TlsServerPageTest, SelfSignedServerCarriesPlaintextBothWays)
{
    listenTls();
    const std::string keyFile = QDir::current().filePath("tls-server.key").toStdString();
    EXPECT_EQ(logCount(S(TlsFormat(str::tls::kSelfSigned, {ownCert(), keyFile, FileFingerprint(ownCert())}))), 1);
    struct stat key {};
    ASSERT_EQ(::stat(keyFile.c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    std::unique_ptr<Client> c = connectTls(ownCert());
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 1; }));
    EXPECT_EQ(entries(), QStringList({peerOf(c->socket) + "-1000"}));
    EXPECT_EQ(logCount(S(str::tls::kEstablished).left(6)), 1);
    EXPECT_EQ(logCount(S("TLSv1.3")), 1);

    ASSERT_TRUE(writeTls(*c, "hello tls"));
    ASSERT_TRUE(waitFor([&] { return field(id::tcp::kRx) == QStringLiteral("9"); }))
        << field(id::tcp::kRx).toStdString();
    EXPECT_TRUE(displayLine(page_->display()->GetCount() - 1).contains(QStringLiteral("hello tls")));

    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    ASSERT_TRUE(writeTls(*c, "echo me"));
    EXPECT_EQ(readTls(*c, 7), "echo me");
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();

    ctl<QListWidget>(id::tcp::kClientList)->setCurrentRow(0);
    setText(id::tcp::kRowEdit1, QStringLiteral("from the row"));
    click(id::tcp::kRowSend1);
    EXPECT_EQ(readTls(*c, 12), "from the row");
    EXPECT_TRUE(waitFor([&] { return field(id::tcp::kTx) == QStringLiteral("19"); }))
        << field(id::tcp::kTx).toStdString();

    c->tls->Shutdown();
    c->socket.close();
    EXPECT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }));
    EXPECT_EQ(logCount(S(str::kClientClosed)), 1);
    EXPECT_EQ(logCount(S(str::tls::kTruncated)), 0);
}

// A cut stream is said so, then closed as any other close.
// One TLS record holds more than a read: the socket signals it once, and the reader reads the
// plaintext the stream holds in reads of 1536 bytes before it waits again, each one line and one
// echo.
TEST_F(TlsServerPageTest, ARecordLargerThanAReadIsReadOutInReadsOf1536Bytes)
{
    listenTls();
    std::unique_ptr<Client> c = connectTls(ownCert());
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 1; }));
    ctl<QCheckBox>(id::tcp::kAutoReply)->click();
    ctl<QRadioButton>(id::tcp::kEchoReply)->click();
    std::string record(16384, '\0');  // the largest record: one write, one record
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = char('a' + i % 26);
    ASSERT_TRUE(writeTls(*c, record));
    EXPECT_TRUE(readTls(*c, record.size()) == record);
    ASSERT_TRUE(waitFor([&] { return page_->RxCount() == int64_t(record.size()); })) << page_->RxCount();
    ASSERT_TRUE(waitFor([&] { return page_->display()->GetCount() == 11; })) << page_->display()->GetCount();
    const int prefix = peerOf(c->socket).size() + 1;
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(displayLine(i).size() - prefix - 2, 1536) << i;
    EXPECT_EQ(displayLine(0).size() - prefix - 2, 16384 - 10 * 1536);
}

TEST_F(TlsServerPageTest, CutStreamIsLoggedAsSuch)
{
    listenTls();
    std::unique_ptr<Client> c = connectTls(ownCert());
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 1; }));
    c->socket.close();  // no close_notify
    EXPECT_TRUE(waitFor([&] { return page_->connectionCount() == 0; }));
    EXPECT_EQ(logCount(S(str::tls::kTruncated)), 1);
    EXPECT_EQ(logCount(S(str::kClientClosed)), 1);
}

// Clients that send garbage or stall are logged with why and closed, never listed, and hold up
// neither the page nor a good client that comes after them.
TEST_F(TlsServerPageTest, BadHandshakesNeverReachTheList)
{
    TlsSettings settings;
    settings.handshakeTimeoutMs = 1000;
    listenTls(settings);
    Socket garbage = connectTo(port_);
    ASSERT_TRUE(sendAll(garbage, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    Socket stalled = connectTo(port_);
    ASSERT_TRUE(sendAll(stalled, std::string_view("\x16\x03\x01\x02\x00\x01", 6)));

    std::unique_ptr<Client> good = connectTls(ownCert());
    ASSERT_TRUE(waitFor([&] { return page_->connectionCount() == 1; }));
    EXPECT_TRUE(waitClosed(garbage));
    EXPECT_TRUE(waitClosed(stalled, 10000));
    EXPECT_EQ(entries(), QStringList({peerOf(good->socket) + "-1000"}));
    const QString garbageLine = peerOf(garbage) + QLatin1Char(' ') + S(TlsFormat(str::tls::kHandshakeFailed, {""}));
    const QString stalledLine =
        peerOf(stalled) + QLatin1Char(' ') +
        S(TlsFormat(str::tls::kHandshakeFailed, {TlsFormat(str::tls::kHandshakeTimeout, {"1"})}));
    EXPECT_TRUE(waitFor([&] { return logCount(garbageLine) == 1 && logCount(stalledLine) == 1; }));
    EXPECT_EQ(logCount(S(str::kConnectedToHost)), 1);
}

// The files of the settings, when unusable, give one box and one log line saying which and why,
// and the page does not listen.
TEST_F(TlsServerPageTest, UnusableFilesRefuseToListen)
{
    TlsTempDir dir;
    const TlsPairFiles one = MakeCertificate(dir, "one", LocalhostRequest());
    const TlsPairFiles two = MakeCertificate(dir, "two", LocalhostRequest());
    struct Case {
        std::string cert, key, expected;
    };
    const Case cases[] = {
        {dir.file("missing.crt"), one.key,
         TlsFormat(str::tls::kFileMissing, {str::tls::kCertFile, dir.file("missing.crt")})},
        {one.cert, two.key, TlsFormat(str::tls::kKeyMismatch, {two.key, one.cert, ""})},
    };
    for (const Case &c : cases) {
        prompts_.shown.clear();
        TlsSettings settings;
        settings.server = true;
        settings.certFile = c.cert;
        settings.keyFile = c.key;
        page_->setTlsSettings(settings);
        setText(id::tcp::kPort, QString::number(port_));
        click(id::tcp::kListen);
        EXPECT_FALSE(page_->engine().Listening());
        ASSERT_EQ(prompts_.shown.size(), 1u) << c.expected;
        EXPECT_TRUE(prompts_.shown[0].text.startsWith(S(c.expected))) << prompts_.shown[0].text.toStdString();
        EXPECT_EQ(logCount(prompts_.shown[0].text), 1);
        EXPECT_TRUE(ctl<QWidget>(id::tcp::kListen)->isEnabled());
    }
}

// The context menu's switch turns TLS on and off between listens, and the mark follows it.
TEST_F(TlsServerPageTest, ContextMenuSwitchesTlsBetweenListens)
{
    QAction *action = nullptr;
    for (QAction *a : page_->actions())
        if (a->text() == S(str::tls::kServerMenu))
            action = a;
    ASSERT_NE(action, nullptr);
    QLabel *mark = nullptr;
    for (QLabel *l : page_->findChildren<QLabel *>())
        if (l->text() == S(str::tls::kMark))
            mark = l;
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(action->isChecked());
    EXPECT_TRUE(mark->isHidden());
    action->trigger();
    EXPECT_TRUE(page_->tlsEnabled());
    EXPECT_FALSE(mark->isHidden());
    listen();
    action->trigger();  // refused while listening
    EXPECT_TRUE(page_->tlsEnabled());
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(prompts_.shown.size(), 1u);
    click(id::tcp::kStop);
    action->trigger();
    EXPECT_FALSE(page_->tlsEnabled());
    EXPECT_TRUE(mark->isHidden());
}

// A thousand clients connect, handshake and close from other threads while the page's event
// loop goes on: every one is logged in and out, and the loop never stops for long.
TEST_F(TlsServerPageTest, AThousandClientsWhileTheWindowPaints)
{
    listenTls();
    constexpr int kThreads = 4, kEach = 250;
    std::atomic<int> established{0}, finished{0};
    const std::string cert = ownCert();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, port = port_] {
            TlsContext context;
            std::string error;
            context.SetUpClient({false, {}, {}}, error);
            for (int i = 0; i < kEach; ++i) {
                Socket s = testing_support::connectClient(port);
                s.setNonBlocking();
                TlsStream tls(context, s.fd(), "127.0.0.1");
                if (DriveHandshake(tls, s.fd(), 20000) == TlsStep::Done)
                    ++established;
                tls.Shutdown();
            }
            ++finished;
        });
    QTimer ticker;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        page_->update();
    });
    ticker.start(20);
    const bool allDone = waitFor([&] { return finished == kThreads; }, 120000);
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(allDone);
    EXPECT_EQ(established, kThreads * kEach);
    EXPECT_TRUE(waitFor([&] { return logCount(S(str::kClientClosed)) == kThreads * kEach; }, 30000))
        << logCount(S(str::kClientClosed));
    EXPECT_EQ(logCount(S(str::kConnectedToHost)), kThreads * kEach);
    EXPECT_EQ(page_->connectionCount(), 0);
    EXPECT_LT(longestGap, 3000) << "the window's loop stood still";
}

}  // namespace
