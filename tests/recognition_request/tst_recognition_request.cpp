// The exchange with the recognition service, against a loopback HTTPS server whose
// certificates come from a CA made when the test starts.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <zlib.h>

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "tests/support/https_test_server.h"
#include "ui/widgets/pages/home/recognition_request.h"
#include "ui/widgets/pages/home/tcp_no_delay.h"
#include "tests/support/test_pki.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(formulaclip::test::ScriptedResponse)

namespace {

// Whether Nagle's algorithm is off on a socket.
bool sendsWithoutDelay(qintptr socket)
{
    int noDelay = -1;
    socklen_t length = sizeof noDelay;
    if (getsockopt(int(socket), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0)
        return false;
    return noDelay != 0;
}

// This process's TCP connections to `port` (the exchange runs in the test's own
// process), each with whether it sends without delay.
QList<bool> connectionsTo(quint16 port)
{
    QList<bool> found;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (!isNumber || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
        if (peerPort == port)
            found.append(sendsWithoutDelay(fd));
    }
    return found;
}

const QString servicePath = QStringLiteral("/cameraexp/api/v1/getlatex");

// Generous: a call that has not ended by then is hung, not slow.
constexpr int callBoundMs = 20000;

QByteArray recordWithLatex(const QByteArray &latexBytes)
{
    return R"({"latex":")" + latexBytes
           + R"(","ocrText":null,"solution":"","timestamp":1700000000000,"isError":false,)"
             R"("errorMessage":"","customLatex":"","keyboardLatexInput":""})";
}

const QByteArray goodRecord = recordWithLatex(R"(\\frac{a}{b})");

// What a call gave: its outcome, or the exception that escaped it.
struct Completion {
    bool done = false;
    std::optional<RecognitionOutcome> outcome;
    std::exception_ptr escaped;

    const RecognitionOutcome &result() const
    {
        if (escaped)
            std::rethrow_exception(escaped);
        if (!outcome)
            throw std::logic_error("the call has not finished");
        return *outcome;
    }
};

QCoro::Task<> track(QCoro::Task<RecognitionOutcome> task, std::shared_ptr<Completion> completion)
{
    try {
        completion->outcome = co_await std::move(task);
    } catch (...) {
        completion->escaped = std::current_exception();
    }
    completion->done = true;
}

// Starts one call; the test's event loop runs it while the test waits on `done`.
std::shared_ptr<Completion> start(RecognitionEndpoint endpoint,
                                  RequestImage image = RequestImage("ab+/cQ=="))
{
    auto completion = std::make_shared<Completion>();
    track(postRecognitionRequest(std::move(image), std::move(endpoint)), completion);
    return completion;
}

bool finishes(const Completion &completion)
{
    return QTest::qWaitFor([&] { return completion.done; }, callBoundMs);
}

QString addressText(const QUrl &url)
{
    return QStringLiteral(" (") + url.toDisplayString() + QLatin1Char(')');
}

// A record when one is expected, else exactly `failure` followed by the address.
void verifyRecordOrFailure(const RecognitionOutcome &outcome, bool expectRecord, const QString &failure,
                           const QUrl &url)
{
    if (expectRecord) {
        QVERIFY2(outcome.response, qPrintable(outcome.failureText.value_or(QString())));
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.failureText.value_or(QString()), failure + addressText(url));
    }
}

// Nothing of a hostile exchange outlives it: the next call to the same server, on a
// client of its own, gets its record.
void verifyNextCallWorks(HttpsTestServer &server, const RecognitionEndpoint &endpoint)
{
    server.enqueue(ScriptedResponse::json(goodRecord));
    const auto next = start(endpoint);
    QVERIFY(finishes(*next));
    QVERIFY2(next->result().response, qPrintable(next->result().failureText.value_or(QString())));
}

// The JSON reader's own message for `json`, which the failure text must carry.
QString readerMessage(const QByteArray &json)
{
    try {
        ResponseLatex::fromJson(json.toStdString());
    } catch (const FormatException &failure) {
        return QString::fromStdString(failure.what());
    }
    return QStringLiteral("(the reader accepted this text)");
}

QByteArray padTo(QByteArray json, qsizetype size)
{
    json.append(size - json.size(), ' ');
    return json;
}

// `size` bytes that cost next to no memory until they are written to: the pages of a
// large allocation stay unmapped, and read as zero bytes. `start` is written at the front.
// Sent in pieces, such a body is a stream far longer than anything the client may keep.
QByteArray lazyZeros(qint64 size, const QByteArray &start = QByteArray())
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::memcpy(bytes.data(), start.constData(), size_t(start.size()));
    return bytes;
}

ScriptedResponse endlessStream(HeaderList headers, const QByteArray &start = QByteArray())
{
    ScriptedResponse response;
    response.headers = std::move(headers);
    response.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    response.announceLength = false;
    response.body = lazyZeros(qint64(512) << 20, start);
    response.pieceBytes = 64 * 1024;
    return response;
}

// zlib's two formats: what "Content-Encoding: gzip" and "deflate" name.
enum class Wrapper { Gzip = 15 + 16, Zlib = 15 };

// `size` bytes of `fill` compressed, in pieces, so a bomb never sits in memory inflated.
QByteArray compressed(qint64 size, char fill, Wrapper wrapper, const QByteArray &start = QByteArray())
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, int(wrapper), 9, Z_RLE) != Z_OK)
        return QByteArray();
    QByteArray piece = start;
    QByteArray out;
    std::array<char, 64 * 1024> buffer;
    qint64 left = size - start.size();
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        if (piece.isEmpty()) {
            piece = QByteArray(qMin<qint64>(left, 1 << 20), fill);
            left -= piece.size();
        }
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_in = uInt(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        piece.clear();
    }
    deflateEnd(&stream);
    return out;
}

QByteArray compressed(const QByteArray &bytes, Wrapper wrapper)
{
    return compressed(bytes.size(), ' ', wrapper, bytes);
}

ScriptedResponse encoded(QByteArray body, QByteArray coding)
{
    ScriptedResponse response = ScriptedResponse::json(std::move(body));
    response.headers.append({QByteArray("Content-Encoding"), std::move(coding)});
    return response;
}

