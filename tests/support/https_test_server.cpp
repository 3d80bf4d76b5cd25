/*
 * Serves scripted HTTPS answers on a loopback port and can stall or reset a connection at a chosen
 * point. Each accepted descriptor becomes a connection object that does the TLS handshake, buffers
 * input until a request is whole, has the server record it and pick the answer, then sends head
 * and body from timers. A connection answers one request at a time and leaves later bytes in its
 * buffer. When it ends, it reports to the server once, which drops it from the list and emits a
 * signal. All of this needs a running event loop.
 */
#include "tests/support/https_test_server.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace formulaclip::test {

namespace {

// A request head larger than this is not a request we ever send.
constexpr qsizetype maxHeadBytes = 64 * 1024;

QByteArray standardReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

// HTTP header names ignore case, so "content-length" and "Content-Length" must match. The
// Connection value "close" is compared this way too.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const HeaderList &headers, QByteArrayView name)
{
    return std::any_of(headers.cbegin(), headers.cend(),
                       [name](const auto &header) { return sameName(header.first, name); });
}

// Sends the next TCP segment as a reset instead of a FIN: the client must see a
// connection torn down mid-answer, not one that ended politely.
void lingerZero(qintptr descriptor)
{
    struct linger option {};
    // Lingering for zero seconds makes the close discard unsent data and send a reset, so anything
    // the client should still get must be flushed first.
    option.l_onoff = 1;
    option.l_linger = 0;
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option),
                 sizeof option);
}

} // namespace

ScriptedResponse ScriptedResponse::json(QByteArray body, QByteArray contentType, int status)
{
    ScriptedResponse response;
    response.status = status;
    if (!contentType.isEmpty())
        response.headers.append({"Content-Type", contentType});
    response.body = std::move(body);
    return response;
}

// The body stays empty, so sendHead announces a length of 0 and the connection can carry the
// client's next request.
ScriptedResponse ScriptedResponse::redirect(int status, QByteArray location)
{
    ScriptedResponse response;
    response.status = status;
    response.headers.append({"Location", std::move(location)});
    return response;
}

QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto &[headerName, value] : headers) {
        if (sameName(headerName, name))
            values.append(value);
    }
    return values;
}

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    const QList<QByteArray> values = headerValues(name);
    // A header sent more than once gives its first value here; headerValues shows the repeats.
    return values.isEmpty() ? QByteArray() : values.first();
}

// One accepted TLS connection: reads requests one after another and answers each
// as scripted, in order.
class HttpsConnection : public QObject {
public:
    HttpsConnection(int id, qintptr descriptor, const TestIdentity &identity,
                    HttpsTestServer *server)
        : QObject(server), m_id(id), m_server(server), m_socket(new QSslSocket(this))
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(identity.certificate);
        config.setPrivateKey(identity.privateKey);
        // The server asks the client for no certificate.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        config.setProtocol(QSsl::TlsV1_2OrLater);
        // HTTP/1.1 only: the recorded requests are read off the wire as text.
        config.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        m_socket->setSslConfiguration(config);

        // closed() reads m_encrypted to tell a failed handshake from a connection that ended
        // later.
        connect(m_socket, &QSslSocket::encrypted, this, [this] {
            m_encrypted = true;
            ++m_server->m_handshakesCompleted;
        });
        connect(m_socket, &QSslSocket::readyRead, this, &HttpsConnection::readInput);
        connect(m_socket, &QSslSocket::disconnected, this, &HttpsConnection::closed);
        // An error on a socket that is still connected is left alone. An error and a disconnect
        // may both report the same end; closed() acts on the first.
        connect(m_socket, &QSslSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                closed();
        });
        if (!m_socket->setSocketDescriptor(descriptor)) {
            // The server adds this object to its list only after the constructor returns. Calling
            // closed() right here would find no entry to remove, so the failure would go uncounted
            // and a dead entry would stay in the list.
            QTimer::singleShot(0, this, &HttpsConnection::closed);
            return;
        }
        // Head and body go out as separate writes; Nagle's algorithm would hold the body
        // back until the head is acknowledged (median call 7.8 ms instead of 4.5 ms).
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->startServerEncryption();
    }

    int id() const { return m_id; }

    void abort()
    {
        // Set before the socket is aborted, because that can emit disconnected at once, and timers
        // still pending must find the flag when they fire.
        m_closed = true;
        m_socket->abort();
    }

    // As a server ends a connection it has kept open too long: TLS close
    // notification, then FIN.
    void closeIfIdle()
    {
        // A partly received request counts as busy. So does a stalled answer, since m_answering
        // stays true after a stall.
        if (m_answering || !m_input.isEmpty())
            return;
        m_closed = true;
        m_socket->disconnectFromHost();
    }

    void closeOnArrivalIfIdle()
    {
        if (!m_answering && m_input.isEmpty())
            m_closeOnArrival = true;
    }

