#pragma once
// RecognitionService: drives tests/support's fake-recognition-service for the
// end-to-end suite. It listens on the port the application was built to
// call, hands out a CA the application trusts through SSL_CERT_FILE, answers
// as each scenario scripts it, and reports every request and every closed
// connection.

#include "tests/e2e/test_process.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace formulaclip::e2e {

// One request as the service received it.
struct ReceivedRequest {
    int connection = 0;
    QString method;
    QString target;
    QList<std::pair<QString, QString>> headers;
    QByteArray body;

    // Every value of the header (name compared without case), in arrival order.
    QStringList headerValues(const QString &name) const;
};

class RecognitionService {
public:
    RecognitionService();
    ~RecognitionService();

    // Starts the service on 127.0.0.1:port, writing its CA to caFile.
    bool start(quint16 port, const QString &caFile, QString *why);
    void stop();
    bool isRunning() const { return m_process.isRunning(); }

    // The next answers, in the order requests will get them.
    bool enqueue(const QJsonObject &response, QString *why);

    // Requests received so far, in arrival order.
    QList<ReceivedRequest> requests();
    // Waits until at least `count` requests have arrived.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds bound, QString *why);
    // Whether the client has closed the given connection.
    bool isClosed(int connection);

    // What the service said, for failure reports.
    QString log();

private:
    void readEvents();

    TestProcess m_process{QStringLiteral("fake-recognition-service")};
    QByteArray m_pending;
    QList<QJsonObject> m_events;
};

// A complete answer of the service, every member present.
QJsonObject answerBody(const QString &latex, const std::optional<QString> &ocrText = std::nullopt,
                       bool isError = false, const QString &errorMessage = QString());
// The scripted response that carries `body` as JSON with status 200.
QJsonObject jsonResponse(const QJsonObject &body, std::chrono::milliseconds delay = {});

} // namespace formulaclip::e2e