// The highest resident memory of this process since the last reset, in KiB, from Linux's
// /proc. Resetting it (clear_refs, "5") makes the peak one call's own rather than that of
// whatever ran before. Empty where that is not available.
std::optional<qint64> peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return std::nullopt;
}

bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// How far one call raised the peak resident memory of the process, in KiB; empty where
// that cannot be measured.
class PeakGrowth {
public:
    PeakGrowth() : m_before(resetPeakResident() ? peakResidentKib() : std::nullopt) {}

    std::optional<qint64> kib() const
    {
        const std::optional<qint64> now = peakResidentKib();
        if (!m_before || !now)
            return std::nullopt;
        return *now - *m_before;
    }

private:
    std::optional<qint64> m_before;
};

// The hostile answers below run to 512 MiB and more, yet none may raise the peak by more
// than this: the answer's own bound (up to 16 MiB), the inflated data Qt keeps ahead of
// the reader (up to 10 MiB), TLS buffers and the server in this same process all fit.
constexpr qint64 peakGrowthBoundKib = 48 * 1024;

void verifyPeakGrowth(const PeakGrowth &growth)
{
    const std::optional<qint64> kib = growth.kib();
    if (!kib)
        return; // no /proc here: the bound is checked where it can be
    qInfo("peak resident memory grew by %lld KiB during the call", *kib);
    QVERIFY2(*kib < peakGrowthBoundKib, qPrintable(QStringLiteral("%1 KiB").arg(*kib)));
}

} // namespace

class TestRecognitionRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // What goes out
    void requestOnTheWire_data();
    void requestOnTheWire();
    void uploadIsNotHeldBack();
    void noDelayTouchesOnlyConnectionsToThePort();

    // Answers read whole
    void answerWithRecord();
    void charsetDecoding_data();
    void charsetDecoding();
    void unreadableAnswer_data();
    void unreadableAnswer();
    void wrongShapePassesThrough_data();
    void wrongShapePassesThrough();
    void statusOtherThan200_data();
    void statusOtherThan200();
    void redirects_data();
    void redirects();

    // Bounds
    void stalls_data();
    void stalls();
    void oversizedAnswer_data();
    void oversizedAnswer();
    void compressionBombs_data();
    void compressionBombs();

    // The way there
    void connectionRefused();
    void hostNotFound();
    void resetMidBody();
    void resetBeforeAnswer_data();
    void resetBeforeAnswer();
    void refusedCertificates_data();
    void refusedCertificates();
    void trustNamedByEnvironment_data();
    void trustNamedByEnvironment();
    void systemProxy();

    // The client and the event loop
    void eachCallHasItsOwnConnection();
    void connectionOpenedAheadCarriesTheRequest_data();
    void connectionOpenedAheadCarriesTheRequest();
    void connectionOpenedAheadClosesUnused();
    void requestRightAfterOpeningWaitsForTheConnection();
    void eventLoopTurnsWhileWaiting();

private:
    std::unique_ptr<HttpsTestServer> startServer(TestIdentity identity);
    std::unique_ptr<HttpsTestServer> startServer() { return startServer(m_pki->issue()); }
    RecognitionEndpoint endpointFor(const HttpsTestServer &server,
                                    const QString &path = servicePath) const;

    std::unique_ptr<TestPki> m_pki;
};

// The variables the exchange reads from the environment: the developer's own must not
// leak into a test, nor one test's into the next.
static void clearEnvironment()
{
    for (const char *name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY",
                             "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"})
        qunsetenv(name);
}

void TestRecognitionRequest::initTestCase()
{
    clearEnvironment();
    m_pki = std::make_unique<TestPki>();
}

void TestRecognitionRequest::cleanup()
{
    clearEnvironment();
}

std::unique_ptr<HttpsTestServer> TestRecognitionRequest::startServer(TestIdentity identity)
{
    auto server = std::make_unique<HttpsTestServer>(std::move(identity));
    if (!server->listenOnLoopback())
        return nullptr;
    return server;
}

RecognitionEndpoint TestRecognitionRequest::endpointFor(const HttpsTestServer &server,
                                                        const QString &path) const
{
    RecognitionEndpoint endpoint;
    endpoint.url = server.url(path);
    endpoint.stallTimeout = 10s;
    endpoint.extraCaCertificates = {m_pki->authority().certificate};
    return endpoint;
}

// ---- What goes out ------------------------------------------------------------

void TestRecognitionRequest::requestOnTheWire_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("the record's JSON text, solidus unescaped")
        << QByteArray("ab+/cQ==") << QByteArray(R"({"data":"ab+/cQ==","inputForm":"Image"})");
    QByteArray clip(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < clip.size(); ++i)
        clip[i] = char((i * 7919) >> 3);
    const QByteArray base64 = clip.toBase64();
    QTest::newRow("a 400 KB clip in one piece")
        << base64 << R"({"data":")" + base64 + R"(","inputForm":"Image"})";
}

void TestRecognitionRequest::requestOnTheWire()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expectedBody);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));

    const auto call = start(endpointFor(*server), RequestImage(data.toStdString()));
    QVERIFY(finishes(*call));
    QVERIFY(call->result().response);

    QCOMPARE(server->requests().size(), 1);
    const RecordedRequest &request = server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, servicePath.toLatin1());
    QCOMPARE(request.headerValues("Content-Type"),
             QList<QByteArray>{"application/json; charset=UTF-8"});
    QVERIFY(request.headerValues("Transfer-Encoding").isEmpty());
    QCOMPARE(request.header("Content-Length"), QByteArray::number(expectedBody.size()));
    QCOMPARE(request.body, expectedBody);
    // No credential of any kind goes with the request.
    QVERIFY(request.headerValues("Authorization").isEmpty());
    QVERIFY(request.headerValues("Cookie").isEmpty());
}

