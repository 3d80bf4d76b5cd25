#pragma once
// postRecognitionRequest: the one HTTPS exchange with the math-recognition service.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <utility>
#include <optional>

#include "domain/entities/failures.h"
#include "domain/entities/request_image.h"
#include "domain/entities/response_latex.h"

namespace formulaclip {

// The exchange failed before a usable answer was in: no connection, an unknown host,
// a refused certificate, a lost connection, a time-out, an answer too large, too many
// redirects, or a status other than 200. Its text says what happened, for a person.
class NetworkException : public Exception {
public:
    using Exception::Exception;
};

// Where and how the exchange goes. fromBuild() gives the production values; tests
// point it at a loopback server and shorten the bounds.
struct RecognitionEndpoint {
    QUrl url;                                    // base address + "/cameraexp/api/v1/getlatex"
    std::chrono::milliseconds stallTimeout{30000}; // abort when no byte moved this long
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    int maxRedirects = 5;
    // Trusted on top of the system's CA store. Production: the certificates named by
    // SSL_CERT_FILE / SSL_CERT_DIR, which Qt 6.4's OpenSSL backend ignores by itself.
    QList<QSslCertificate> extraCaCertificates;

    static RecognitionEndpoint fromBuild();
    // fromBuild(), and also reads the system's CA store when the exchange will need it:
    // everything that touches the disk, for a worker thread to do ahead of time.
    static RecognitionEndpoint load();
};

// How one exchange ended: a record, or a failure text for the screen, never both.
struct RecognitionOutcome {
    std::optional<ResponseLatex> response;  // set on status 200 with a good body
    std::optional<QString> failureText;     // set on a caught failure: what the user sees
};

// The thread and client of one exchange, made before its request: with open(), the
// connection to the service (TCP and TLS handshakes, several round trips away) is
// opened while the user is still choosing the clip, and the request that follows goes
// out on it. Given to postRecognitionRequest, it carries that one exchange and ends
// with it; let go unused, it closes its connection and ends its thread.
class RecognitionConnection {
public:
    static std::unique_ptr<RecognitionConnection> open(const RecognitionEndpoint &endpoint);
    ~RecognitionConnection();
    RecognitionConnection(const RecognitionConnection &) = delete;
    RecognitionConnection &operator=(const RecognitionConnection &) = delete;

private:
    friend QCoro::Task<RecognitionOutcome> postRecognitionRequest(RequestImage, RecognitionEndpoint,
                                                                  std::unique_ptr<RecognitionConnection>);
    RecognitionConnection(const RecognitionEndpoint &endpoint, bool connectAhead);
    // The object on the thread whose child is the client, for the exchange to run on;
    // the exchange then ends the thread.
    QObject *takeContext() { return std::exchange(m_context, nullptr); }

    QObject *m_context = nullptr;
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
