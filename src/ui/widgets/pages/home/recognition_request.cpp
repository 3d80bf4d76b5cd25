#include "recognition_request.h"

#include "answer_body.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QTimer>

#include <QCoroSignal>

#include <array>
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

QString describeTransportFailure(const QNetworkReply &reply, const QList<QSslError> &sslErrors,
                                 int maxRedirects)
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
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The recognition service redirected the request more than %1 "
                              "times in a row")
            .arg(maxRedirects);
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The recognition service redirected the request to an address "
                              "that is not secure");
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

// A client of our own, the POST, the whole answer, the client closed. Throws
// NetworkException for every way the exchange can fail, status included.
QCoro::Task<Answer> exchange(RecognitionEndpoint endpoint, QByteArray body)
{
    enum class Cut { None, Stalled, TooLarge };
    Cut cut = Cut::None;
    // Pieces as they came, joined once at the end: a growing array would hold up to
    // twice the bound while it reallocates.
    QByteArrayList received;
    qint64 receivedBytes = 0;
    QList<QSslError> sslErrors;
    QTimer stallTimer;
    // One client per call, declared last so it goes first: when this coroutine ends,
    // however it ends, the manager's destruction closes its connections (nothing is
    // kept for a next call) before anything its reply reports into is gone.
    QNetworkAccessManager manager;
    manager.setProxyFactory(new SystemProxyFactory);

    QNetworkRequest request(endpoint.url);
    request.setRawHeader(QByteArrayLiteral("Content-Type"),
                         QByteArrayLiteral("application/json; charset=UTF-8"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(endpoint.maxRedirects);
    // Qt asks for compressed answers and inflates them by itself; the bound below counts
    // inflated bytes. Qt's own guard against decompression bombs (inflating more than
    // 40-fold) starts at 10 MiB, which would refuse answers within our bound: it starts at
    // the bound instead, and still stops a bomb while it inflates, before the inflated
    // data can fill the memory or the inflating hold the thread.
    request.setDecompressedSafetyCheckThreshold(endpoint.maxBodyBytes);
    request.setSslConfiguration(tlsConfiguration(endpoint.extraCaCertificates));

    // A QByteArray body goes out in one piece with its Content-Length; Qt only
    // chunks bodies of unknown size.
    QNetworkReply *reply = manager.post(request, body);
    reply->setReadBufferSize(readBufferBytes);

    stallTimer.setSingleShot(true);
    stallTimer.setInterval(endpoint.stallTimeout);
    // Any sign of life from the exchange, in either direction, restarts the clock.
    const auto restart = qOverload<>(&QTimer::start);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::encrypted, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::requestSent, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &stallTimer, restart);
    QObject::connect(reply, &QNetworkReply::redirected, &stallTimer, restart);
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

    const QString address = describeAddress(endpoint.url, reply->url());
    auto failure = [&](const QString &what) {
        return NetworkException((what + QStringLiteral(" (") + address + QLatin1Char(')'))
                                    .toStdString());
    };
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
    // A redirect without a usable Location is the service's last word, though Qt 6.4
    // reports it as ProtocolUnknownError after trying to follow it. (After a redirect
    // that was followed, the status still reads 3xx until the next hop answers, so the
    // status alone does not tell an answer from a failure on the way to the next hop.)
    const bool unfollowableRedirect = status >= 300 && status < 400
                                      && reply->error() == QNetworkReply::ProtocolUnknownError;
    const bool answered = statusAttribute.isValid() && status != 200
                          && (isStatusError(reply->error()) || unfollowableRedirect);
    // Qt 6.4 reports a compressed answer it could not inflate as "Decompression failed: "
    // without a reason, whether the data was damaged or its guard stopped a bomb.
    if (status == 200 && reply->error() == QNetworkReply::UnknownContentError
        && reply->hasRawHeader("Content-Encoding")) {
        throw failure(QStringLiteral("The recognition service's answer could not be "
                                     "decompressed: it is damaged, or larger than %1 once "
                                     "decompressed")
                          .arg(describeSize(endpoint.maxBodyBytes)));
    }
    if (reply->error() != QNetworkReply::NoError && !answered)
        throw failure(describeTransportFailure(*reply, sslErrors, endpoint.maxRedirects));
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
    co_return answer;
}

} // namespace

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

QCoro::Task<RecognitionOutcome> postRecognitionRequest(RequestImage image,
                                                       RecognitionEndpoint endpoint)
{
    const QString address = endpoint.url.toDisplayString();
    RecognitionOutcome outcome;
    try {
        const Answer answer =
            co_await exchange(std::move(endpoint), QByteArray::fromStdString(image.toJson()));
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
