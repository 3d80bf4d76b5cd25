#pragma once
// RecognitionConnection: the thread, client and connection of one exchange, made
// before its request.

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <utility>

#include "domain/entities/request_image.h"
#include "recognition/recognition_endpoint.h"

namespace formulaclip {

struct RecognitionOutcome;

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

} // namespace formulaclip