// Qt's client writes a body in pieces; with Nagle's algorithm on, a piece waits for the
// service to acknowledge the one before, which a service may delay by up to 40 ms
// (Linux) or 200 ms (Windows). The connection carrying the request has it off by the
// time the request is complete.
void TestRecognitionRequest::uploadIsNotHeldBack()
{
    auto server = startServer();
    QVERIFY(server);
    const quint16 port = quint16(server->serverPort());
    QList<bool> whileAnswering;
    server->setResponder([&](const RecordedRequest &) {
        whileAnswering = connectionsTo(port);
        return ScriptedResponse::json(goodRecord);
    });

    // Large enough to go out in several TLS records.
    const auto call = start(endpointFor(*server), RequestImage(std::string(200000, 'A')));
    QVERIFY(finishes(*call));
    QVERIFY(call->result().response);
    QCOMPARE(whileAnswering, QList<bool>{true});
}

void TestRecognitionRequest::noDelayTouchesOnlyConnectionsToThePort()
{
    QTcpServer chosen;
    QTcpServer other;
    QVERIFY(chosen.listen(QHostAddress::LocalHost));
    QVERIFY(other.listen(QHostAddress::LocalHost));
    QTcpSocket toChosen;
    QTcpSocket toOther;
    toChosen.connectToHost(QHostAddress::LocalHost, chosen.serverPort());
    toOther.connectToHost(QHostAddress::LocalHost, other.serverPort());
    QVERIFY(toChosen.waitForConnected(5000));
    QVERIFY(toOther.waitForConnected(5000));
    QVERIFY(chosen.waitForNewConnection(5000));
    QTcpSocket *accepted = chosen.nextPendingConnection();
    QVERIFY(accepted);
    QVERIFY(!sendsWithoutDelay(toChosen.socketDescriptor()));

    QCOMPARE(sendWithoutDelayTo(quint16(chosen.serverPort())), 1);
    QVERIFY(sendsWithoutDelay(toChosen.socketDescriptor()));
    QVERIFY(!sendsWithoutDelay(toOther.socketDescriptor()));
    // The server's end of the same connection has the client's port for its peer.
    QVERIFY(!sendsWithoutDelay(accepted->socketDescriptor()));
    // Nothing left to change.
    QCOMPARE(sendWithoutDelayTo(quint16(chosen.serverPort())), 0);
}

// ---- Answers ------------------------------------------------------------------

void TestRecognitionRequest::answerWithRecord()
{
    auto server = startServer();
    QVERIFY(server);
    const QByteArray body =
        R"({"latex":"x^{2}","ocrText":"x squared","solution":"s","timestamp":42,)"
        R"("isError":false,"errorMessage":"","customLatex":"c","keyboardLatexInput":"k"})";
    server->enqueue(ScriptedResponse::json(body));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY2(!outcome.failureText, qPrintable(outcome.failureText.value_or(QString())));
    QVERIFY(outcome.response);
    QVERIFY(*outcome.response
            == ResponseLatex("x^{2}", "x squared", "s", 42, false, "", "c", "k"));
}

void TestRecognitionRequest::charsetDecoding_data()
{
    QTest::addColumn<QByteArray>("contentType"); // empty: no Content-Type header
    QTest::addColumn<QByteArray>("latexBytes");
    QTest::addColumn<QByteArray>("expectedLatex"); // UTF-8

    const QByteArray eAcuteUtf8 = "\xC3\xA9";
    const QByteArray eAcuteLatin1 = "\xE9";
    const QByteArray aTildeCopyright = "\xC3\x83\xC2\xA9"; // U+00C3 U+00A9 in UTF-8

    QTest::newRow("no Content-Type: bytes read as ISO-8859-1")
        << QByteArray() << eAcuteUtf8 << aTildeCopyright;
    QTest::newRow("application/json without charset: UTF-8")
        << QByteArray("application/json") << eAcuteUtf8 << eAcuteUtf8;
    QTest::newRow("a +json type without charset: UTF-8")
        << QByteArray("application/problem+json") << eAcuteUtf8 << eAcuteUtf8;
    QTest::newRow("text/plain without charset: ISO-8859-1")
        << QByteArray("text/plain") << eAcuteUtf8 << aTildeCopyright;
    QTest::newRow("charset=utf-8") << QByteArray("application/json; charset=utf-8") << eAcuteUtf8
                                   << eAcuteUtf8;
    QTest::newRow("charset quoted, upper case")
        << QByteArray(R"(application/json;charset="UTF-8")") << eAcuteUtf8 << eAcuteUtf8;
    QTest::newRow("charset alias csUTF8")
        << QByteArray("text/plain; charset=csUTF8") << eAcuteUtf8 << eAcuteUtf8;
    QTest::newRow("charset=latin1") << QByteArray("application/json; charset=latin1")
                                    << eAcuteLatin1 << eAcuteUtf8;
    QTest::newRow("charset=\"ISO_8859-1:1987\", other parameters around")
        << QByteArray("application/json ; q=1 ;charset=\"ISO_8859-1:1987\"; x=\"a;b\"")
        << eAcuteLatin1 << eAcuteUtf8;
    QTest::newRow("charset=US-ASCII, ASCII text")
        << QByteArray("application/json; charset=US-ASCII") << QByteArray("x+y")
        << QByteArray("x+y");
    QTest::newRow("charset alias ANSI_X3.4-1968")
        << QByteArray("application/json; charset=ansi_x3.4-1968") << QByteArray("\\\\alpha")
        << QByteArray("\\alpha");
    QTest::newRow("unknown charset: ISO-8859-1")
        << QByteArray("application/json; charset=koi8-r") << eAcuteUtf8 << aTildeCopyright;
    QTest::newRow("an unofficial name for UTF-8 is unknown")
        << QByteArray("application/json; charset=utf8") << eAcuteUtf8 << aTildeCopyright;
}

void TestRecognitionRequest::charsetDecoding()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, latexBytes);
    QFETCH(QByteArray, expectedLatex);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(recordWithLatex(latexBytes), contentType));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY2(outcome.response, qPrintable(outcome.failureText.value_or(QString())));
    QCOMPARE(QByteArray::fromStdString(outcome.response->latex()), expectedLatex);
}