private:
    void readInput()
    {
        if (m_closeOnArrival) {
            // The arriving bytes are dropped before they reach m_input, so this request is neither
            // recorded nor answered.
            m_socket->readAll();
            m_closeOnArrival = false;
            resetWhenFlushed();
            return;
        }
        // Bytes that arrive during an answer are only collected; sendNextPiece calls processInput
        // again when that answer is done.
        m_input += m_socket->readAll();
        processInput();
    }

    // Takes one request off the front of m_input. Until it is whole nothing is removed, so the
    // next call parses the head again from the start. answer() sets m_answering, which ends the
    // loop after one request.
    void processInput()
    {
        while (!m_answering && !m_closed) {
            const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                // The limit applies only while the blank line is missing: 65536 bytes without one
                // still wait for more, 65537 end the connection.
                if (m_input.size() > maxHeadBytes)
                    abort();
                return;
            }
            RecordedRequest request;
            request.connectionId = m_id;
            const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            // Splitting on single spaces must give method, target and version; a doubled space
            // makes a fourth part and ends the connection.
            if (requestLine.size() != 3) {
                abort();
                return;
            }
            request.method = requestLine[0];
            request.target = requestLine[1];
            request.version = requestLine[2];
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Splitting at '\n' leaves a '\r' on the header lines except the last, whose line
                // end was cut off with the blank line.
                const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
                const qsizetype colon = line.indexOf(':');
                // Catches both a missing colon (-1) and an empty name (0).
                if (colon <= 0) {
                    abort();
                    return;
                }
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }

            const qsizetype bodyStart = headEnd + 4;
            // Chunked uploads are refused like a strict server would: our client must
            // announce the length, and a test must see it when it does not.
            if (!request.headerValues("Transfer-Encoding").isEmpty()) {
                // A chunked body is not parsed, so the start of the next request cannot be found.
                // The buffer is emptied and the connection closes after the 411.
                m_input.clear();
                m_server->record(request);
                ScriptedResponse refusal;
                refusal.status = 411;
                refusal.headers.append({QByteArray("Connection"), QByteArray("close")});
                m_closeAfterAnswer = true;
                answer(refusal);
                return;
            }
            bool lengthOk = true;
            const QByteArray lengthText = request.header("Content-Length");
            // A missing or empty length means no body. Text that is not a number, or overflows,
            // clears lengthOk.
            const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
            if (!lengthOk || length < 0) {
                abort();
                return;
            }
            // With headEnd at 116 the body starts at 120; a length of 10 then waits until m_input
            // holds 130 bytes.
            if (m_input.size() - bodyStart < length)
                return; // the rest of the body is still on its way
            request.body = m_input.mid(bodyStart, length);
            // Removes just this request, keeping the start of a following one that came in the
            // same read.
            m_input.remove(0, bodyStart + length);
            m_closeAfterAnswer = sameName(request.header("Connection"), "close");
            // Recorded before the answer is chosen, so a responder already finds this request in
            // requests().
            m_server->record(request);
            answer(m_server->answerFor(request));
        }
    }

    void answer(ScriptedResponse response)
    {
        m_answering = true;
        m_response = std::move(response);
        m_bodySent = 0;
        // Even a zero delay goes through the event loop, so sendHead does not run inside
        // processInput and back-to-back requests do not nest calls.
        QTimer::singleShot(m_response.headDelay, this, &HttpsConnection::sendHead);
    }

    void sendHead()
    {
        if (m_closed || m_response.cut == ScriptedResponse::Cut::StallBeforeHead)
            return;
        if (m_response.cut == ScriptedResponse::Cut::ResetBeforeHead) {
            resetWhenFlushed();
            return;
        }
        const QByteArray reason = m_response.reasonPhrase.isEmpty()
                                      ? standardReasonPhrase(m_response.status)
                                      : m_response.reasonPhrase;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + reason
                          + "\r\n";
        for (const auto &[name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        // A scripted Content-Length wins even when it differs from the body size, so a test can
        // announce a wrong length.
        const bool lengthGiven = hasHeader(m_response.headers, "Content-Length");
        if (m_response.announceLength && !lengthGiven)
            head += "Content-Length: " + QByteArray::number(m_response.body.size()) + "\r\n";
        // Without a length the body ends where the connection does (RFC 9112 6.3).
        if (!m_response.announceLength && !lengthGiven)
            m_closeAfterAnswer = true;
        head += "\r\n";
        m_socket->write(head);

        const bool cutShort = m_response.cut == ScriptedResponse::Cut::StallInBody
                              || m_response.cut == ScriptedResponse::Cut::ResetInBody;
        // With a 100-byte body cut after 40, the head still announces 100 but the limit is 40. A
        // cut beyond the end is held to 100.
        m_bodyLimit = cutShort ? std::min<qint64>(m_response.bodyBytesBeforeCut,
                                                  m_response.body.size())
                               : m_response.body.size();
        sendNextPiece();
    }

    // Sends one piece per call. A limit of 10 with pieces of 4 gives 4, 4 and 2, and the last call
    // goes on to the switch without another wait. An empty body writes nothing and goes straight
    // there.
    void sendNextPiece()
    {
        if (m_closed)
            return;
        const qint64 remaining = m_bodyLimit - m_bodySent;
        if (remaining > 0) {
            const qint64 size = m_response.pieceBytes > 0
                                    ? std::min(m_response.pieceBytes, remaining)
                                    : remaining;
            m_socket->write(m_response.body.mid(m_bodySent, size));
            m_bodySent += size;
        }
        if (m_bodySent < m_bodyLimit) {
            QTimer::singleShot(m_response.pieceInterval, this, &HttpsConnection::sendNextPiece);
            return;
        }
        switch (m_response.cut) {
        case ScriptedResponse::Cut::None:
            // Cleared before processInput, whose loop would otherwise not run. A request already
            // buffered may bring no further readyRead, so it has to be picked up here.
            m_answering = false;
            if (m_closeAfterAnswer)
                m_socket->disconnectFromHost();
            else
                processInput();
            break;
        case ScriptedResponse::Cut::ResetInBody:
            resetWhenFlushed();
            break;
        case ScriptedResponse::Cut::StallBeforeHead:
        case ScriptedResponse::Cut::StallInBody:
            break; // stays open and silent until the client gives up
        case ScriptedResponse::Cut::ResetBeforeHead:
            break; // reset by sendHead, before any piece
        }
    }

    // The bytes before the cut must have left our buffers, or the reset would
    // swallow them and the client would see a cut before the body instead.
    void resetWhenFlushed()
    {
        if (m_closed)
            return;
        // Plain bytes wait in one buffer and encrypted ones in another. Both must be empty, so
        // each write signal leads back to this check.
        if (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
            connect(m_socket, &QSslSocket::encryptedBytesWritten, this,
                    &HttpsConnection::resetWhenFlushed, Qt::SingleShotConnection);
            return;
        }
        // The option needs the descriptor while it is still open, so it comes before abort().
        lingerZero(m_socket->socketDescriptor());
        abort();
        closed();
    }

    // Reached from several signals and from resetWhenFlushed, so m_forgotten lets only the first
    // call through. Deletion is deferred because the socket, a child of this object, may be the
    // one emitting the signal.
    void closed()
    {
        if (m_forgotten)
            return;
        m_forgotten = true;
        m_closed = true;
        m_server->forget(this, !m_encrypted);
        deleteLater();
    }

    int m_id;
    HttpsTestServer *m_server;
    QSslSocket *m_socket;
    // Bytes received but not yet consumed, beginning at the start of a request.
    QByteArray m_input;
    ScriptedResponse m_response;
    qint64 m_bodyLimit = 0;
    qint64 m_bodySent = 0;
    bool m_encrypted = false;
    bool m_answering = false;
    bool m_closeAfterAnswer = false;
    // Stops further reading and sending; it can be set well before closed() runs, while
    // m_forgotten means the server has been told.
    bool m_closed = false;
    bool m_forgotten = false;
    bool m_closeOnArrival = false;
};

HttpsTestServer::HttpsTestServer(TestIdentity identity, QObject *parent)
    : QTcpServer(parent), m_identity(std::move(identity))
{
}

HttpsTestServer::~HttpsTestServer()
{
    // The connections are deleted while the server's members still exist, not later as its child
    // objects. With the list emptied first, a late forget() finds nothing and emits no signal.
    const auto connections = std::exchange(m_connections, {});
    for (const QPointer<HttpsConnection> &connection : connections)
        delete connection.data();
}

bool HttpsTestServer::listenOnLoopback(const QHostAddress &address)
{
    if (!address.isLoopback())
        return false;
    // Port 0 lets the system pick a free port, which url() reads back, so url() is of use only
    // after listening has succeeded.
    return listen(address, 0);
}

QUrl HttpsTestServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(serverAddress().toString());
    url.setPort(serverPort());
    url.setPath(path);
    return url;
}

