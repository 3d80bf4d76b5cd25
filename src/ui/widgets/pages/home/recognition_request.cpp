#include "ui/widgets/pages/home/recognition_request.h"

#include "ui/widgets/pages/home/answer_body.h"
#include "ui/widgets/pages/home/tcp_no_delay.h"

#include <QDir>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#ifndef RECOGNITION_BASE_URL
#error "RECOGNITION_BASE_URL must name the recognition service (scheme and host)"
#endif

namespace formulaclip {

namespace {

const QString recognitionPath = QStringLiteral("/cameraexp/api/v1/getlatex");

// Qt reads the answer into a buffer of its own before we see it; keeping that
// buffer small is what makes the size bound a bound on memory too.
constexpr qint64 readBufferBytes = 256 * 1024;

// ---- Trust and proxy ----------------------------------------------------------

// OpenSSL-based tools trust what SSL_CERT_FILE and SSL_CERT_DIR name; Qt 6.4's OpenSSL
// backend reads a fixed list of folders instead. Reading them ourselves only adds
// what the user's own environment names; every check stays on.
QList<QSslCertificate> certificatesNamedByEnvironment()
{
    QList<QSslCertificate> found;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty())
        found += QSslCertificate::fromPath(file, QSsl::Pem);
    const QStringList folders =
        qEnvironmentVariable("SSL_CERT_DIR").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        found += QSslCertificate::fromPath(QDir(folder).filePath(QStringLiteral("*")), QSsl::Pem,
                                           QSslCertificate::PatternSyntax::Wildcard);
    }
    // OpenSSL's hashed folders hold each certificate twice (file and hash link).
    QList<QSslCertificate> unique;
    QSet<QSslCertificate> seen;
    for (const QSslCertificate &certificate : std::as_const(found)) {
        if (!seen.contains(certificate)) {
            seen.insert(certificate);
            unique.append(certificate);
        }
    }
    return unique;
}

// Reading the system store took 100-250 ms here (288 certificates on Debian 12), so it
// is read once per process (thread-safe: a function-local static).
const QList<QSslCertificate> &systemStore()
{
    static const QList<QSslCertificate> store = QSslConfiguration::systemCaCertificates();
    return store;
}

QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraCaCertificates)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificates.isEmpty()) {
        // A configuration given CA certificates of its own may no longer load the system
        // store on demand: name the system store too, so an addition never takes trust
        // away.
        configuration.setCaCertificates(systemStore() + configuration.caCertificates()
                                        + extraCaCertificates);
    }
    return configuration;
}

// The system proxy settings, for this client only (the application-wide switch would
// change every other socket of the process as well).
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        // Qt's own global factory never proxies loopback, but a factory set on a manager
        // replaces that rule: without it an http_proxy variable would swallow traffic to
        // a service on this very machine, which no proxy can reach.
        const QString host = query.peerHostName();
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || QHostAddress(host).isLoopback())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        // A connection opened ahead asks under the scheme "preconnect-https", which
        // the system's rules do not know (an https_proxy variable would be passed
        // over): it goes the way its request will.
        const QString scheme = query.url().scheme();
        if (scheme.startsWith(QLatin1String("preconnect-"))) {
            QNetworkProxyQuery asRequest(query);
            QUrl url = query.url();
            url.setScheme(scheme.mid(int(qstrlen("preconnect-"))));
            asRequest.setUrl(url);
            asRequest.setProtocolTag(url.scheme());
            return systemProxyForQuery(asRequest);
        }
        return systemProxyForQuery(query);
    }
};

// ---- Wording ------------------------------------------------------------------

QString describeDuration(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 != 0)
        return QStringLiteral("%1 ms").arg(duration.count());
    const qint64 seconds = duration.count() / 1000;
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString describeSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * kib;
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    if (bytes >= kib && bytes % kib == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The address requested and, after redirects, the one that was reached last.
QString describeAddress(const QUrl &requested, const QUrl &reached)
{
    QString text = requested.toDisplayString();
    if (reached.isValid() && reached != requested)
        text += QStringLiteral(", redirected to ") + reached.toDisplayString();
    return text;
}

// Qt turns some HTTP statuses into reply errors; those are answers, not failures of
// the transport, and are reported by their status instead.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

QString describeTransportFailure(const QNetworkReply &reply, const QList<QSslError> &sslErrors)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to the recognition service: the connection was "
                              "refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Could not find the recognition service: the host name \"%1\" "
                              "does not resolve")
            .arg(reply.url().host());
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The connection to the recognition service was lost before its "
                              "answer was complete: %1")
            .arg(reply.errorString());
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The connection to the recognition service timed out");
    case QNetworkReply::SslHandshakeFailedError: {
        if (sslErrors.isEmpty()) {
            return QStringLiteral("The secure connection to the recognition service failed: %1")
                .arg(reply.errorString());
        }
        QStringList reasons;
        for (const QSslError &error : sslErrors)
            reasons.append(error.errorString());
        reasons.removeDuplicates();
        return QStringLiteral("The recognition service's TLS certificate was rejected: %1")
            .arg(reasons.join(QStringLiteral("; ")));
    }
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Could not connect to the recognition service: no network is "
                              "available");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("Could not reach the recognition service through the proxy: %1")
            .arg(reply.errorString());
    default:
        return QStringLiteral("The exchange with the recognition service failed: %1")
            .arg(reply.errorString());
    }
}

