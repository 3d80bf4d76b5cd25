#pragma once
// postRecognitionRequest: the one HTTPS exchange with the math-recognition service.

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

#include "domain/entities/request_image.h"
#include "domain/entities/response_latex.h"
#include "recognition/recognition_connection.h"
#include "recognition/recognition_endpoint.h"

namespace formulaclip {

// How one exchange ended: a record, or a failure text for the screen, never both.
struct RecognitionOutcome {
    std::optional<ResponseLatex> response;  // set on status 200 with a good body
    std::optional<QString> failureText;     // set on a caught failure: what the user sees
};

// Posts `image` to the service and reads the answer whole, on a client of its own
// that is closed before the task completes. The request is sent once: again only
// when it went out on the connection opened ahead and that one closed before any
// answer (the server ended it as the request left), and then on a new connection. Exceptions (network, TLS, HTTP status,
// malformed text or JSON) end as failureText; a TypeError from reading a 200 body of
// the wrong shape passes through unchanged.
QCoro::Task<RecognitionOutcome> postRecognitionRequest(
    RequestImage image, RecognitionEndpoint endpoint,
    std::unique_ptr<RecognitionConnection> connection = nullptr);

} // namespace formulaclip
