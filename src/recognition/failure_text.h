#pragma once
// The texts an exchange that failed ends with: what happened, for a person, and
// the address it happened at.

#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>

#include "domain/entities/failures.h"

namespace formulaclip {

// The exchange failed before a usable answer was in: no connection, an unknown host,
// a refused certificate, a lost connection, a time-out, an answer too large, too many
// redirects, or a status other than 200. Its text says what happened, for a person.
class NetworkException : public Exception {
public:
    using Exception::Exception;
};

// `what` followed by the address it happened at, in parentheses.
NetworkException networkFailure(const QString &what, const QString &address);

// "700 ms", "1 second", "30 seconds".
QString describeDuration(std::chrono::milliseconds duration);
// "4 KiB", "16 MiB", "1000 bytes".
QString describeSize(qint64 bytes);
// The address requested and, after redirects, the one that was reached last.
QString describeAddress(const QUrl &requested, const QUrl &reached);

// Qt turns some HTTP statuses into reply errors; those are answers, not failures of
// the transport, and are reported by their status instead.
bool isStatusError(QNetworkReply::NetworkError error);

// Why the transport failed, from the reply's error and the TLS errors it met.
QString describeTransportFailure(const QNetworkReply &reply, const QList<QSslError> &sslErrors);

} // namespace formulaclip