void HttpsTestServer::enqueue(ScriptedResponse response)
{
    m_queue.push_back(std::move(response));
}

// A route is not used up, and a second one for the same target replaces the first.
void HttpsTestServer::route(const QByteArray &target, ScriptedResponse response)
{
    m_routes.insert(target, std::move(response));
}

void HttpsTestServer::setResponder(Responder responder)
{
    m_responder = std::move(responder);
}

void HttpsTestServer::closeIdleConnections()
{
    // A close can end a connection at once, and take it off the list.
    const QList<QPointer<HttpsConnection>> connections = m_connections;
    for (const QPointer<HttpsConnection> &connection : connections) {
        if (connection)
            connection->closeIfIdle();
    }
}

void HttpsTestServer::closeIdleConnectionsOnArrival()
{
    // Marking a connection only sets a flag and cannot change the list, so no copy is needed here.
    for (const QPointer<HttpsConnection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->closeOnArrivalIfIdle();
    }
}

int HttpsTestServer::connectionsOpen() const
{
    return int(m_connections.size());
}

void HttpsTestServer::incomingConnection(qintptr socketDescriptor)
{
    auto *connection = new HttpsConnection(++m_connectionsAccepted, socketDescriptor,
                                           m_identity, this);
    m_connections.append(connection);
}

ScriptedResponse HttpsTestServer::answerFor(const RecordedRequest &request)
{
    // The whole target must match, query included: a route for "/a" does not answer "/a?x=1".
    // Queued answers stay queued when a route or the responder answers.
    if (const auto route = m_routes.constFind(request.target); route != m_routes.cend())
        return *route;
    if (m_responder)
        return m_responder(request);
    if (!m_queue.empty()) {
        ScriptedResponse next = std::move(m_queue.front());
        m_queue.pop_front();
        return next;
    }
    ScriptedResponse missing;
    missing.status = 500;
    missing.reasonPhrase = "No Scripted Answer";
    return missing;
}

void HttpsTestServer::record(const RecordedRequest &request)
{
    // Stored before the signal, so a slot finds the request in requests().
    m_requests.append(request);
    emit requestRecorded(request);
}

void HttpsTestServer::forget(HttpsConnection *connection, bool handshakeFailed)
{
    // The list and the count are updated before the signal, so its slots see the new numbers.
    if (!m_connections.removeOne(connection))
        return; // the server is shutting down
    if (handshakeFailed)
        ++m_handshakesFailed;
    emit connectionClosed(connection->id());
}

} // namespace formulaclip::test
