#include "recognition/recognition_exchange.h"

#include "platform/socket_options.h"
#include "recognition/failure_text.h"
#include "recognition/request_body.h"
#include "recognition/trust_store.h"

#include <QByteArrayList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#include <QCoroSignal>

#include <memory>
#include <utility>

namespace formulaclip {

namespace {

// Qt reads the answer into a buffer of its own before we see it; keeping that
// buffer small is what makes the size bound a bound on memory too.
constexpr qint64 readBufferBytes = 256 * 1024;

// What one request of an exchange gave: the answer, or where it was redirected.
struct Hop {
    std::optional<Answer> answer;
    QUrl redirectTo; // resolved against the request's address
    int status = 0;
};

// One request of the exchange, sent by `manager` to `url` (a POST of `body`, or
// a GET when `post` is false), and its whole answer. A redirect with a target
// is handed back to follow; every other way the request can fail, status
// included, throws NetworkException naming `requested`, the address the
// exchange began with. `onKeptConnection`: the request goes out on a connection
// opened ahead of it, and may be sent once more if that one turns out closed.
QCoro::Task<Hop> requestOnce(QNetworkAccessManager &manager, const RecognitionEndpoint &endpoint,
                             QUrl url, bool post, const QByteArray &body, bool onKeptConnection)
{
    enum class Cut { None, Stalled, TooLarge };
    Cut cut = Cut::None;
    // Pieces as they came, joined once at the end: a growing array would hold up to
    // twice the bound while it reallocates.
    QByteArrayList received;
    qint64 receivedBytes = 0;
    QList<QSslError> sslErrors;
    QTimer stallTimer;

    QNetworkRequest request(url);
    if (post) {
        request.setRawHeader(QByteArrayLiteral("Content-Type"),
                             QByteArrayLiteral("application/json; charset=UTF-8"));
    }
    // Redirects are followed by exchange() below, one request at a time: Qt's own
    // following loses the request body at the second hop when its manager does
    // not live on the main thread.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Qt asks for compressed answers and inflates them by itself; the bound below counts
    // inflated bytes. Qt's own guard against decompression bombs (inflating more than
    // 40-fold) starts at 10 MiB, which would refuse answers within our bound: it starts at
    // the bound instead, and still stops a bomb while it inflates, before the inflated
    // data can fill the memory or the inflating hold the thread.
    request.setDecompressedSafetyCheckThreshold(endpoint.maxBodyBytes);
    request.setSslConfiguration(tlsConfiguration(endpoint.extraCaCertificates));

    const quint16 port = quint16(url.port(url.scheme() == u"https" ? 443 : 80));
    bool sendsWithoutDelay = false;
    const auto sendWithoutDelay = [&sendsWithoutDelay, port] {
        if (!std::exchange(sendsWithoutDelay, true))
            sendWithoutDelayTo(port);
    };

    // Announced, the length lets the body go out as it is; Qt only chunks bodies
    // of unknown size. The body outlives the reply that reads it.
    std::unique_ptr<RequestBody> upload;
    if (post) {
        upload = std::make_unique<RequestBody>(body, onKeptConnection);
        request.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
    }
    // Declared after everything its signals report into, so it goes first.
    const std::unique_ptr<QNetworkReply> owned(post ? manager.post(request, upload.get())
                                                    : manager.get(request));
    QNetworkReply *reply = owned.get();
    reply->setReadBufferSize(readBufferBytes);
    if (upload) {
        // Qt's HTTP thread reports these in order with its rewinds (a blocking call
        // into this thread), so each is known here before the rewind that follows it.
        RequestBody *sent = upload.get();
        const auto ownConnection = [sent] { sent->leftKeptConnection(); };
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, ownConnection);
        QObject::connect(reply, &QNetworkReply::encrypted, reply, ownConnection);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [sent] { sent->answerBegan(); });
    }

    // Qt leaves Nagle's algorithm on, which can hold the end of the upload back
    // for as long as the service delays its acknowledgements (platform/socket_options.h).
    // Once connected, from the handshake's end (or the first piece of the body
    // over plain HTTP), the connection sends at once.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, sendWithoutDelay);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, sendWithoutDelay);