// ---- The exchange -------------------------------------------------------------

struct Answer {
    QByteArray body;
    std::optional<QByteArray> contentType;
};

// What one request of an exchange gave: the answer, or where it was redirected.
struct Hop {
    std::optional<Answer> answer;
    QUrl redirectTo; // resolved against the request's address
    int status = 0;
};

// The POST's body as Qt's HTTP client reads it. Qt 6.4 sends a request again when its
// connection closes before the answer's head is in, up to three times (a resetting
// service got one clip four times), rewinding the body before each; only a body that
// refuses the rewind stops it, and the reply then ends with ContentReSendError. A
// connection that closed after the request was written may have carried it to the
// service, so the one rewind allowed before an answer is for the keep-alive race: a
// connection kept open ahead of the request, which the server may have ended just as
// the request left. Once the head is in, a rewind sends nothing (Qt rewinds on every
// 307 and 308, which exchange() follows itself).
class RequestBody final : public QIODevice {
public:
    RequestBody(const QByteArray &bytes, bool onKeptConnection)
        : m_bytes(bytes), m_mayResend(onKeptConnection)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }

    // Qt's one way back to the start of the body.
    bool reset() override
    {
        if (!m_answerBegan && !std::exchange(m_mayResend, false)) {
            m_refusedResend = true;
            return false;
        }
        return QIODevice::reset();
    }

    // The request no longer rides on the connection kept for it: it has one of its own.
    void leftKeptConnection() { m_mayResend = false; }
    void answerBegan() { m_answerBegan = true; }
    bool refusedResend() const { return m_refusedResend; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_bytes.size() - pos());
        std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    bool m_mayResend;
    bool m_answerBegan = false;
    bool m_refusedResend = false;
};

NetworkException networkFailure(const QString &what, const QString &address)
{
    return NetworkException((what + QStringLiteral(" (") + address + QLatin1Char(')')).toStdString());
}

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
    // for as long as the service delays its acknowledgements (see tcp_no_delay.h).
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

// The POST, redirects followed (at most maxRedirects in a row, never from HTTPS to
// anything less), the whole answer, on the exchange's own client. Throws
// NetworkException for every way the exchange can fail, status included.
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

// Lives on an exchange's thread; the client is its child.
class ExchangeContext : public QObject {
    Q_OBJECT
public:
    // A connection opened ahead is still being set up.
    bool connecting = false;
    // A connection opened ahead is up, for the request to take.
    bool openedAhead = false;

signals:
    void connectionSettled();
};

// Ends the exchange's thread, and with it its client and the client's connections
// (deferred deletions are carried out as a thread finishes).
void endExchangeThread(QObject *context)
{
    context->deleteLater();
    QThread::currentThread()->quit();
}

// Runs one exchange to its end on the client of `context` and hands the outcome,
// answer or failure, to `promise`; then ends the thread it runs on.
QCoro::Task<> driveExchange(std::shared_ptr<QPromise<Answer>> promise, QPointer<QObject> context,
                            RecognitionEndpoint endpoint, QByteArray body)
{
    try {
        auto *exchangeContext = static_cast<ExchangeContext *>(context.data());
        // Sent now, the request would open a connection of its own beside the one on
        // its way; once that one is up (or has failed), the request takes it. The
        // wait has the same bound as any silence of the exchange.
        if (exchangeContext->connecting)
            co_await qCoro(exchangeContext, &ExchangeContext::connectionSettled, endpoint.stallTimeout);
        auto *manager = context->findChild<QNetworkAccessManager *>();
        promise->addResult(co_await exchange(*manager, std::move(endpoint), std::move(body),
                                             exchangeContext->openedAhead));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
    if (context)
        endExchangeThread(context);
}

// The exchange on the thread and client of `context`, which it ends.
QCoro::Task<Answer> exchangeOnThread(QObject *context, RecognitionEndpoint endpoint, QByteArray body)
{
    auto promise = std::make_shared<QPromise<Answer>>();
    const QFuture<Answer> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(context, [promise, context, endpoint = std::move(endpoint),
                                        body = std::move(body)]() mutable {
        driveExchange(promise, context, std::move(endpoint), std::move(body));
    });
    co_return co_await future;
}

} // namespace