void TestRecognitionRequest::unreadableAnswer_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedReason");

    const QByteArray html = "<!DOCTYPE html><html><body>Bad gateway</body></html>";
    QTest::newRow("a page of HTML")
        << QByteArray("text/html; charset=utf-8") << html << readerMessage(html);
    QTest::newRow("malformed UTF-8 under charset=utf-8")
        << QByteArray("application/json; charset=utf-8") << recordWithLatex("a\xC3(b")
        << QStringLiteral("not valid UTF-8 (byte 0xC3 at offset 11)");
    QTest::newRow("malformed UTF-8 in JSON without charset")
        << QByteArray("application/json") << recordWithLatex("\xED\xA0\x80")
        << QStringLiteral("not valid UTF-8 (byte 0xED at offset 10)");
    QTest::newRow("a byte above 127 under US-ASCII")
        << QByteArray("application/json; charset=us-ascii") << recordWithLatex("\xE9")
        << QStringLiteral("not US-ASCII (byte 0xE9 at offset 10)");
    QTest::newRow("Content-Type without a subtype")
        << QByteArray("json") << goodRecord << QStringLiteral("is not a media type");
    QTest::newRow("Content-Type with an unclosed quote")
        << QByteArray(R"(application/json; charset="utf-8)") << goodRecord
        << QStringLiteral("is not a media type");
    QTest::newRow("an empty body") << QByteArray("application/json") << QByteArray()
                                   << readerMessage(QByteArray());
}

void TestRecognitionRequest::unreadableAnswer()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedReason);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(body, contentType));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QVERIFY(outcome.failureText);
    const QString text = *outcome.failureText;
    QVERIFY2(text.startsWith("The recognition service's answer could not be read: "),
             qPrintable(text));
    QVERIFY2(text.contains(expectedReason), qPrintable(text));
    QVERIFY2(text.endsWith(addressText(server->url(servicePath))), qPrintable(text));
}

void TestRecognitionRequest::wrongShapePassesThrough_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no latex member")
        << QByteArray(R"({"ocrText":null,"solution":"","timestamp":1,"isError":false,)"
                      R"("errorMessage":"","customLatex":"","keyboardLatexInput":""})");
    QTest::newRow("latex is null") << QByteArray(goodRecord).replace(R"("\\frac{a}{b}")", "null");
    QTest::newRow("an array, not an object") << QByteArray("[]");
}

void TestRecognitionRequest::wrongShapePassesThrough()
{
    QFETCH(QByteArray, body);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(body));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    QVERIFY_THROWS_EXCEPTION(formulaclip::TypeError, call->result());
    // Even a call that throws leaves no connection behind.
    QTRY_COMPARE(server->connectionsOpen(), 0);
}

void TestRecognitionRequest::statusOtherThan200_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reasonPhrase");
    QTest::addColumn<QString>("expectedStatusText");

    QTest::newRow("404") << 404 << QByteArray() << QStringLiteral("404 Not Found");
    QTest::newRow("500") << 500 << QByteArray() << QStringLiteral("500 Internal Server Error");
    QTest::newRow("503 with the server's own phrase")
        << 503 << QByteArray("Down For Maintenance")
        << QStringLiteral("503 Down For Maintenance");
    QTest::newRow("201, good record in the body") << 201 << QByteArray()
                                                  << QStringLiteral("201 Created");
    QTest::newRow("204") << 204 << QByteArray() << QStringLiteral("204 No Content");
    QTest::newRow("302 without Location") << 302 << QByteArray() << QStringLiteral("302 Found");
}

void TestRecognitionRequest::statusOtherThan200()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reasonPhrase);
    QFETCH(QString, expectedStatusText);
    auto server = startServer();
    QVERIFY(server);
    ScriptedResponse response =
        ScriptedResponse::json(status == 204 ? QByteArray() : goodRecord,
                               "application/json; charset=utf-8", status);
    response.reasonPhrase = reasonPhrase;
    server->enqueue(response);

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failureText.value_or(QString()),
             QStringLiteral("The recognition service answered ") + expectedStatusText
                 + addressText(server->url(servicePath)));
    QTRY_COMPARE(server->connectionsOpen(), 0);
}

void TestRecognitionRequest::redirects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("hops");
    QTest::addColumn<QByteArray>("lastLocation"); // empty: the service's path on this server
    QTest::addColumn<QString>("expectedFailure"); // empty: a record is expected

    QTest::newRow("five 307 in a row are followed") << 307 << 5 << QByteArray() << QString();
    QTest::newRow("five 308 in a row are followed") << 308 << 5 << QByteArray() << QString();
    QTest::newRow("a sixth in a row fails")
        << 307 << 6 << QByteArray()
        << QStringLiteral("The recognition service redirected the request more than 5 times "
                          "in a row");
    QTest::newRow("a loop between two addresses ends at the bound")
        << 307 << 2 << QByteArray("/hop/1")
        << QStringLiteral("The recognition service redirected the request more than 5 times "
                          "in a row");
    QTest::newRow("to plain HTTP is refused")
        << 307 << 1 << QByteArray("http://127.0.0.1:1/cameraexp/api/v1/getlatex")
        << QStringLiteral("The recognition service redirected the request to an address that "
                          "is not secure");
    QTcpServer placeholder;
    QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
    const QByteArray nobodyHome = "https://127.0.0.1:" + QByteArray::number(placeholder.serverPort())
                                  + servicePath.toLatin1();
    placeholder.close();
    QTest::newRow("to where nobody listens")
        << 307 << 1 << nobodyHome
        << QStringLiteral("Could not connect to the recognition service: the connection was "
                          "refused");
}

