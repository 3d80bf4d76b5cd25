// The exchange with the recognition service, against a loopback HTTPS server whose
// certificates come from a CA made when the test starts.

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "https_test_server.h"
#include "recognition_request.h"
#include "test_pki.h"

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(formulaclip::test::ScriptedResponse)

namespace {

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

} // namespace

class TestRecognitionRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // What goes out
    void requestOnTheWire_data();
    void requestOnTheWire();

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

    // The way there
    void connectionRefused();
    void hostNotFound();
    void resetMidBody();
    void refusedCertificates_data();
    void refusedCertificates();
    void trustNamedByEnvironment_data();
    void trustNamedByEnvironment();
    void systemProxy();

    // The client and the event loop
    void eachCallHasItsOwnConnection();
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
        QCOMPARE(server->requests().size(), hops);
        QVERIFY(server->requests().last().target != servicePath.toLatin1());
    }
    // Every hop carries the POST and its body, not a bodiless GET.
    for (const RecordedRequest &request : server->requests()) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, server->requests().first().body);
    }
    QTRY_COMPARE(server->connectionsOpen(), 0);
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
    QTest::addColumn<bool>("expectRecord");

    constexpr qsizetype limit = 4096;
    QTest::newRow("exactly the limit is read")
        << ScriptedResponse::json(padTo(goodRecord, limit)) << true;
    QTest::newRow("one byte over, announced")
        << ScriptedResponse::json(padTo(goodRecord, limit + 1)) << false;

    ScriptedResponse unannounced = ScriptedResponse::json(padTo(goodRecord, 64 * 1024));
    unannounced.announceLength = false;
    QTest::newRow("over, no length announced: counted while reading") << unannounced << false;

    // Announces 1 GiB, then sends a little and falls silent: only the announced
    // length can refuse this one before the stall bound runs out.
    ScriptedResponse huge = ScriptedResponse::json(goodRecord);
    huge.announceLength = false;
    huge.headers.append({QByteArray("Content-Length"), QByteArray("1073741824")});
    huge.cut = ScriptedResponse::Cut::StallInBody;
    huge.bodyBytesBeforeCut = 10;
    QTest::newRow("1 GiB announced: refused up front") << huge << false;
}

void TestRecognitionRequest::oversizedAnswer()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(bool, expectRecord);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(response);
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.maxBodyBytes = 4096;
    endpoint.stallTimeout = 15s;

    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyRecordOrFailure(call->result(), expectRecord,
                          QStringLiteral("The recognition service's answer is larger than 4 KiB, so it "
                                         "was not read"),
                          endpoint.url);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(server->connectionsOpen(), 0);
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

    // ... a service on loopback does not: no proxy could reach it.
    proxyRequest.clear();
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));
    const auto localCall = start(endpointFor(*server));
    QVERIFY(finishes(*localCall));
    QVERIFY2(localCall->result().response,
             qPrintable(localCall->result().failureText.value_or(QString())));
    QVERIFY(proxyRequest.isEmpty());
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