    stallTimer.setSingleShot(true);
    stallTimer.setInterval(endpoint.stallTimeout);
    // Any sign of life from the exchange, in either direction, restarts the clock.
    const auto restart = qOverload<>(&QTimer::start);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::encrypted, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::requestSent, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &stallTimer, restart);
    QObject::connect(&stallTimer, &QTimer::timeout, reply, [&] {
        cut = Cut::Stalled;
        reply->abort();
    });

    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [&](const QList<QSslError> &errors) { sslErrors += errors; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        // A redirect's own length says nothing about the answer that follows it.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (cut == Cut::None && length.isValid() && length.toLongLong() > endpoint.maxBodyBytes) {
            cut = Cut::TooLarge;
            reply->abort();
        }
    });
    auto take = [&] {
        if (cut != Cut::None)
            return;
        const qint64 available = reply->bytesAvailable();
        if (receivedBytes + available > endpoint.maxBodyBytes) {
            cut = Cut::TooLarge;
            reply->abort();
            return;
        }
        if (available > 0) {
            received.append(reply->read(available));
            receivedBytes += available;
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);

    stallTimer.start();
    // The queued resumption (QCoro's signal awaiter) brings us back from the event
    // loop, not from inside the reply's own signal, so the reply can go right after.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    stallTimer.stop();
    take();

    const QString address = describeAddress(endpoint.url, url);
    auto failure = [&](const QString &what) { return networkFailure(what, address); };
    switch (cut) {
    case Cut::Stalled:
        throw failure(QStringLiteral("The recognition service did not answer in time: nothing "
                                     "arrived for %1")
                          .arg(describeDuration(endpoint.stallTimeout)));
    case Cut::TooLarge:
        throw failure(QStringLiteral("The recognition service's answer is larger than %1, so it "
                                     "was not read")
                          .arg(describeSize(endpoint.maxBodyBytes)));
    case Cut::None:
        break;
    }

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    // The statuses HTTP redirects with; one without a target is the service's last word.
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307
                          || status == 308;
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (redirect && reply->error() == QNetworkReply::NoError && target.isValid()
        && !target.isEmpty()) {
        Hop hop;
        hop.redirectTo = url.resolved(target);
        hop.status = status;
        co_return hop;
    }
    const bool answered = statusAttribute.isValid() && status != 200
                          && (isStatusError(reply->error()) || status / 100 == 3);
    // Qt 6.4 reports a compressed answer it could not inflate as "Decompression failed: "
    // without a reason, whether the data was damaged or its guard stopped a bomb.
    if (status == 200 && reply->error() == QNetworkReply::UnknownContentError
        && reply->hasRawHeader("Content-Encoding")) {
        throw failure(QStringLiteral("The recognition service's answer could not be "
                                     "decompressed: it is damaged, or larger than %1 once "
                                     "decompressed")
                          .arg(describeSize(endpoint.maxBodyBytes)));
    }
    if (reply->error() == QNetworkReply::ContentReSendError && upload && upload->refusedResend()) {
        throw failure(QStringLiteral("The connection to the recognition service was lost before "
                                     "its answer was complete: it closed before any answer came"));
    }
    if (reply->error() != QNetworkReply::NoError && !answered)
        throw failure(describeTransportFailure(*reply, sslErrors));
    if (status != 200) {
        const QString reason = QString::fromLatin1(
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        throw failure(QStringLiteral("The recognition service answered %1%2")
                          .arg(status)
                          .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason));
    }

    Answer answer;
    answer.body = received.join();
    if (reply->hasRawHeader("Content-Type"))
        answer.contentType = reply->rawHeader("Content-Type");
    Hop hop;
    hop.answer = std::move(answer);
    hop.status = status;
    co_return hop;
}

} // namespace

QCoro::Task<Answer> exchange(QNetworkAccessManager &manager, RecognitionEndpoint endpoint, QByteArray body,
                             bool openedAhead)
{
    QUrl url = endpoint.url;
    bool post = true;
    for (int followed = 0;; ++followed) {
        Hop hop = co_await requestOnce(manager, endpoint, url, post, body, openedAhead && followed == 0);
        if (hop.answer)
            co_return std::move(*hop.answer);
        const QString address = describeAddress(endpoint.url, url);
        if (followed == endpoint.maxRedirects) {
            throw networkFailure(QStringLiteral("The recognition service redirected the request "
                                                "more than %1 times in a row")
                                     .arg(endpoint.maxRedirects),
                                 address);
        }
        const QString scheme = hop.redirectTo.scheme().toLower();
        const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        if (scheme != QLatin1String("https") && (secure || scheme != QLatin1String("http"))) {
            throw networkFailure(QStringLiteral("The recognition service redirected the request "
                                                "to an address that is not secure"),
                                 address);
        }
        // As browsers do: 307 and 308 repeat the POST, the others continue with a GET.
        if (hop.status != 307 && hop.status != 308)
            post = false;
        url = hop.redirectTo;
    }
}

} // namespace formulaclip