void TestRecognitionRequest::redirects()
{
    QFETCH(int, status);
    QFETCH(int, hops);
    QFETCH(QByteArray, lastLocation);
    QFETCH(QString, expectedFailure);
    auto server = startServer();
    QVERIFY(server);
    if (lastLocation.isEmpty())
        lastLocation = servicePath.toLatin1();
    for (int hop = 1; hop <= hops; ++hop) {
        const QByteArray next = hop < hops ? "/hop/" + QByteArray::number(hop + 1) : lastLocation;
        server->route("/hop/" + QByteArray::number(hop), ScriptedResponse::redirect(status, next));
    }
    server->route(servicePath.toLatin1(), ScriptedResponse::json(goodRecord));

    const QUrl firstHop = server->url(QStringLiteral("/hop/1"));
    const auto call = start(endpointFor(*server, firstHop.path()));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    if (expectedFailure.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.failureText.value_or(QString())));
        QCOMPARE(server->requests().size(), hops + 1);
        QCOMPARE(server->requests().last().target, servicePath.toLatin1());
    } else {
        QVERIFY(!outcome.response);
        const QString text = outcome.failureText.value_or(QString());
        QVERIFY2(text.startsWith(expectedFailure + " (" + firstHop.toDisplayString()),
                 qPrintable(text));
        // A loop goes round until the bound: the first request and five redirects.
        const bool loops = lastLocation.startsWith("/hop/");
        QCOMPARE(server->requests().size(), loops ? 6 : hops);
        QVERIFY(server->requests().last().target != servicePath.toLatin1());
    }
    // Every hop carries the POST and its body, not a bodiless GET.
    for (const RecordedRequest &request : server->requests()) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, server->requests().first().body);
    }
    QTRY_COMPARE(server->connectionsOpen(), 0);
    verifyNextCallWorks(*server, endpointFor(*server));
}

// ---- Bounds -------------------------------------------------------------------

void TestRecognitionRequest::stalls_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<bool>("expectRecord");

    ScriptedResponse silentBeforeHead = ScriptedResponse::json(goodRecord);
    silentBeforeHead.cut = ScriptedResponse::Cut::StallBeforeHead;
    QTest::newRow("silent before the status line") << silentBeforeHead << false;

    ScriptedResponse silentInBody = ScriptedResponse::json(goodRecord);
    silentInBody.cut = ScriptedResponse::Cut::StallInBody;
    silentInBody.bodyBytesBeforeCut = 20;
    QTest::newRow("silent in the middle of the body") << silentInBody << false;

    // Three times slower in total than the stall bound, but never silent that long.
    ScriptedResponse steady = ScriptedResponse::json(goodRecord);
    steady.pieceBytes = goodRecord.size() / 21 + 1;
    steady.pieceInterval = 100ms;
    QTest::newRow("slow but steady completes") << steady << true;
}

void TestRecognitionRequest::stalls()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(bool, expectRecord);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(response);
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.stallTimeout = 700ms;

    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyRecordOrFailure(call->result(), expectRecord,
                          QStringLiteral("The recognition service did not answer in time: nothing "
                                         "arrived for 700 ms"),
                          endpoint.url);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(server->connectionsOpen(), 0);
}

void TestRecognitionRequest::oversizedAnswer_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<QString>("expectedFailure"); // empty: a record is expected

    const QString tooLarge =
        QStringLiteral("The recognition service's answer is larger than 4 KiB, so it was not read");
    const QString notInflated =
        QStringLiteral("The recognition service's answer could not be decompressed: it is "
                       "damaged, or larger than 4 KiB once decompressed");
    // Qt 6.4 takes at most 100 header fields of at most 100 KiB each; past that it drops
    // the answer without a word and the exchange stalls until the bound ends it.
    const QString headRefused = QStringLiteral("The recognition service did not answer in time: "
                                               "nothing arrived for 3 seconds");
    constexpr qsizetype limit = 4096;

    QTest::newRow("exactly the limit is read")
        << ScriptedResponse::json(padTo(goodRecord, limit)) << QString();
    QTest::newRow("one byte over, announced")
        << ScriptedResponse::json(padTo(goodRecord, limit + 1)) << tooLarge;

    ScriptedResponse unannounced = ScriptedResponse::json(padTo(goodRecord, 64 * 1024));
    unannounced.announceLength = false;
    QTest::newRow("over, no length announced: counted while reading") << unannounced << tooLarge;

    // Announced lengths past what 32 bits (and 63) hold, then a little and silence: only
    // the announced length can refuse these before the stall bound runs out. A length
    // that does not parse announces nothing; the body that follows is counted instead.
    const QList<std::pair<const char *, QByteArray>> lengths = {
        {"1 GiB", "1073741824"},
        {"2 GiB", "2147483648"},
        {"4 GiB + 1", "4294967297"},
        {"2^63 - 1", "9223372036854775807"},
    };
    for (const auto &[name, length] : lengths) {
        ScriptedResponse huge = ScriptedResponse::json(goodRecord);
        huge.announceLength = false;
        huge.headers.append({QByteArray("Content-Length"), length});
        huge.cut = ScriptedResponse::Cut::StallInBody;
        huge.bodyBytesBeforeCut = 10;
        QTest::addRow("%s announced: refused up front", name) << huge << tooLarge;
    }
    for (const QByteArray &length : {QByteArray("9223372036854775808"), QByteArray("-1"),
                                     QByteArray("12abc"), QByteArray("10, 20")}) {
        QTest::addRow("length \"%s\", then a body without end", length.constData())
            << endlessStream({{QByteArray("Content-Length"), length}}) << tooLarge;
    }

    QTest::newRow("no length, a body without end") << endlessStream({}) << tooLarge;
    // One chunk that announces 512 MiB and keeps coming.
    QTest::newRow("chunked, a chunk without end")
        << endlessStream({{QByteArray("Transfer-Encoding"), QByteArray("chunked")}}, "1ffffff0\r\n")
        << tooLarge;

    // Qt asks for compressed answers and inflates them by itself: the bound counts what
    // it inflates to, not what came over the wire (bombs: compressionBombs).
    QTest::newRow("gzip, read inflated")
        << encoded(compressed(padTo(goodRecord, limit), Wrapper::Gzip), "gzip") << QString();
    QTest::newRow("gzip, one byte over once inflated")
        << encoded(compressed(padTo(goodRecord, limit + 1), Wrapper::Gzip), "gzip") << tooLarge;
    QByteArray damaged = compressed(goodRecord, Wrapper::Gzip);
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5a);
    QTest::newRow("gzip, damaged") << encoded(damaged, "gzip") << notInflated;
    QTest::newRow("brotli that is not") << encoded(goodRecord, "br") << notInflated;

    ScriptedResponse hugeHeader = ScriptedResponse::json(goodRecord);
    hugeHeader.headers.append({QByteArray("X-Padding"), QByteArray(1 << 20, 'a')});
    QTest::newRow("one header of 1 MiB") << hugeHeader << headRefused;
    ScriptedResponse manyHeaders = ScriptedResponse::json(goodRecord);
    for (int i = 0; i < 16 * 1024; ++i)
        manyHeaders.headers.append({"X-Padding-" + QByteArray::number(i), QByteArray(48, 'a')});
    QTest::newRow("16384 headers, 1 MiB in all") << manyHeaders << headRefused;
}

