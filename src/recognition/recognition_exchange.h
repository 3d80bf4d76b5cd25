#pragma once
// exchange: the POST of one request body and its whole answer, redirects and
// bounds included.

#include <QByteArray>
#include <QNetworkAccessManager>

#include <QCoroTask>

#include <optional>

#include "recognition/recognition_endpoint.h"

namespace formulaclip {

// The body of a status-200 answer, read whole, and the Content-Type it came with.
struct Answer {
    QByteArray body;
    std::optional<QByteArray> contentType;
};

// The POST, redirects followed (at most maxRedirects in a row, never from HTTPS to
// anything less), the whole answer, on the exchange's own client. Throws
// NetworkException for every way the exchange can fail, status included.
QCoro::Task<Answer> exchange(QNetworkAccessManager &manager, RecognitionEndpoint endpoint, QByteArray body,
                             bool openedAhead);

} // namespace formulaclip
