// The web pane's longest event-loop stall while it loads and shows hostile pages (one 3 MiB word,
// 60,000 nested tables, 200,000 nested lists), against the same figure for the product's own
// advert page in the same run. The pages come from an HTTP server on 127.0.0.1 on a thread of its
// own, so the user-interface thread does only the pane's work. The pane is shown at the advert
// pane's size on Qt's offscreen platform, so layout and painting happen as on a screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "auxiliary/CWebBrowser2.h"
#include "support/HostilePages.h"

namespace {

// Serves one body to every request until stopped.
class PageServer {
public:
    explicit PageServer(QByteArray body) : body_(std::move(body))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~PageServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void run()
    {
        const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n";
        while (!stop_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const QByteArray reply = head + body_;
            for (qsizetype sent = 0; sent < reply.size();) {
                const ssize_t n = ::send(client, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(client);
        }
    }

    QByteArray body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Result {
    qint64 worstStallMs = 0;
    qint64 shownAfterMs = -1;
    bool ok = false;
};

// Navigates a shown pane to the page and keeps the event loop running for a while after it is
// shown (layout and painting happen then), watching the gaps between turns of a 1 ms timer.
Result measure(const QByteArray &body)
{
    PageServer server(body);
    CWebBrowser2 pane;
    pane.resize(213, 520);
    pane.show();
    QCoreApplication::processEvents();

    Result result;
    QElapsedTimer clock, sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { result.worstStallMs = qMax(result.worstStallMs, sinceTick.restart()); });
    QEventLoop loop;
    QObject::connect(&pane, &CWebBrowser2::loadFinished, [&](bool ok) {
        result.ok = ok;
        result.shownAfterMs = clock.elapsed();
        // Scroll through the page meanwhile, as a reader would, so all of it is laid out.
        QTimer::singleShot(500, &pane, [&] { pane.moveCursor(QTextCursor::End); });
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a bound, should anything hang
    clock.start();
    sinceTick.start();
    tick.start(1);
    pane.Navigate(QStringLiteral("http://127.0.0.1:%1/page.html").arg(server.port()));
    loop.exec();
    tick.stop();
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QFile advert(QStringLiteral(NORVALE_WEB_DIR "/advert/advert_index1.html"));
    advert.open(QIODevice::ReadOnly);
    const Result reference = measure(advert.readAll());
    std::printf("web pane: longest event-loop stall while a page loads and shows (target <= 100 ms)\n");
    std::printf("  %-32s %6lld ms   (shown after %lld ms)   reference\n", "advert_index1.html",
                static_cast<long long>(reference.worstStallMs), static_cast<long long>(reference.shownAfterMs));
    qint64 worst = 0;
    for (const testing_support::HostilePage &page : testing_support::hostilePages()) {
        const Result r = measure(page.html);
        worst = qMax(worst, r.worstStallMs);
        std::printf("  %-32s %6lld ms   (shown after %lld ms, %.2f MiB)%s\n", page.name,
                    static_cast<long long>(r.worstStallMs), static_cast<long long>(r.shownAfterMs),
                    page.html.size() / 1048576.0, r.ok ? "" : "   NOT SHOWN");
    }
    std::printf("  worst hostile stall %lld ms, %.1f x the reference page's\n", static_cast<long long>(worst),
                reference.worstStallMs > 0 ? double(worst) / double(reference.worstStallMs) : 0.0);
    std::printf(
        "| web pane, longest event-loop stall with the hostile pages | %lld ms | the product's advert page %lld ms | "
        "%.1f | 1 | <= 100 ms |\n",
        static_cast<long long>(worst), static_cast<long long>(reference.worstStallMs),
        reference.worstStallMs > 0 ? double(worst) / double(reference.worstStallMs) : 0.0);
    return 0;
}
