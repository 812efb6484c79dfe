#include "auxiliary/CWebBrowser2.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextDocument>

#include "auxiliary/CDesCipher.h"
#include "auxiliary/HtmlBounds.h"
#include "res/Strings.h"

namespace {

constexpr int kMaxRedirects = 5;
// Decoded pixels of all images of one page together; a small compressed file can describe a
// huge picture.
constexpr qint64 kMaxImagePixelsPerPage = 16 * 1024 * 1024;

bool isWebScheme(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return isWebScheme(a) && a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

// What an image shows while it loads or when it is refused. It must not be a null image:
// for a null image the text engine falls back to reading the image's name as a local file.
QImage placeholderImage()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QByteArray charsetOf(const QByteArray &contentType)
{
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        if (part.toLower().startsWith("charset="))
            return part.mid(8).trimmed().replace('"', QByteArray());
    }
    return {};
}

// The server's charset when it names one we know, else the page's own (byte-order mark or
// meta tag), else UTF-8. Undecodable bytes become replacement characters.
QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(body);
}

}  // namespace

CWebBrowser2::CWebBrowser2(QWidget *parent)
    : QTextBrowser(parent),
      m_network(new QNetworkAccessManager(this)),
      m_deadline(new QTimer(this))
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &CWebBrowser2::onDeadline);
}

CWebBrowser2::~CWebBrowser2()
{
    cancelLoads();
}

void CWebBrowser2::setTransferTimeout(int milliseconds)
{
    m_timeoutMs = milliseconds;
}

void CWebBrowser2::setNavigationDeadline(int milliseconds)
{
    m_deadlineMs = milliseconds;
}

void CWebBrowser2::onDeadline()
{
    // The page still loading ends in the notice (its reply finishes as aborted); images still
    // loading are given up, the page keeps their placeholders.
    const QList<QPointer<QNetworkReply>> images = m_imageReplies;
    for (const QPointer<QNetworkReply> &reply : images)
        if (reply)
            reply->abort();
    if (m_pageReply)
        m_pageReply->abort();
}

void CWebBrowser2::setMaxReplyBytes(qint64 bytes)
{
    m_maxReplyBytes = bytes;
}

void CWebBrowser2::Navigate(const QString &address)
{
    cancelLoads();
    m_address = address;
    m_pageUrl.clear();
    // Drops the text and the images kept for the previous page alike.
    document()->clear();
    document()->setBaseUrl(QUrl());
    if (address.isEmpty()) {
        emit loadFinished(true);
        return;
    }
    const QUrl url(address);
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty()) {
        showNotice(address);
        emit loadFinished(false);
        return;
    }
    QNetworkReply *reply = get(url);
    m_pageReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onPageFinished(reply); });
    m_deadline->start(m_deadlineMs);
}

QNetworkReply *CWebBrowser2::get(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply *reply = m_network->get(request);
    // Abort as soon as a reply announces or delivers more than we keep.
    const qint64 limit = m_maxReplyBytes;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit)
            reply->abort();
    });
    return reply;
}

void CWebBrowser2::cancelLoads()
{
    m_deadline->stop();
    QList<QPointer<QNetworkReply>> replies = m_imageReplies;
    replies.append(m_pageReply);
    m_imageReplies.clear();
    m_pageReply = nullptr;
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (!reply)
            continue;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_images.clear();
    m_requestedImages.clear();
    m_imagePixels = 0;
}

bool CWebBrowser2::replySucceeded(QNetworkReply *reply) const
{
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > m_maxReplyBytes)
        return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
}

void CWebBrowser2::onPageFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_pageReply)
        return;
    m_pageReply = nullptr;
    if (!replySucceeded(reply)) {
        showNotice(m_address);
        emit loadFinished(false);
        return;
    }
    // Only the start of a large page is decoded: more than the document takes is never needed.
    const HtmlLimits limits;
    const QByteArray body = reply->read(qMin<qint64>(m_maxReplyBytes, qint64(limits.maxChars) * 4));
    const QByteArray contentType = reply->rawHeader("Content-Type");
    // Images are named relative to the page's final address; with the base set, the names
    // reaching loadResource are absolute and are the keys the document looks them up by.
    m_pageUrl = reply->url();
    document()->setBaseUrl(m_pageUrl);
    // Bounded before the document sees it: its layout runs on this thread.
    const QString text = decodeBody(body, contentType);
    if (contentType.trimmed().toLower().startsWith("text/plain"))
        setPlainText(BoundPlainText(text, limits));
    else
        setHtml(BoundHtml(text, limits));
    emit loadFinished(true);
}

void CWebBrowser2::showNotice(const QString &address)
{
    m_pageUrl.clear();
    document()->setBaseUrl(QUrl());
    // The address is the pane's own setting, but it is shown only in part and with break chances,
    // like any text that reaches the document.
    const QString shown = BoundPlainText(QStringView(address).left(kNoticeAddressChars));
    setHtml(QStringLiteral("<p>%1</p><p>%2</p>").arg(QString::fromUtf8(str::kWebPageFailed), shown.toHtmlEscaped()));
}

QVariant CWebBrowser2::loadResource(int type, const QUrl &name)
{
    // Never QTextBrowser's own loader, and never an empty answer: both end in reading local
    // files named by the page. Style sheets and the rest stay empty; images come from the
    // page's own server only.
    if (type == QTextDocument::StyleSheetResource)
        return QString();
    if (type != QTextDocument::ImageResource)
        return QByteArray();
    if (const auto it = m_images.constFind(name); it != m_images.cend())
        return *it;
    const QUrl url = m_pageUrl.resolved(name);
    if (!m_pageUrl.isEmpty() && sameServer(url, m_pageUrl) && !m_requestedImages.contains(url) &&
        m_requestedImages.size() < kMaxImagesPerPage) {
        m_requestedImages.insert(url);
        QNetworkReply *reply = get(url);
        reply->setProperty("norvaleImageName", name);
        m_imageReplies.append(reply);
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onImageFinished(reply); });
    }
    return placeholderImage();
}

void CWebBrowser2::onImageFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    m_imageReplies.removeAll(reply);
    if (!replySucceeded(reply))
        return;
    QBuffer data;
    data.setData(reply->read(m_maxReplyBytes));
    data.open(QIODevice::ReadOnly);
    QImageReader reader(&data);
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (!size.isValid() || pixels > kMaxImagePixelsPerPage - m_imagePixels)
        return;
    const QImage image = reader.read();
    if (image.isNull())
        return;
    m_imagePixels += pixels;
    const QUrl name = reply->property("norvaleImageName").toUrl();
    m_images.insert(name, image);
    document()->addResource(QTextDocument::ImageResource, name, image);
    // Lay the page out again so the image takes its real size.
    document()->markContentsDirty(0, document()->characterCount());
}

void SelectAndNavigate(CWebBrowser2 &pane, const CDesCipher &cipher, const std::string &plain,
                       const std::string &enciphered)
{
    pane.Navigate(QString::fromStdString(SelectPaneAddress(cipher, plain, enciphered)));
}