void TestRecognitionRequest::oversizedAnswer()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(QString, expectedFailure);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(response);
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.maxBodyBytes = 4096;
    endpoint.stallTimeout = 3s;

    const PeakGrowth growth;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyPeakGrowth(growth);
    verifyRecordOrFailure(call->result(), expectedFailure.isEmpty(), expectedFailure, endpoint.url);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(server->connectionsOpen(), 0);
    verifyNextCallWorks(*server, endpoint);
}

void TestRecognitionRequest::compressionBombs_data()
{
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<qint64>("bound");

    // Below the 10 MiB that Qt inflates ahead of the reader, and the service's own bound.
    for (const qint64 bound : {qint64(4096), RecognitionEndpoint().maxBodyBytes}) {
        for (const char *coding : {"gzip", "deflate"})
            QTest::addRow("%s, bound %lld", coding, bound) << QByteArray(coding) << bound;
    }
}

// About 1 MiB on the wire that inflates to 1 GiB. Qt's guard (which starts at the bound)
// and the bound itself both stop it; which one first depends on how much of it Qt had
// in hand at once.
void TestRecognitionRequest::compressionBombs()
{
    QFETCH(QByteArray, coding);
    QFETCH(qint64, bound);
    auto server = startServer();
    QVERIFY(server);
    // Two seconds to make each: made once for all rows.
    static QHash<QByteArray, QByteArray> bombs;
    if (!bombs.contains(coding)) {
        bombs.insert(coding, compressed(qint64(1) << 30, '\0',
                                        coding == "gzip" ? Wrapper::Gzip : Wrapper::Zlib));
    }
    server->enqueue(encoded(bombs.value(coding), coding));
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.maxBodyBytes = bound;

    const PeakGrowth growth;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyPeakGrowth(growth);
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    const QString size = bound == 4096 ? QStringLiteral("4 KiB") : QStringLiteral("16 MiB");
    const QStringList named = {
        QStringLiteral("The recognition service's answer is larger than %1, so it was not read")
            .arg(size),
        QStringLiteral("The recognition service's answer could not be decompressed: it is "
                       "damaged, or larger than %1 once decompressed")
            .arg(size),
    };
    const QString text = outcome.failureText.value_or(QString());
    QVERIFY2(text == named[0] + addressText(endpoint.url) || text == named[1] + addressText(endpoint.url),
             qPrintable(text));
    QTRY_COMPARE(server->connectionsOpen(), 0);
    verifyNextCallWorks(*server, endpoint);
}

// ---- The way there ------------------------------------------------------------

void TestRecognitionRequest::connectionRefused()
{
    // A port that was free a moment ago and has nobody listening now.
    QTcpServer placeholder;
    QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = placeholder.serverPort();
    placeholder.close();

    RecognitionEndpoint endpoint;
    endpoint.url = QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(servicePath));
    endpoint.stallTimeout = 10s;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failureText.value_or(QString()),
             QStringLiteral("Could not connect to the recognition service: the connection was "
                            "refused")
                 + addressText(endpoint.url));
}

void TestRecognitionRequest::hostNotFound()
{
    RecognitionEndpoint endpoint;
    endpoint.url = QUrl(QStringLiteral("https://no-such-host.invalid") + servicePath);
    endpoint.stallTimeout = 15s;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failureText.value_or(QString()),
             QStringLiteral("Could not find the recognition service: the host name "
                            "\"no-such-host.invalid\" does not resolve")
                 + addressText(endpoint.url));
}

void TestRecognitionRequest::resetMidBody()
{
    auto server = startServer();
    QVERIFY(server);
    ScriptedResponse response = ScriptedResponse::json(padTo(goodRecord, 8192));
    response.cut = ScriptedResponse::Cut::ResetInBody;
    response.bodyBytesBeforeCut = 4096;
    server->enqueue(response);

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QVERIFY(outcome.failureText);
    QVERIFY2(outcome.failureText->startsWith(
                 "The connection to the recognition service was lost before its answer was "
                 "complete"),
             qPrintable(*outcome.failureText));
    QVERIFY2(outcome.failureText->endsWith(addressText(server->url(servicePath))),
             qPrintable(*outcome.failureText));
}

// A connection that ends before any byte of the answer may have carried the request
// to the service or not; the request goes out again only when that connection was
// one kept open ahead of it (a server may end a kept connection just as the request
// leaves), and only once. A service that resets every connection gets the request
// once, or twice on a connection opened ahead, never more.
enum class KeptConnection { None, Open, ClosedWhileIdle, ClosedAsTheRequestArrives };
Q_DECLARE_METATYPE(KeptConnection)

void TestRecognitionRequest::resetBeforeAnswer_data()
{
    QTest::addColumn<KeptConnection>("kept");
    QTest::addColumn<bool>("everyConnectionResets");
    QTest::addColumn<int>("expectedRequestsRead");
    QTest::addColumn<int>("expectedConnections");

    QTest::newRow("fresh connection, reset after the request")
        << KeptConnection::None << true << 1 << 1;
    QTest::newRow("kept connection, reset after the request")
        << KeptConnection::Open << true << 2 << 2;
    QTest::newRow("kept connection closed while idle, the new one reset after the request")
        << KeptConnection::ClosedWhileIdle << true << 1 << 2;
    QTest::newRow("kept connection closed as the request arrives")
        << KeptConnection::ClosedAsTheRequestArrives << false << 1 << 2;
    QTest::newRow("kept connection closed as the request arrives, the new one reset")
        << KeptConnection::ClosedAsTheRequestArrives << true << 1 << 2;
}

