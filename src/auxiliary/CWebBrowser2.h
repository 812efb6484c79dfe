// The web pane: a light HTML view of one page of the product's web server. It fetches the page
// with an HTTP GET, shows its text, links and the images of the same server, and runs no
// script. Web pages are untrusted: every reply is bounded in size and time, nothing is read
// from local files, and links are never followed by the pane itself.
// User-interface thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <string>

class CDesCipher;
class QNetworkAccessManager;
class QNetworkReply;

class CWebBrowser2 : public QTextBrowser {
    Q_OBJECT

public:
    static constexpr int kDefaultTimeoutMs = 10000;
    // A navigation as a whole, however slowly its bytes trickle in; then the notice.
    static constexpr int kDefaultDeadlineMs = 10000;
    // The notice shows this much of an address at most.
    static constexpr int kNoticeAddressChars = 256;
    static constexpr qint64 kDefaultMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr int kMaxImagesPerPage = 64;

    explicit CWebBrowser2(QWidget *parent = nullptr);
    ~CWebBrowser2() override;

    // Shows the page at address (http or https), replacing whatever was shown or still loading.
    // An empty address shows a blank pane at once; a page that cannot be loaded shows a short
    // notice with the address. Emits loadFinished when the pane shows its result.
    void Navigate(const QString &address);

    // For tests and special set-ups; the defaults suit the product's server.
    void setTransferTimeout(int milliseconds);
    void setNavigationDeadline(int milliseconds);
    void setMaxReplyBytes(qint64 bytes);

signals:
    void loadFinished(bool ok);

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QNetworkReply *get(const QUrl &url);
    void cancelLoads();
    void onPageFinished(QNetworkReply *reply);
    void onImageFinished(QNetworkReply *reply);
    void showNotice(const QString &address);
    void onDeadline();
    bool replySucceeded(QNetworkReply *reply) const;

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_pageReply;
    QList<QPointer<QNetworkReply>> m_imageReplies;
    QUrl m_pageUrl;  // the page shown; empty while nothing or a notice is shown
    QString m_address;
    QHash<QUrl, QImage> m_images;
    QSet<QUrl> m_requestedImages;
    qint64 m_imagePixels = 0;
    int m_timeoutMs = kDefaultTimeoutMs;
    int m_deadlineMs = kDefaultDeadlineMs;
    QTimer *m_deadline;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
};

// The start-up navigation of a web pane (the advert pane and the news page alike): decipher the
// stored address and navigate to what SelectPaneAddress picks.
void SelectAndNavigate(CWebBrowser2 &pane, const CDesCipher &cipher, const std::string &plain,
                       const std::string &enciphered);
