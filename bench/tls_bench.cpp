// The TCP server page with TLS on loopback, next to the TLS tools a user would script instead,
// measured in the same run, rounds alternated:
//   receive: one TLS client sends random bytes; the page (its display and counters), socat's
//            OPENSSL-LISTEN into /dev/null and openssl s_server into /dev/null take them.
//   echo:    the client sends and reads back at once; the page's 透明回复 and socat's
//            OPENSSL-LISTEN with PIPE answer.
// Every server gets the same cipher: the client offers one suite only (TLS 1.3,
// TLS_AES_128_GCM_SHA256), with a P-256 certificate made for the run.
//
//   tls_bench receive | echo
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "BenchRounds.h"
#include "BenchSockets.h"
#include "BenchSupport.h"
#include "net/LocalHostEntry.h"
#include "pages/CDlg_TcpServer.h"
#include "res/ControlIds.h"
#include "support/ScriptedPrompts.h"
#include "support/TlsLoopback.h"
#include "ui/CExtentListBox.h"
#include "ui/Clock.h"
#include "ui/DialogBuilder.h"
#include "ui/SystemLog.h"

namespace {

using namespace bench_support;
constexpr char kSuite[] = "TLS_AES_128_GCM_SHA256";

testing_support::TlsTempDir &Dir()
{
    static testing_support::TlsTempDir dir;
    return dir;
}
const testing_support::TlsPairFiles &Files()
{
    static const testing_support::TlsPairFiles files =
        testing_support::MakeCertificate(Dir(), "bench", testing_support::LocalhostRequest());
    return files;
}

TlsContext &ClientContext()
{
    static TlsContext context = [] {
        TlsContext c;
        std::string error;
        c.SetUpClient({false, {}, {}}, error);
        SSL_CTX_set_ciphersuites(c.get(), kSuite);
        SSL_CTX_set_min_proto_version(c.get(), TLS1_3_VERSION);
        return c;
    }();
    return context;
}

// A TLS connection of the client thread: connect, handshake (blocking with bounds).
struct TlsClient {
    int fd = -1;
    std::unique_ptr<TlsStream> tls;
    explicit TlsClient(int port)
    {
        fd = connectTo(port);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        tls = std::make_unique<TlsStream>(ClientContext(), fd, "127.0.0.1");
        testing_support::DriveHandshake(*tls, fd, 20000);
    }
    // close_notify, then what the server still sends (its session tickets, its own close) is
    // read to the end: closing on unread bytes would reset the connection and cut what the
    // server has not read yet.
    ~TlsClient()
    {
        tls->Shutdown();
        std::string rest;
        testing_support::ReadPlain(*tls, fd, rest, size_t(1) << 40, 30000);
        tls.reset();
        ::close(fd);
    }
    bool ok() const { return tls->Established(); }
    void send(const std::string &block, size_t total)
    {
        for (size_t sent = 0; sent < total; sent += block.size())
            testing_support::WritePlain(*tls, fd, block, 60000);
    }
};

// Sends `total` bytes through a fresh TLS connection to `port` and waits for `done`; MB/s from
// the end of the handshake (the same work for every receiver) until then.
double sendRound(int port, size_t total, const std::string &block, const std::function<bool()> &done,
                 std::string *cipher = nullptr)
{
    std::atomic<int64_t> startNs{0};
    std::atomic<bool> sent{false};
    std::thread client([&] {
        TlsClient c(port);
        if (cipher)
            *cipher = c.tls->Facts().cipher;
        startNs = Clock::now().time_since_epoch().count();
        if (c.ok())
            c.send(block, total);
        sent = true;
    });
    runUntil([&] { return sent.load() && done(); }, 600000);
    const auto t1 = Clock::now();
    client.join();
    return double(total) / seconds(Clock::time_point{Clock::duration(startNs.load())}, t1) / 1e6;
}

struct TlsPage {
    CExtentListBox log;
    CDlg_TcpServer page;
    int port = bench_support::freePort(SOCK_STREAM);
    TlsPage()
    {
        SetSystemLog(&log);
        page.Create(nullptr);
        page.resize(720, 580);
        page.show();
        SetCurrentTimeText(DateText(LocalNow()) + " " + TimeText(LocalNow()));
        TlsSettings settings;
        settings.server = true;
        settings.certFile = Files().cert;
        settings.keyFile = Files().key;
        page.setTlsSettings(settings);
        Ctl<QLineEdit>(&page, id::tcp::kPort)->setText(QString::number(port));
        page.StartListening();
        waitFirstPaint({&page});
    }
};

// Whether something listens on 127.0.0.1:port, asked without connecting (a tool that serves one
// connection would take a probe for it): a bind there fails while it is taken.
bool waitListening(int port, int ms = 5000)
{
    for (int i = 0; i < ms / 10; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        ::close(fd);
        if (taken)
            return true;
        ::usleep(10000);
    }
    return false;
}

// A tool as the server until it ends by itself or is ended; MB/s as sendRound gives it.
double toolRound(const std::vector<std::string> &args, int port, size_t total, const std::string &block,
                 bool waitForExit)
{
    const pid_t pid = spawn(args);
    if (pid < 0)
        return 0;
    waitListening(port);
    int status = 0;
    const double rate =
        sendRound(port, total, block, [&] { return !waitForExit || ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!waitForExit) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    }
    return rate;
}

std::string g_cipher;

int receiveMode()
{
    const size_t total = megabytes(128);
    const std::string block = payloadBytes(Payload::Random, 65536);
    auto page = [&] {
        TlsPage p;
        return sendRound(
            p.port, total, block, [&] { return p.page.RxCount() >= int64_t(total); }, &g_cipher);
    };
    auto socat = [&] {
        const int port = bench_support::freePort(SOCK_STREAM);
        return toolRound({"socat", "-b", "1536", "-u",
                          "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,cert=" + Files().cert +
                              ",key=" + Files().key + ",verify=0",
                          "OPEN:/dev/null"},
                         port, total, block, true);
    };
    auto sServer = [&] {
        const int port = bench_support::freePort(SOCK_STREAM);
        return toolRound({"sh", "-c",
                          "exec openssl s_server -quiet -naccept 1 -accept 127.0.0.1:" + std::to_string(port) +
                              " -cert " + Files().cert + " -key " + Files().key + " >/dev/null 2>&1 </dev/null"},
                         port, total, block, true);
    };
    const std::vector<Series> s = alternate(
        roundsWanted(), {{"page", page}, {"socat OPENSSL-LISTEN -b 1536", socat}, {"openssl s_server", sServer}});
    printRow("TLS Server receive, " + std::to_string(total >> 20) + " MiB random, " + g_cipher + ": MB/s", s[0],
             {s[1], s[2]}, 0, " MB/s", ">= 0.8 vs socat");
    return 0;
}

// Sends `total` bytes and reads them back at once on the client's own connection (one thread:
// an SSL object is not shared between threads); MB/s.
// `connected` runs on this thread once the client's handshake is done, before anything is sent.
double echoRound(int port, size_t total, const std::function<void()> &connected = {})
{
    const std::string block = payloadBytes(Payload::Random, 16384);
    std::atomic<double> rate{0};
    std::atomic<bool> done{false}, shaken{false}, go{false};
    std::thread client([&] {
        TlsClient c(port);
        shaken = true;
        while (!go.load())
            ::usleep(1000);
        const auto t0 = Clock::now();
        size_t sent = 0, got = 0;
        uint8_t buffer[65536];
        const auto end = t0 + std::chrono::seconds(300);
        while (got < total && Clock::now() < end) {
            // At most 1 MiB in flight: the page's out-queue (4 MiB) never refuses an echo.
            const bool room = sent < total && sent - got < (size_t(1) << 20);
            if (room) {
                const ssize_t n = c.tls->Write(std::string_view(block).substr(sent % block.size()));
                if (n < 0)
                    break;
                sent += size_t(n);
            }
            size_t n = 0;
            const TlsRead r = c.tls->Read(buffer, sizeof buffer, n);
            if (r == TlsRead::Data)
                got += n;
            else if (r != TlsRead::WantRead && r != TlsRead::WantWrite)
                break;
            else if (!room)
                testing_support::WaitReady(c.fd, TlsStep::WantRead, 50);
        }
        rate = got >= total ? double(total) / seconds(t0, Clock::now()) / 1e6 : 0.0;
        done = true;
    });
    runUntil([&] { return shaken.load(); }, 30000);
    if (connected)
        connected();
    go = true;
    runUntil([&] { return done.load(); }, 600000);
    client.join();
    return rate;
}

int echoMode()
{
    const size_t total = megabytes(32);
    auto page = [&] {
        TlsPage p;
        // The reply controls come alive with the first client.
        return echoRound(p.port, total, [&] {
            runUntil([&] { return p.page.connectionCount() == 1; }, 20000);
            Ctl<QCheckBox>(&p.page, id::tcp::kAutoReply)->click();
            Ctl<QRadioButton>(&p.page, id::tcp::kEchoReply)->click();
        });
    };
    auto socat = [&] {
        const int port = bench_support::freePort(SOCK_STREAM);
        const pid_t real =
            spawn({"socat", "-b", "1536",
                   "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,cert=" + Files().cert +
                       ",key=" + Files().key + ",verify=0",
                   "PIPE"});
        waitListening(port);
        int status = 0;
        const double rate = echoRound(port, total);
        ::kill(real, SIGTERM);
        ::waitpid(real, &status, 0);
        return rate;
    };
    const std::vector<Series> s =
        alternate(roundsWanted(), {{"page", page}, {"socat OPENSSL-LISTEN -b 1536 PIPE", socat}});
    printRow("TLS echo (透明回复), " + std::to_string(total >> 20) + " MiB random, " + std::string(kSuite) + ": MB/s",
             s[0], {s[1]}, 0, " MB/s", "");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bench_support::BenchApplication app(argc, argv);
    SetLocalHostEntry(LocalHost{true, {"127.0.0.1"}});
    ScriptedPrompts quiet;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "receive")
        return receiveMode();
    if (mode == "echo")
        return echoMode();
    std::fprintf(stderr, "usage: tls_bench receive|echo\n");
    return 2;
}