// One exchange's thread and client (see recognition_request.h). Qt's HTTP client
// feeds the request body and delivers the answer through the thread its manager lives
// in; on the user-interface thread each piece waited for the frame being drawn (the
// new clip, the progress indicator), which held a whole-screen clip's upload back by
// about 60 ms here. One client per exchange: nothing is kept for a next one.
RecognitionConnection::RecognitionConnection(const RecognitionEndpoint &endpoint, bool connectAhead)
{
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("Recognition exchange"));
    auto *context = new ExchangeContext;
    m_context = context;
    context->moveToThread(thread);
    QObject::connect(thread, &QThread::started, context,
                     [context, url = endpoint.url, extra = endpoint.extraCaCertificates, connectAhead] {
                         auto *manager = new QNetworkAccessManager(context);
                         manager->setProxyFactory(new SystemProxyFactory);
                         if (!connectAhead)
                             return;
                         // Qt answers the opening with a reply of its own, finished once the
                         // connection is up or has failed.
                         context->connecting = true;
                         QObject::connect(manager, &QNetworkAccessManager::finished, context,
                                          [context](QNetworkReply *reply) {
                                              if (!context->connecting
                                                  || !reply->url().scheme().startsWith(QLatin1String("preconnect")))
                                                  return;
                                              context->connecting = false;
                                              context->openedAhead = reply->error() == QNetworkReply::NoError;
                                              emit context->connectionSettled();
                                          });
                         if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
                             QSslConfiguration configuration = tlsConfiguration(extra);
                             // The protocols Qt offers for a request of its own, so that the
                             // request finds this connection as it would have made it.
                             configuration.setAllowedNextProtocols(
                                 {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
                             manager->connectToHostEncrypted(url.host(), quint16(url.port(443)), configuration);
                         } else {
                             manager->connectToHost(url.host(), quint16(url.port(80)));
                         }
                     });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

RecognitionConnection::~RecognitionConnection()
{
    if (m_context)
        QMetaObject::invokeMethod(m_context, [context = m_context] { endExchangeThread(context); });
}

std::unique_ptr<RecognitionConnection> RecognitionConnection::open(const RecognitionEndpoint &endpoint)
{
    return std::unique_ptr<RecognitionConnection>(new RecognitionConnection(endpoint, true));
}

RecognitionEndpoint RecognitionEndpoint::fromBuild()
{
    QString base = QStringLiteral(RECOGNITION_BASE_URL);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    RecognitionEndpoint endpoint;
    endpoint.url = QUrl(base + recognitionPath);
    endpoint.extraCaCertificates = certificatesNamedByEnvironment();
    return endpoint;
}

RecognitionEndpoint RecognitionEndpoint::load()
{
    RecognitionEndpoint endpoint = fromBuild();
    if (!endpoint.extraCaCertificates.isEmpty())
        systemStore();
    return endpoint;
}

QCoro::Task<RecognitionOutcome> postRecognitionRequest(RequestImage image, RecognitionEndpoint endpoint,
                                                       std::unique_ptr<RecognitionConnection> connection)
{
    const QString address = endpoint.url.toDisplayString();
    RecognitionOutcome outcome;
    try {
        if (!connection)
            connection.reset(new RecognitionConnection(endpoint, false));
        const Answer answer = co_await exchangeOnThread(connection->takeContext(), std::move(endpoint),
                                                        QByteArray::fromStdString(image.toJson()));
        outcome.response = ResponseLatex::fromJson(decodeAnswerBody(answer.body, answer.contentType));
    } catch (const NetworkException &failure) {
        outcome.failureText = QString::fromStdString(failure.what());
    } catch (const Exception &failure) {
        // Decoding and JSON reading fail with the reader's own message.
        outcome.failureText = QStringLiteral("The recognition service's answer could not be "
                                             "read: %1 (%2)")
                                  .arg(QString::fromStdString(failure.what()), address);
    }
    co_return outcome;
}

} // namespace formulaclip

#include "recognition_request.moc"