void TestRecognitionRequest::resetBeforeAnswer()
{
    QFETCH(KeptConnection, kept);
    QFETCH(bool, everyConnectionResets);
    QFETCH(int, expectedRequestsRead);
    QFETCH(int, expectedConnections);
    auto server = startServer();
    QVERIFY(server);
    ScriptedResponse reset;
    reset.cut = ScriptedResponse::Cut::ResetBeforeHead;
    server->setResponder([&](const RecordedRequest &) {
        return everyConnectionResets ? reset : ScriptedResponse::json(goodRecord);
    });
    const RecognitionEndpoint endpoint = endpointFor(*server);

    std::unique_ptr<RecognitionConnection> ahead;
    if (kept != KeptConnection::None) {
        ahead = RecognitionConnection::open(endpoint);
        QTRY_COMPARE(server->handshakesCompleted(), 1);
    }
    if (kept == KeptConnection::ClosedWhileIdle) {
        server->closeIdleConnections();
        QTRY_COMPARE(server->connectionsOpen(), 0);
        QTest::qWait(50);
    } else if (kept == KeptConnection::ClosedAsTheRequestArrives) {
        server->closeIdleConnectionsOnArrival();
    }

    auto completion = std::make_shared<Completion>();
    track(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, std::move(ahead)), completion);
    QVERIFY(finishes(*completion));
    const RecognitionOutcome &outcome = completion->result();
    if (everyConnectionResets) {
        QVERIFY(!outcome.response);
        QVERIFY(outcome.failureText);
        QVERIFY2(outcome.failureText->startsWith(
                     "The connection to the recognition service was lost before its answer was "
                     "complete: "),
                 qPrintable(*outcome.failureText));
        QVERIFY2(outcome.failureText->endsWith(addressText(endpoint.url)),
                 qPrintable(*outcome.failureText));
    } else {
        QVERIFY2(outcome.response, qPrintable(outcome.failureText.value_or(QString())));
    }
    // A resend would have to open a connection: none is left open, and none comes late.
    QTRY_COMPARE(server->connectionsOpen(), 0);
    QTest::qWait(100);
    QCOMPARE(server->requests().size(), expectedRequestsRead);
    QCOMPARE(server->connectionsAccepted(), expectedConnections);
}

void TestRecognitionRequest::refusedCertificates_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSslError::SslError>("expectedError");

    QTest::newRow("self-signed") << QStringLiteral("self-signed")
                                 << QSslError::SelfSignedCertificate;
    QTest::newRow("expired") << QStringLiteral("expired") << QSslError::CertificateExpired;
    QTest::newRow("issued for another host") << QStringLiteral("wrong host")
                                             << QSslError::HostNameMismatch;
}

void TestRecognitionRequest::refusedCertificates()
{
    QFETCH(QString, kind);
    QFETCH(QSslError::SslError, expectedError);
    ServerCertificateSpec wanted;
    TestIdentity identity;
    if (kind == u"self-signed") {
        identity = TestPki::selfSigned(wanted);
    } else if (kind == u"expired") {
        wanted.validFrom = -std::chrono::hours(24 * 30);
        wanted.validUntil = -std::chrono::hours(24);
        identity = m_pki->issue(wanted);
    } else {
        wanted.dnsNames = {QStringLiteral("recognition.example.invalid")};
        wanted.ipAddresses = {};
        identity = m_pki->issue(wanted);
    }
    auto server = startServer(identity);
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QVERIFY(outcome.failureText);
    const QString text = *outcome.failureText;
    QVERIFY2(text.startsWith("The recognition service's TLS certificate was rejected: "),
             qPrintable(text));
    QVERIFY2(text.contains(QSslError(expectedError).errorString()), qPrintable(text));
    QVERIFY2(text.endsWith(addressText(server->url(servicePath))), qPrintable(text));
    QVERIFY(server->requests().isEmpty());
}

void TestRecognitionRequest::trustNamedByEnvironment_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("value"); // %1: the folder holding ca.pem
    QTest::addColumn<bool>("expectRecord");

    QTest::newRow("nothing named: the test CA is unknown") << QByteArray() << QString() << false;
    QTest::newRow("SSL_CERT_FILE") << QByteArray("SSL_CERT_FILE")
                                   << QStringLiteral("%1/ca.pem") << true;
    QTest::newRow("SSL_CERT_DIR") << QByteArray("SSL_CERT_DIR") << QStringLiteral("%1") << true;
    QTest::newRow("SSL_CERT_DIR, second of a list")
        << QByteArray("SSL_CERT_DIR") << QStringLiteral("%1/missing") + QDir::listSeparator() + "%1"
        << true;
}

void TestRecognitionRequest::trustNamedByEnvironment()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    QFETCH(bool, expectRecord);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile caFile(folder.filePath(QStringLiteral("ca.pem")));
    QVERIFY(caFile.open(QIODevice::WriteOnly));
    caFile.write(m_pki->authority().certificatePem);
    caFile.close();
    if (!variable.isEmpty())
        qputenv(variable.constData(), value.arg(folder.path()).toLocal8Bit());
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));

    RecognitionEndpoint endpoint = RecognitionEndpoint::fromBuild();
    QCOMPARE(endpoint.url.scheme(), QStringLiteral("https"));
    QCOMPARE(endpoint.url.path(), servicePath);
    endpoint.url = server->url(servicePath);
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QCOMPARE(bool(outcome.response), expectRecord);
    if (!expectRecord) {
        QVERIFY(outcome.failureText);
        QVERIFY2(outcome.failureText->startsWith(
                     "The recognition service's TLS certificate was rejected: "),
                 qPrintable(*outcome.failureText));
    }
}

