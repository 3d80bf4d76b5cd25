#pragma once
// HttpsTestServer: an HTTP/1.1-over-TLS server on a loopback port whose answers
// each test scripts, and which records every request it receives.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <utility>

#include "tests/support/test_pki.h"

namespace formulaclip::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One answer, and how the server may misbehave while giving it.
struct ScriptedResponse {
    // Where the answer stops short.
    enum class Cut {
        None,            // the whole answer, then the connection stays open for the next request
        StallBeforeHead, // nothing at all is sent, the connection stays open
        StallInBody,     // bodyBytesBeforeCut body bytes, then silence on an open connection
        ResetInBody,     // bodyBytesBeforeCut body bytes, then a TCP reset
        ResetBeforeHead, // the request is read whole, then a TCP reset: no byte of an answer
    };

    int status = 200;
    QByteArray reasonPhrase;  // empty: the standard phrase of the status
    HeaderList headers;       // sent in this order, exactly as given
    QByteArray body;
    // Add "Content-Length: <body size>" unless headers hold one. Without any length
    // the connection closes after the body, which is how such a body ends.
    bool announceLength = true;
    std::chrono::milliseconds headDelay{0};    // wait before the first byte of the answer
    qint64 pieceBytes = 0;                     // > 0: the body goes out in pieces this big,
    std::chrono::milliseconds pieceInterval{0}; //      this far apart
    Cut cut = Cut::None;
    qint64 bodyBytesBeforeCut = 0;

    // 200 (or `status`) with a JSON body; contentType empty leaves the header out.
    static ScriptedResponse json(QByteArray body,
                                 QByteArray contentType = "application/json; charset=utf-8",
                                 int status = 200);
    static ScriptedResponse redirect(int status, QByteArray location);
};

// One request as it arrived on the wire.
struct RecordedRequest {
    int connectionId = 0; // 1 for the server's first connection, 2 for the next, ...
    QByteArray method;
    QByteArray target;
    QByteArray version;
    HeaderList headers; // in arrival order, names as sent
    QByteArray body;

    // Every value of the header `name` (compared without case), in arrival order.
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // The one value of `name`, or an empty array when it is absent.
    QByteArray header(QByteArrayView name) const;
};

class HttpsConnection;

class HttpsTestServer : public QTcpServer {
    Q_OBJECT
public:
    explicit HttpsTestServer(TestIdentity identity, QObject *parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on a free port of `address`, which must be a loopback address.
    bool listenOnLoopback(const QHostAddress &address = QHostAddress::LocalHost);
    // https://127.0.0.1:<port><path> (or [::1] when listening on IPv6 loopback).
    QUrl url(const QString &path) const;

    // Computes an answer from the request it answers, for tests whose requests may
    // arrive in any order. Called on the server's thread as each request is read.
    using Responder = std::function<ScriptedResponse(const RecordedRequest &)>;

    // Answers are chosen per request: the route for its exact target if there is one
    // (used for every request to that target), else the responder if one is set, else
    // the next queued answer, else a 500 "No Scripted Answer".
    void enqueue(ScriptedResponse response);
    void route(const QByteArray &target, ScriptedResponse response);
    void setResponder(Responder responder);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    // Drops what requests() holds; a long test keeps only what it checks.
    void forgetRequests() { m_requests.clear(); }
    int connectionsAccepted() const { return m_connectionsAccepted; }
    int connectionsOpen() const;
    // Closes every connection that is neither reading a request nor answering one.
    void closeIdleConnections();
    // Every connection idle now closes (a reset) as its next request starts to arrive,
    // unread: a server ending a kept connection just as the client sends on it.
    void closeIdleConnectionsOnArrival();
    // Connections that closed before the TLS handshake completed: the client refused us.
    int handshakesFailed() const { return m_handshakesFailed; }
    int handshakesCompleted() const { return m_handshakesCompleted; }

signals:
    void requestRecorded(const formulaclip::test::RecordedRequest &request);
    void connectionClosed(int connectionId);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class HttpsConnection;
    ScriptedResponse answerFor(const RecordedRequest &request);
    void record(const RecordedRequest &request);
    void forget(HttpsConnection *connection, bool handshakeFailed);

    TestIdentity m_identity;
    std::deque<ScriptedResponse> m_queue;
    QHash<QByteArray, ScriptedResponse> m_routes;
    Responder m_responder;
    QList<RecordedRequest> m_requests;
    QList<QPointer<HttpsConnection>> m_connections;
    int m_connectionsAccepted = 0;
    int m_handshakesFailed = 0;
    int m_handshakesCompleted = 0;
};

} // namespace formulaclip::test
