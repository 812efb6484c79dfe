// The web pane against a real HTTP server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

#include "auxiliary/CDesCipher.h"
#include "auxiliary/CDlg_Html_Xf.h"
#include "auxiliary/CWebBrowser2.h"
#include "auxiliary/DesDefaults.h"
#include "auxiliary/HtmlBounds.h"
#include "res/ControlIds.h"
#include "res/Strings.h"
#include "support/HostilePages.h"

namespace {

// Drives CWebBrowser2, and the news page that holds one, through whole navigations: a small HTTP
// server in the test process hands out canned responses, and the checks read the pane's text, its
// grabbed pixels or the paths the server was asked for. Server and pane share one thread, so a
// request is answered only while a test runs the event loop, in a signal spy or in waitFor.
// Responses and the pane's limits are therefore set before Navigate. The parameterised suites
// cover loads that must fail, pages that must be cut down to size, and the product's own pages.
constexpr int kWaitMs = 5000;

QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body)
{
    // Each status but 200 gets the same reason text, which suits the two used here, 200 and 404.
    const QByteArray reason = status == 200 ? "OK" : "Not Found";
    // Content-Length counts the encoded bytes of the body, not its characters, so Chinese text is
    // announced with its UTF-8 size.
    return "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray htmlResponse(const QByteArray &html)
{
    return httpResponse(200, "text/html; charset=utf-8", html);
}

QByteArray pngBytes(const QSize &size, QColor color)
{
    // RGB32 has no alpha and PNG is lossless, so the colour comes back exactly and hasPixel can
    // compare for equality.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers each request with the canned response of its path (404 for unknown paths) and
// closes; a path marked silent is never answered.
class TestHttpServer : public QObject {
public:
    TestHttpServer()
    {
        // Port 0 lets the system pick a free port, so two servers can run side by side in one
        // test. The check is an EXPECT because an ASSERT contains a return that a constructor does
        // not allow.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    void serve(const QByteArray &path, const QByteArray &response) { m_responses[path] = response; }
    // Silence wins over a response registered for the same path, because read() looks here first.
    // The socket stays open, so the client has to end the exchange.
    void serveSilently(const QByteArray &path) { m_silent.insert(path); }
    // The path must begin with a slash, since it is appended directly to the port number.
    QString url(const QByteArray &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + QString::fromLatin1(path);
    }
    // Paths in the order their headers were completed, including those answered with 404 or not at
    // all.
    const QList<QByteArray> &requests() const { return m_requests; }

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // gives null.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            // Without this a finished socket would live as long as its parent, the server.
            // Deletion is deferred because the socket is still emitting its signal at this point.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so the bytes are gathered per socket until the blank
        // line that ends the headers. Up to 64 KiB without one it waits for more; beyond that the
        // connection is dropped.
        QByteArray &request = m_pending[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            if (request.size() > 64 * 1024)
                socket->abort();
            return;
        }
        // "GET /page.html HTTP/1.0" splits into three words and word 1 is the path; value() gives
        // an empty path when the line has no second word.
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray path = words.value(1);
        // The reference request dies with this entry, so the path has to be copied out before it.
        m_pending.remove(socket);
        m_requests.append(path);
        // Tested after the path is recorded, so a test can still see that a silent page was asked
        // for.
        if (m_silent.contains(path))
            return;
        socket->write(m_responses.value(path, httpResponse(404, "text/html", "<p>gone</p>")));
        // Closes only once the written bytes have gone out; abort() here could lose the response.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_responses;
    QSet<QByteArray> m_silent;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<QByteArray> m_requests;
};

// Takes a free port and releases it at once, so a connection to it is refused as long as nothing
// else binds it in the meantime.
quint16 closedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Navigates and waits for the one loadFinished; returns its argument.
bool navigateAndWait(CWebBrowser2 &pane, const QString &address)
{
    // The spy must exist before Navigate, because a navigation can finish inside the call, as the
    // empty address does. The isEmpty() test covers that case: wait() would look for a further
    // signal and time out.
    QSignalSpy finished(&pane, &CWebBrowser2::loadFinished);
    pane.Navigate(address);
    if (finished.isEmpty() && !finished.wait(kWaitMs))
        return false;
    // A timeout returns false just as a failed load does, so tests that expect false also look for
    // the notice.
    EXPECT_EQ(finished.count(), 1);
    return finished.first().first().toBool();
}

// Runs the event loop until condition holds or kWaitMs pass. (QTRY_ macros report to QtTest's
// log, not to GoogleTest, so they cannot fail a test here.)
bool waitFor(const std::function<bool()> &condition)
{
    // The condition is tested before the deadline, so one that already holds returns without any
    // wait. Each qWait runs the event loop, which lets the server answer and images arrive.
    QDeadlineTimer deadline(kWaitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Matches the exact colour only; blended pixels at the edge of a shape do not count.
bool hasPixel(const QImage &image, QColor color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

// Each test gets a new fixture, so requests and limits do not carry over. The pane is declared
// after the server and so is destroyed first, while the server still exists.
class WebPane : public ::testing::Test {
protected:
    WebPane() { pane.resize(400, 300); }
    TestHttpServer server;
    CWebBrowser2 pane;
};

TEST_F(WebPane, ShowsTheServedPage)
{
    server.serve("/page.html", htmlResponse("<html><body><h1>Norvale</h1><p>行业资讯 ok</p>"
                                            "<a href=\"/next.html\">next</a></body></html>"));
    EXPECT_TRUE(navigateAndWait(pane, server.url("/page.html")));
    EXPECT_TRUE(pane.toPlainText().contains(QStringLiteral("行业资讯 ok")));
    // Exactly one request: the link in the page is not fetched ahead.
    EXPECT_EQ(server.requests(), QList<QByteArray>{"/page.html"});
}

// The charset stands only in the Content-Type header. The four bytes make two characters in GBK,
// and are not valid UTF-8, so a wrong decoding changes the text.
TEST_F(WebPane, DecodesThePageCharset)
{
    // "你好" in GBK, as the product's older pages are written.
    server.serve("/gbk.html", httpResponse(200, "text/html; charset=GBK", "<p>\xc4\xe3\xba\xc3</p>"));
    EXPECT_TRUE(navigateAndWait(pane, server.url("/gbk.html")));
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("你好"));
}

TEST_F(WebPane, EmptyAddressGivesABlankPane)
{
    // A page is shown first, so that the empty text at the end comes from the second navigation
    // and not from a new pane's initial state.
    server.serve("/page.html", htmlResponse("<p>something</p>"));
    ASSERT_TRUE(navigateAndWait(pane, server.url("/page.html")));
    EXPECT_TRUE(navigateAndWait(pane, QString()));
    EXPECT_TRUE(pane.toPlainText().isEmpty());
}

TEST_F(WebPane, LaterNavigationWins)
{
    // A request takes its timeout when it starts: the abandoned one a short one, the page that
    // wins one long enough to load on a loaded machine (sanitizer builds run slowly).
    constexpr int kAbandonedTimeoutMs = 100;
    // A silent path can never deliver a page, so the first request can end only by being abandoned
    // or by its timeout.
    server.serveSilently("/slow.html");
    server.serve("/page.html", htmlResponse("<p>second</p>"));
    QSignalSpy finished(&pane, &CWebBrowser2::loadFinished);
    pane.setTransferTimeout(kAbandonedTimeoutMs);
    pane.Navigate(server.url("/slow.html"));
    pane.setTransferTimeout(kWaitMs);
    pane.Navigate(server.url("/page.html"));
    ASSERT_TRUE(finished.wait(kWaitMs));
    // Well past the abandoned request's timeout: it must not replace the page.
    QTest::qWait(3 * kAbandonedTimeoutMs);
    // Still one signal: the abandoned request reports neither its cancellation nor its timeout.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("second"));
}

TEST_F(WebPane, ShowsImagesOfTheSameServerOnly)
{
    TestHttpServer other;
    other.serve("/far.png", httpResponse(200, "image/png", pngBytes({30, 30}, Qt::blue)));
    server.serve("/logo.png", httpResponse(200, "image/png", pngBytes({30, 30}, Qt::green)));
    server.serve("/page.html", htmlResponse("<p>logo</p><img src=\"logo.png\"><img src=\"" +
                                            other.url("/far.png").toLatin1() + "\">"));
    pane.show();
    ASSERT_TRUE(navigateAndWait(pane, server.url("/page.html")));
    // Images may arrive after loadFinished, so the pane is grabbed again until green appears. The
    // checks on the other server come after this wait, when a request to it would have had time to
    // arrive.
    EXPECT_TRUE(waitFor([&] { return hasPixel(pane.grab().toImage(), Qt::green); }));
    EXPECT_TRUE(server.requests().contains("/logo.png"));
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_FALSE(hasPixel(pane.grab().toImage(), Qt::blue));
}

TEST_F(WebPane, NeverReadsLocalFilesNamedByThePage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString imagePath = dir.filePath(QStringLiteral("local.png"));
    QFile image(imagePath);
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(pngBytes({40, 40}, Qt::red));
    image.close();
    const QString cssPath = dir.filePath(QStringLiteral("local.css"));
    QFile css(cssPath);
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    // Red is the signal for both files: a stylesheet that was read would paint the text red, and
    // an image that was read would show a red square.
    css.write("p { color: #ff0000; font-size: 60px; font-weight: bold; }");
    css.close();

    // The image is named twice, as a bare path and as a file URL, since the two resolve
    // differently against an http page.
    const QByteArray html = "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" +
                            QUrl::fromLocalFile(cssPath).toEncoded() + "\"></head><body><p>MMMM</p><img src=\"" +
                            imagePath.toUtf8() + "\"><img src=\"" + QUrl::fromLocalFile(imagePath).toEncoded() +
                            "\"></body></html>";
    server.serve("/page.html", htmlResponse(html));
    pane.show();
    ASSERT_TRUE(navigateAndWait(pane, server.url("/page.html")));
    // Let the image requests to the server (which has no such files) finish.
    EXPECT_TRUE(waitFor([&] { return server.requests().size() >= 2; }));
    // The second request is the bare image path, which resolves to a path on the server and gets a
    // 404. The extra pause leaves time for anything still on its way to be drawn.
    QTest::qWait(200);
    const QImage shown = pane.grab().toImage();
    // Shows that the page was rendered, so the absence of red is not just an empty pane.
    EXPECT_TRUE(pane.toPlainText().contains(QStringLiteral("MMMM")));
    EXPECT_FALSE(hasPixel(shown, Qt::red));
}

// ---- Pages that cannot be shown ----

struct FailureCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    // Sets up the server and the pane; returns the address to navigate to.
    std::function<QString(TestHttpServer &, CWebBrowser2 &)> arrange;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside FailureCase;
// otherwise a failing case prints as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebPaneFailure : public WebPane, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WebPaneFailure, ShowsTheNoticeWithTheAddress)
{
    // Works on the fixture's own server and pane, so limits set there apply to the navigation that
    // follows.
    const QString address = GetParam().arrange(server, pane);
    EXPECT_FALSE(navigateAndWait(pane, address));
    const QString text = pane.toPlainText();
    EXPECT_TRUE(text.contains(QString::fromUtf8(str::kWebPageFailed))) << text.toStdString();
    // The address must appear character for character, which for an address holding markup means
    // it was escaped before it entered the notice.
    EXPECT_TRUE(text.contains(address)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("gone"))) << "the error page itself is not shown";
}

// The lambdas run inside the test body, not at registration, so ports are chosen when they are
// needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebPaneFailure,
    ::testing::Values(
        FailureCase{"ClosedPort",
                    [](TestHttpServer &, CWebBrowser2 &) {
                        return QStringLiteral("http://127.0.0.1:%1/advert/advert_index1.html").arg(closedPort());
                    }},
        FailureCase{"NotFound", [](TestHttpServer &s, CWebBrowser2 &) { return s.url("/missing.html"); }},
        FailureCase{"Timeout",
                    [](TestHttpServer &s, CWebBrowser2 &pane) {
                        // Far below kWaitMs, so the pane's own timeout ends the load before the
                        // helper gives up.
                        pane.setTransferTimeout(300);
                        s.serveSilently("/silent.html");
                        return s.url("/silent.html");
                    }},
        FailureCase{"TooLarge",
                    [](TestHttpServer &s, CWebBrowser2 &pane) {
                        // The 8192-byte body is eight times this limit.
                        pane.setMaxReplyBytes(1024);
                        s.serve("/big.html", htmlResponse(QByteArray(8192, 'x')));
                        return s.url("/big.html");
                    }},
        FailureCase{"NotAnAddress", [](TestHttpServer &, CWebBrowser2 &) { return QStringLiteral("not an address"); }},
        FailureCase{"MarkupInAddressIsShownAsText",
                    [](TestHttpServer &, CWebBrowser2 &) { return QStringLiteral("<b>bold</b> & <i>x</i>"); }},
        FailureCase{"LocalFileScheme",
                    [](TestHttpServer &, CWebBrowser2 &) { return QStringLiteral("file:///etc/hostname"); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A page that trickles (a byte now and then, never a pause long enough for the transfer
// timeout) still ends, in the notice, when the navigation's deadline passes.
TEST_F(WebPane, TricklingPageEndsInTheNoticeAtTheDeadline)
{
    // TestHttpServer sends a whole response and closes, so a slow page needs a server of its own.
    QTcpServer trickler;
    ASSERT_TRUE(trickler.listen(QHostAddress::LocalHost, 0));
    // The sockets belong to trickler and are not deleted on disconnect, so these pointers stay
    // valid while drip, declared later and destroyed earlier, writes to them.
    QList<QTcpSocket *> clients;
    QObject::connect(&trickler, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = trickler.nextPendingConnection()) {
            // Sent without reading the request. At ten bytes a second the promised 100000 bytes
            // would take close to three hours.
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<p>");
            clients.append(socket);
        }
    });
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (QTcpSocket *socket : clients)
            socket->write("x");
    });
    drip.start(100);
    // A byte each 100 ms keeps arriving within this timeout, which leaves the 1500 ms deadline to
    // end the load, still well inside kWaitMs.
    pane.setTransferTimeout(1000);
    pane.setNavigationDeadline(1500);
    const QString address = QStringLiteral("http://127.0.0.1:%1/trickle.html").arg(trickler.serverPort());
    EXPECT_FALSE(navigateAndWait(pane, address));
    EXPECT_TRUE(pane.toPlainText().contains(QString::fromUtf8(str::kWebPageFailed)));
    // Proves that a connection was made, so the notice does not come from a refused one.
    EXPECT_FALSE(clients.isEmpty());
}

// ---- Hostile pages: what reaches the document is bounded ----

// The deepest nesting of frames (tables) and lists in a document.
int frameDepth(QTextFrame *frame)
{
    int deepest = 0;
    for (QTextFrame *child : frame->childFrames())
        deepest = qMax(deepest, frameDepth(child));
    return deepest + 1;
}

// Reads the depth from each list's indent, which grows with nesting; 0 means no lists.
int listDepth(const QTextDocument &doc)
{
    int deepest = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.textList())
            deepest = qMax(deepest, b.textList()->format().indent());
    return deepest;
}

class HostilePageTest : public WebPane, public ::testing::WithParamInterface<testing_support::HostilePage> {};

TEST_P(HostilePageTest, ReachesTheDocumentWithinTheBounds)
{
    server.serve("/hostile.html", htmlResponse(GetParam().html));
    // The load must succeed: such a page is cut down and shown, not refused with the notice.
    ASSERT_TRUE(navigateAndWait(pane, server.url("/hostile.html")));
    const HtmlLimits limits;
    QTextDocument *doc = pane.document();
    // Breaking long words adds one character per maxWordChars, so the text may exceed maxChars by
    // that share. With limits of 200 and 5 the bound would be 200 + 40 + 16 = 256.
    EXPECT_LE(doc->characterCount(), limits.maxChars + limits.maxChars / limits.maxWordChars + 16);
    EXPECT_LE(frameDepth(doc->rootFrame()), limits.maxTableDepth + 1);
    EXPECT_LE(listDepth(*doc), limits.maxDepth);
    // A block comes from an element or from splitting a long paragraph, so both sources are added,
    // with a little to spare.
    EXPECT_LE(doc->blockCount(), limits.maxElements + limits.maxChars / limits.maxBlockChars + 16);
    EXPECT_LE(LongestUnbrokenRun(doc->toPlainText()), limits.maxWordChars);
}

INSTANTIATE_TEST_SUITE_P(Pages, HostilePageTest, ::testing::ValuesIn(testing_support::hostilePages()),
                         [](const auto &info) { return std::string(info.param.name); });

// The notice shows only the start of an address, however long the address.
TEST_F(WebPane, NoticeShowsAtMostTheFirst256CharactersOfTheAddress)
{
    // A closed port makes the load fail at once, which brings up the notice with this long
    // address.
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()) + QString(4000, u'a');
    EXPECT_FALSE(navigateAndWait(pane, address));
    // Zero-width spaces that break up the long address would defeat the search, so they are taken
    // out first.
    const QString text = pane.toPlainText().remove(QChar(0x200B));
    EXPECT_TRUE(text.contains(address.left(CWebBrowser2::kNoticeAddressChars)));
    // One character more must not be found, which pins the cut to exactly this length.
    EXPECT_FALSE(text.contains(address.left(CWebBrowser2::kNoticeAddressChars + 1)));
}

// ---- The news page ----

CDesCipher defaultCipher()
{
    return CDesCipher(DefaultDesKey(), StandardDesSBoxes());
}

std::string encipherAddress(const std::string &address)
{
    // The closing zero byte is enciphered along with the address.
    std::string bytes = address;
    bytes.push_back('\0');
    return defaultCipher().Encipher(bytes);
}

TEST(NewsPage, NavigatesToTheDecipheredAddress)
{
    TestHttpServer server;
    server.serve("/advert/advert_index2.html", htmlResponse("<p>news of the day</p>"));
    const std::string address = server.url("/advert/advert_index2.html").toStdString();
    // The plain address leads to another port, so the served text can appear only if the
    // enciphered one was used.
    CDlg_Html_Xf page(defaultCipher(), "http://127.0.0.1:1/plain-is-not-used.html", encipherAddress(address));
    // The pane is found by its object name, which is its control id written as a number.
    auto *pane = page.findChild<CWebBrowser2 *>(QString::number(id::news::kBrowser));
    ASSERT_NE(pane, nullptr);
    QSignalSpy finished(pane, &CWebBrowser2::loadFinished);
    page.InitPage();
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("news of the day"));
}

TEST(NewsPage, DamagedStoredAddressGivesABlankPane)
{
    CDlg_Html_Xf page(defaultCipher(), DefaultNewsAddress(), "damaged text");
    QSignalSpy finished(page.browser(), &CWebBrowser2::loadFinished);
    page.InitPage();
    // Checked without running the event loop: the blank navigation finishes inside InitPage. The
    // default address passed in is not loaded in its place.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_TRUE(page.browser()->toPlainText().isEmpty());
}

TEST(NewsPage, BrowserFillsThePage)
{
    CDlg_Html_Xf page(defaultCipher(), DefaultNewsAddress(), std::string());
    page.resize(500, 400);
    page.show();
    // Layout may settle only when later events are handled, so the geometry is polled rather than
    // read once.
    EXPECT_TRUE(waitFor([&] { return page.browser()->geometry() == QRect(0, 0, 500, 400); }))
        << page.browser()->geometry().width() << "x" << page.browser()->geometry().height();
}

// ---- The product's own pages ----

class ProductPage : public ::testing::TestWithParam<const char *> {};

TEST_P(ProductPage, LoadsWithItsImage)
{
    // The macro must expand to a string literal, because it is joined to the next one at compile
    // time.
    const QString dir = QStringLiteral(NORVALE_WEB_DIR "/advert/");
    QFile html(dir + QLatin1String(GetParam()));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly)) << GetParam();
    QFile logo(dir + QLatin1String("norvale_logo.png"));
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));

    TestHttpServer server;
    // Page and logo are served under the same directory, so a relative image reference resolves to
    // the logo's path.
    const QByteArray path = QByteArray("/advert/") + GetParam();
    server.serve(path, htmlResponse(html.readAll()));
    server.serve("/advert/norvale_logo.png", httpResponse(200, "image/png", logo.readAll()));
    CWebBrowser2 pane;
    pane.resize(480, 380);
    pane.show();
    ASSERT_TRUE(navigateAndWait(pane, server.url(path)));
    EXPECT_TRUE(pane.toPlainText().contains(QStringLiteral("Norvale")));
    // The logo may be requested after loadFinished. Only the request is checked, not that the
    // image is drawn.
    EXPECT_TRUE(waitFor([&] { return server.requests().contains("/advert/norvale_logo.png"); }));
}

// No name generator is given, so the cases are numbered; the file names contain a dot, which test
// names do not allow.
INSTANTIATE_TEST_SUITE_P(Web, ProductPage, ::testing::Values("advert_index1.html", "advert_index2.html"));

}  // namespace