void TestRecognitionRequest::systemProxy()
{
    // A proxy on loopback that notes what it was asked and hangs up.
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    QByteArray proxyRequest;
    connect(&proxy, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = proxy.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            proxyRequest += socket->readAll();
            if (proxyRequest.contains("\r\n\r\n"))
                socket->disconnectFromHost();
        });
    });
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.serverPort());
    qputenv("https_proxy", proxyUrl);
    qputenv("HTTPS_PROXY", proxyUrl);

    // The service's own host goes through the proxy ...
    RecognitionEndpoint remote;
    remote.url = QUrl(QStringLiteral("https://recognition.example.invalid") + servicePath);
    remote.stallTimeout = 10s;
    const auto remoteCall = start(remote);
    QVERIFY(finishes(*remoteCall));
    QVERIFY(remoteCall->result().failureText);
    QVERIFY2(proxyRequest.startsWith("CONNECT recognition.example.invalid:443 "),
             proxyRequest.constData());

    // ... and so does a connection opened ahead of its request.
    proxyRequest.clear();
    std::unique_ptr<RecognitionConnection> ahead = RecognitionConnection::open(remote);
    QTRY_VERIFY2(proxyRequest.startsWith("CONNECT recognition.example.invalid:443 "),
                 proxyRequest.constData());
    ahead.reset();

    // ... a service on loopback does not: no proxy could reach it. (The
    // connection opened ahead may still try the proxy again while its thread
    // ends, so only what is asked for the loopback service counts.)
    proxyRequest.clear();
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));
    const RecognitionEndpoint local = endpointFor(*server);
    const QByteArray localAuthority = local.url.host().toUtf8() + ':' + QByteArray::number(local.url.port());
    const auto localCall = start(local);
    QVERIFY(finishes(*localCall));
    QVERIFY2(localCall->result().response,
             qPrintable(localCall->result().failureText.value_or(QString())));
    QVERIFY2(!proxyRequest.contains(localAuthority), proxyRequest.constData());
}

// ---- The client and the event loop --------------------------------------------

void TestRecognitionRequest::eachCallHasItsOwnConnection()
{
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));
    server->enqueue(ScriptedResponse::json(goodRecord));

    const auto first = start(endpointFor(*server));
    QVERIFY(finishes(*first));
    QVERIFY(first->result().response);
    // The server keeps connections open; only the client closing ends this one.
    QTRY_COMPARE(server->connectionsOpen(), 0);

    const auto second = start(endpointFor(*server));
    QVERIFY(finishes(*second));
    QVERIFY(second->result().response);
    QTRY_COMPARE(server->connectionsOpen(), 0);

    QCOMPARE(server->requests().size(), 2);
    QCOMPARE(server->connectionsAccepted(), 2);
    QVERIFY(server->requests()[0].connectionId != server->requests()[1].connectionId);
}

// While the user chooses the clip, the connection is opened (TCP and TLS); the request
// then goes out on it rather than on one of its own. A server may end a connection it has
// held idle for a while, so a user who takes long over the rectangle can find it gone: the
// request then goes out on a new one.
void TestRecognitionRequest::connectionOpenedAheadCarriesTheRequest_data()
{
    QTest::addColumn<bool>("closedByTheServer");
    QTest::newRow("kept open") << false;
    QTest::newRow("closed by the server before the clip") << true;
}

void TestRecognitionRequest::connectionOpenedAheadCarriesTheRequest()
{
    QFETCH(bool, closedByTheServer);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));
    const RecognitionEndpoint endpoint = endpointFor(*server);

    std::unique_ptr<RecognitionConnection> ahead = RecognitionConnection::open(endpoint);
    // The handshake is over before there is anything to send.
    QTRY_COMPARE(server->handshakesCompleted(), 1);
    if (closedByTheServer) {
        server->closeIdleConnections();
        QTRY_COMPARE(server->connectionsOpen(), 0);
        // Some time passes before the clip is ready; whether the client has taken the
        // close in by then or finds it on sending, the request must go out and be answered.
        QTest::qWait(50);
    }

    auto completion = std::make_shared<Completion>();
    track(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, std::move(ahead)), completion);
    QVERIFY(finishes(*completion));
    QVERIFY2(completion->result().response,
             qPrintable(completion->result().failureText.value_or(QString())));
    const int expectedConnection = closedByTheServer ? 2 : 1;
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().first().connectionId, expectedConnection);
    QCOMPARE(server->connectionsAccepted(), expectedConnection);
    // Like any other exchange's, its connection ends with it.
    QTRY_COMPARE(server->connectionsOpen(), 0);
}

void TestRecognitionRequest::connectionOpenedAheadClosesUnused()
{
    auto server = startServer();
    QVERIFY(server);
    std::unique_ptr<RecognitionConnection> ahead = RecognitionConnection::open(endpointFor(*server));
    QTRY_COMPARE(server->connectionsAccepted(), 1);
    QCOMPARE(server->connectionsOpen(), 1);
    ahead.reset();
    QTRY_COMPARE(server->connectionsOpen(), 0);
    QVERIFY(server->requests().isEmpty());
}

// A clip ready before the handshake is over: the request waits for the connection on its
// way instead of opening a second one beside it.
void TestRecognitionRequest::requestRightAfterOpeningWaitsForTheConnection()
{
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));
    const RecognitionEndpoint endpoint = endpointFor(*server);

    auto completion = std::make_shared<Completion>();
    track(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, RecognitionConnection::open(endpoint)),
          completion);
    QVERIFY(finishes(*completion));
    QVERIFY2(completion->result().response,
             qPrintable(completion->result().failureText.value_or(QString())));
    QCOMPARE(server->connectionsAccepted(), 1);
    QCOMPARE(server->requests().size(), 1);
}

void TestRecognitionRequest::eventLoopTurnsWhileWaiting()
{
    auto server = startServer();
    QVERIFY(server);
    ScriptedResponse slow = ScriptedResponse::json(goodRecord);
    slow.headDelay = 500ms;
    server->enqueue(slow);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10ms);
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start();
    const auto call = start(endpointFor(*server));
    QVERIFY(!call->done);
    QVERIFY(finishes(*call));
    ticker.stop();
    QVERIFY(call->result().response);
    // A blocked thread would let at most one tick through after it returns; a free
    // one sees dozens in half a second.
    QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
}

QTEST_GUILESS_MAIN(TestRecognitionRequest)
#include "tst_recognition_request.moc"
