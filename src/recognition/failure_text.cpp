/*
 * Turns a failed exchange's reply error, address, limits and durations into English sentences. The
 * functions keep no state and only build strings, so they can be called in any order. A reply
 * error can be sorted with isStatusError first, since describeTransportFailure has no wording of
 * its own for the status errors and would give them its general one. networkFailure then joins
 * such a sentence and an address, such as describeAddress builds, into the exception.
 */
#include "recognition/failure_text.h"

#include <QStringList>

namespace formulaclip {

NetworkException networkFailure(const QString &what, const QString &address)
{
    // Joined with + rather than arg(), so percent escapes in an address, such as %20, are never
    // taken for placeholders. The exception holds the text as UTF-8.
    return NetworkException((what + QStringLiteral(" (") + address + QLatin1Char(')')).toStdString());
}

QString describeDuration(std::chrono::milliseconds duration)
{
    // Only whole seconds are shortened, so nothing is rounded: 1500 stays "1500 ms", while 60000
    // becomes "60 seconds" and 0 "0 seconds".
    if (duration.count() % 1000 != 0)
        return QStringLiteral("%1 ms").arg(duration.count());
    const qint64 seconds = duration.count() / 1000;
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString describeSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * kib;
    // Exact multiples only, largest unit first: 1572864 is no whole number of MiB and falls
    // through to "1536 KiB". The lower bound keeps 0, a multiple of everything, at "0 bytes".
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    if (bytes >= kib && bytes % kib == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString describeAddress(const QUrl &requested, const QUrl &reached)
{
    // toDisplayString leaves out a password held in the URL, so none gets into the message.
    QString text = requested.toDisplayString();
    if (reached.isValid() && reached != requested)
        text += QStringLiteral(", redirected to ") + reached.toDisplayString();
    return text;
}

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
    // A proxy's demand for a login arrives as status 407, so it counts as an answer here, unlike
    // the proxy errors in describeTransportFailure.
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
        // A handshake can fail without any certificate error, for instance when the two sides
        // share no protocol version; the reply's own text is then the only reason to give.
        if (sslErrors.isEmpty()) {
            return QStringLiteral("The secure connection to the recognition service failed: %1")
                .arg(reply.errorString());
        }
        QStringList reasons;
        for (const QSslError &error : sslErrors)
            reasons.append(error.errorString());
        // Several certificates of one chain can fail for the same reason; each reason is named
        // once, in the order first met.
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

} // namespace formulaclip
