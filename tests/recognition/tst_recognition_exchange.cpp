// The exchange with the recognition service, against a loopback HTTPS server whose
// certificates come from a CA made when the test starts: what goes out, how answers
// are read, and how the way there can fail.

#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "tests/recognition/exchange_fixture.h"
#include "tests/support/socket_probe.h"

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

namespace {

// The JSON reader's own message for `json`, which the failure text must carry.
QString readerMessage(const QByteArray &json)
{
    // The parsed value is dropped because only the exception matters. FormatException is the one
    // kind caught here; any other exception would leave the helper and reach the data function
    // that called it.
    try {
        ResponseLatex::fromJson(json.toStdString());
    } catch (const FormatException &failure) {
        return QString::fromStdString(failure.what());
    }
    // This must not be an empty string: contains("") is true for any text, so a row whose JSON
    // turned out to be readable would then pass unnoticed. With this sentence the row fails and
    // shows why.
    return QStringLiteral("(the reader accepted this text)");
}

} // namespace

// Drives real exchanges from end to end. A test usually starts its own server, scripts the answer,
// starts a call, lets the event loop run until the call finishes, and then checks both the outcome
// and what the server recorded. Slots ending in _data fill the table for the slot of the same
// name, which runs once per row. Protected inheritance gives the slots the fixture's helpers
// without making them public.
class TestRecognitionExchange : public QObject, protected ExchangeFixture {
    Q_OBJECT

private slots:
    // Runs once, before the first test, so the certificates exist by the time a server needs them.
    void initTestCase() { setUpPki(); }
    // Qt Test calls this after each test function and each data row, including failed ones, so
    // environment settings do not pass from one row to the next.
    void cleanup() { clearEnvironment(); }

    // What goes out
    void requestOnTheWire_data();
    void requestOnTheWire();
    void uploadIsNotHeldBack();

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

    // The way there
    void unreachableService_data();
    void unreachableService();
    void resetMidBody();

    // The client and the event loop
    void eachCallHasItsOwnConnection();
    void eventLoopTurnsWhileWaiting();
};

void TestRecognitionExchange::requestOnTheWire_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("the record's JSON text, solidus unescaped")
        << QByteArray("ab+/cQ==") << QByteArray(R"({"data":"ab+/cQ==","inputForm":"Image"})");
    // 307200 bytes divide evenly by three, so the base64 text is 409600 characters with no
    // padding. The buffer starts uninitialized, and the loop below writes every byte of it.
    QByteArray clip(300 * 1024, Qt::Uninitialized);
    // The pattern depends only on the index, so each run sends the same clip. The largest product
    // is about 2.4 billion, more than a signed 32-bit integer holds, hence the qsizetype index.
    for (qsizetype i = 0; i < clip.size(); ++i)
        clip[i] = char((i * 7919) >> 3);
    const QByteArray base64 = clip.toBase64();
    QTest::newRow("a 400 KB clip in one piece")
        << base64 << R"({"data":")" + base64 + R"(","inputForm":"Image"})";
}

void TestRecognitionExchange::requestOnTheWire()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expectedBody);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));

    const auto call = start(endpointFor(*server), RequestImage(data.toStdString()));
    // Waiting comes before result(), which has an outcome to give only once the call is done. The
    // wait also runs the event loop that carries the exchange forward.
    QVERIFY(finishes(*call));
    QVERIFY(call->result().response);

    // Exactly one request means nothing was sent twice, and it makes the first() below valid.
    QCOMPARE(server->requests().size(), 1);
    const RecordedRequest &request = server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, servicePath.toLatin1());
    // Comparing the whole list, not one value, also catches a Content-Type header sent twice.
    QCOMPARE(request.headerValues("Content-Type"),
             QList<QByteArray>{"application/json; charset=UTF-8"});
    // The body must go out with a known length and not in chunks. The wrapper around the data is
    // 31 bytes, so the first row expects a Content-Length of 8 + 31 = 39 and the clip row 409600 +
    // 31 = 409631.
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
void TestRecognitionExchange::uploadIsNotHeldBack()
{
    auto server = startServer();
    QVERIFY(server);
    const quint16 port = quint16(server->serverPort());
    QList<bool> whileAnswering;
    // The sockets are inspected from inside the responder because the request has arrived by then
    // and the connection is still open. After the call ends the client closes it, and there would
    // be nothing left to inspect.
    server->setResponder([&](const RecordedRequest &) {
        whileAnswering = connectionsTo(port);
        return ScriptedResponse::json(goodRecord);
    });

    // Large enough to go out in several TLS records.
    const auto call = start(endpointFor(*server), RequestImage(std::string(200000, 'A')));
    // A TLS record carries at most 16384 bytes of plaintext, so the 200031-byte body of this call
    // needs at least 13 of them.
    QVERIFY(finishes(*call));
    QVERIFY(call->result().response);
    // The list must hold exactly one entry, and it must be true. An empty list, which is also what
    // remains if the responder never ran, fails, and so does a second connection to the port.
    QCOMPARE(whileAnswering, QList<bool>{true});
}

void TestRecognitionExchange::answerWithRecord()
{
    auto server = startServer();
    QVERIFY(server);
    // The text fields that carry content all differ, so a reader that swapped two of them, such as
    // solution "s" and customLatex "c", would fail the comparison below.
    const QByteArray body =
        R"({"latex":"x^{2}","ocrText":"x squared","solution":"s","timestamp":42,)"
        R"("isError":false,"errorMessage":"","customLatex":"c","keyboardLatexInput":"k"})";
    server->enqueue(ScriptedResponse::json(body));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    // value_or keeps the message expression valid when there is no failure text, which is the
    // passing case here.
    QVERIFY2(!outcome.failureText, qPrintable(outcome.failureText.value_or(QString())));
    QVERIFY(outcome.response);
    QVERIFY(*outcome.response
            == ResponseLatex("x^{2}", "x squared", "s", 42, false, "", "c", "k"));
}

void TestRecognitionExchange::charsetDecoding_data()
{
    QTest::addColumn<QByteArray>("contentType"); // empty: no Content-Type header
    QTest::addColumn<QByteArray>("latexBytes");
    QTest::addColumn<QByteArray>("expectedLatex"); // UTF-8

    // The same letter in two encodings, plus the result of a wrong guess: the UTF-8 bytes C3 A9
    // read as ISO-8859-1 become two characters, which take four bytes when written as UTF-8 again.
    // The expected text therefore shows which decoder was used.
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
    // The semicolon inside the quoted x parameter must not split it, and the blanks around the
    // separators must not hide the charset.
    QTest::newRow("charset=\"ISO_8859-1:1987\", other parameters around")
        << QByteArray("application/json ; q=1 ;charset=\"ISO_8859-1:1987\"; x=\"a;b\"")
        << eAcuteLatin1 << eAcuteUtf8;
    QTest::newRow("charset=US-ASCII, ASCII text")
        << QByteArray("application/json; charset=US-ASCII") << QByteArray("x+y")
        << QByteArray("x+y");
    // The C++ literal puts two backslashes on the wire, which is JSON's escape for one, so the
    // decoded value has a single backslash. The charset name is in lower case here and must still
    // match.
    QTest::newRow("charset alias ANSI_X3.4-1968")
        << QByteArray("application/json; charset=ansi_x3.4-1968") << QByteArray("\\\\alpha")
        << QByteArray("\\alpha");
    QTest::newRow("unknown charset: ISO-8859-1")
        << QByteArray("application/json; charset=koi8-r") << eAcuteUtf8 << aTildeCopyright;
    QTest::newRow("an unofficial name for UTF-8 is unknown")
        << QByteArray("application/json; charset=utf8") << eAcuteUtf8 << aTildeCopyright;
}

void TestRecognitionExchange::charsetDecoding()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, latexBytes);
    QFETCH(QByteArray, expectedLatex);
    auto server = startServer();
    QVERIFY(server);
    // The bytes go into the record unescaped, so the charset decoder meets exactly the bytes of
    // the row.
    server->enqueue(ScriptedResponse::json(recordWithLatex(latexBytes), contentType));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY2(outcome.response, qPrintable(outcome.failureText.value_or(QString())));
    // The record holds UTF-8 whatever charset the answer used: a lone E9 sent as latin1 comes back
    // as C3 A9.
    QCOMPARE(QByteArray::fromStdString(outcome.response->latex()), expectedLatex);
}

void TestRecognitionExchange::unreadableAnswer_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedReason");

    const QByteArray html = "<!DOCTYPE html><html><body>Bad gateway</body></html>";
    // The text/html type alone does not cause the refusal. The page is decoded as UTF-8 and fails
    // in the JSON reader, whose message is obtained here by running the reader on the same text.
    QTest::newRow("a page of HTML")
        << QByteArray("text/html; charset=utf-8") << html << readerMessage(html);
    // Offsets count bytes of the whole body. The opening {"latex":" takes offsets 0 to 9, so "a"
    // is at 10 and the C3 at 11. It is malformed because the "(" after it is not a continuation
    // byte.
    QTest::newRow("malformed UTF-8 under charset=utf-8")
        << QByteArray("application/json; charset=utf-8") << recordWithLatex("a\xC3(b")
        << QStringLiteral("not valid UTF-8 (byte 0xC3 at offset 11)");
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow. The reported offset
    // is that of the first byte of the sequence.
    QTest::newRow("malformed UTF-8 in JSON without charset")
        << QByteArray("application/json") << recordWithLatex("\xED\xA0\x80")
        << QStringLiteral("not valid UTF-8 (byte 0xED at offset 10)");
    QTest::newRow("a byte above 127 under US-ASCII")
        << QByteArray("application/json; charset=us-ascii") << recordWithLatex("\xE9")
        << QStringLiteral("not US-ASCII (byte 0xE9 at offset 10)");
    // The body is a good record in this row and the next, so the header alone must make the answer
    // unreadable.
    QTest::newRow("Content-Type without a subtype")
        << QByteArray("json") << goodRecord << QStringLiteral("is not a media type");
    QTest::newRow("Content-Type with an unclosed quote")
        << QByteArray(R"(application/json; charset="utf-8)") << goodRecord
        << QStringLiteral("is not a media type");
    QTest::newRow("an empty body") << QByteArray("application/json") << QByteArray()
                                   << readerMessage(QByteArray());
}

void TestRecognitionExchange::unreadableAnswer()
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
    // The text is checked in three parts: a fixed opening, the reason somewhere inside, and the
    // address at the very end. Wording around the reason can change without breaking the rows.
    QVERIFY2(text.startsWith("The recognition service's answer could not be read: "),
             qPrintable(text));
    QVERIFY2(text.contains(expectedReason), qPrintable(text));
    QVERIFY2(text.endsWith(addressText(server->url(servicePath))), qPrintable(text));
}

void TestRecognitionExchange::wrongShapePassesThrough_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no latex member")
        << QByteArray(R"({"ocrText":null,"solution":"","timestamp":1,"isError":false,)"
                      R"("errorMessage":"","customLatex":"","keyboardLatexInput":""})");
    // The replacement works on a copy, since goodRecord is shared by the other tests. The pattern
    // includes the quotes, so the member becomes a JSON null and not the string "null".
    QTest::newRow("latex is null") << QByteArray(goodRecord).replace(R"("\\frac{a}{b}")", "null");
    QTest::newRow("an array, not an object") << QByteArray("[]");
}

void TestRecognitionExchange::wrongShapePassesThrough()
{
    QFETCH(QByteArray, body);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(body));

    const auto call = start(endpointFor(*server));
    QVERIFY(finishes(*call));
    // Well-formed JSON of the wrong shape is not turned into failure text. The exception ends the
    // call, so finishes() still succeeds, and it surfaces when the result is read.
    QVERIFY_THROWS_EXCEPTION(formulaclip::TypeError, call->result());
    // Even a call that throws leaves no connection behind.
    QTRY_COMPARE(server->connectionsOpen(), 0);
}

void TestRecognitionExchange::statusOtherThan200_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reasonPhrase");
    QTest::addColumn<QString>("expectedStatusText");

    QTest::newRow("404") << 404 << QByteArray() << QStringLiteral("404 Not Found");
    QTest::newRow("500") << 500 << QByteArray() << QStringLiteral("500 Internal Server Error");
    QTest::newRow("503 with the server's own phrase")
        << 503 << QByteArray("Down For Maintenance")
        << QStringLiteral("503 Down For Maintenance");
    // A good record does not rescue an answer whose status is not exactly 200, even when that
    // status means success.
    QTest::newRow("201, good record in the body") << 201 << QByteArray()
                                                  << QStringLiteral("201 Created");
    QTest::newRow("204") << 204 << QByteArray() << QStringLiteral("204 No Content");
    QTest::newRow("302 without Location") << 302 << QByteArray() << QStringLiteral("302 Found");
}

void TestRecognitionExchange::statusOtherThan200()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reasonPhrase);
    QFETCH(QString, expectedStatusText);
    auto server = startServer();
    QVERIFY(server);
    // A 204 answer has no body by the rules of HTTP, so it is sent empty. The other rows carry a
    // good record, which shows that the status is what decides.
    ScriptedResponse response =
        ScriptedResponse::json(status == 204 ? QByteArray() : goodRecord,
                               "application/json; charset=utf-8", status);
    // Rows that leave the phrase empty still expect the standard one in the failure text, as in
    // "404 Not Found".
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

// A row describes a chain: hops is the number of redirecting addresses, /hop/1 onwards, and
// lastLocation is where the final one points.
void TestRecognitionExchange::redirects_data()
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
    // Listening on port 0 makes the system pick a free port. The number has to be read before
    // close(), after which the server no longer reports it, and closing makes a connection to that
    // port be refused.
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

void TestRecognitionExchange::redirects()
{
    QFETCH(int, status);
    QFETCH(int, hops);
    QFETCH(QByteArray, lastLocation);
    QFETCH(QString, expectedFailure);
    auto server = startServer();
    QVERIFY(server);
    // This has to come before the loop, which gives the value to the last hop. An empty Location
    // would not lead to the service.
    if (lastLocation.isEmpty())
        lastLocation = servicePath.toLatin1();
    // With five hops, /hop/1 leads to /hop/2 and so on, and /hop/5 leads to the service. With two
    // hops and lastLocation /hop/1, the second leads back to the first.
    for (int hop = 1; hop <= hops; ++hop) {
        const QByteArray next = hop < hops ? "/hop/" + QByteArray::number(hop + 1) : lastLocation;
        server->route("/hop/" + QByteArray::number(hop), ScriptedResponse::redirect(status, next));
    }
    // The service answers with a record in every row. A client that followed one redirect too many
    // would thus get a response and fail the check for none.
    server->route(servicePath.toLatin1(), ScriptedResponse::json(goodRecord));

    const QUrl firstHop = server->url(QStringLiteral("/hop/1"));
    const auto call = start(endpointFor(*server, firstHop.path()));
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    if (expectedFailure.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.failureText.value_or(QString())));
        // Each hop costs one request and the service itself one more: five redirects make six
        // requests.
        QCOMPARE(server->requests().size(), hops + 1);
        QCOMPARE(server->requests().last().target, servicePath.toLatin1());
    } else {
        QVERIFY(!outcome.response);
        const QString text = outcome.failureText.value_or(QString());
        // The failure names the address the call started from, not the hop where it stopped. The
        // closing bracket is left out of the match, so more text may follow that address.
        QVERIFY2(text.startsWith(expectedFailure + " (" + firstHop.toDisplayString()),
                 qPrintable(text));
        // A loop goes round until the bound: the first request and five redirects.
        const bool loops = lastLocation.startsWith("/hop/");
        // In the row with six hops, the sixth request is answered by the redirect that goes too
        // far, so the count equals hops. The loop visits 1, 2, 1, 2, 1, 2, also six requests
        // though hops is 2. The two single-hop rows stop after one.
        QCOMPARE(server->requests().size(), loops ? 6 : hops);
        QVERIFY(server->requests().last().target != servicePath.toLatin1());
    }
    // Every hop carries the POST and its body, not a bodiless GET.
    for (const RecordedRequest &request : server->requests()) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, server->requests().first().body);
    }
    QTRY_COMPARE(server->connectionsOpen(), 0);
    // This comes last because it sends another request to the same server, which would upset the
    // counts checked above.
    verifyNextCallWorks(*server, endpointFor(*server));
}

// Nobody listens at the service's port, or its host name does not resolve.
void TestRecognitionExchange::unreachableService_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("expectedFailure");

    // A port that was free a moment ago and has nobody listening now.
    QTcpServer placeholder;
    QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = placeholder.serverPort();
    placeholder.close();
    QTest::newRow("connection refused")
        << QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(servicePath))
        << QStringLiteral("Could not connect to the recognition service: the connection was refused");
    // The top-level domain .invalid is reserved and never registered, so the lookup has no host to
    // find.
    QTest::newRow("host not found")
        << QUrl(QStringLiteral("https://no-such-host.invalid") + servicePath)
        << QStringLiteral("Could not find the recognition service: the host name "
                          "\"no-such-host.invalid\" does not resolve");
}

void TestRecognitionExchange::unreachableService()
{
    QFETCH(QUrl, url);
    QFETCH(QString, expectedFailure);
    // No test CA is added to this endpoint: both rows fail before a TLS handshake could begin.
    RecognitionEndpoint endpoint;
    endpoint.url = url;
    // The resolver may take a while to give up on a name.
    endpoint.stallTimeout = 15s;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failureText.value_or(QString()), expectedFailure + addressText(endpoint.url));
}

void TestRecognitionExchange::resetMidBody()
{
    auto server = startServer();
    QVERIFY(server);
    ScriptedResponse response = ScriptedResponse::json(padTo(goodRecord, 8192));
    response.cut = ScriptedResponse::Cut::ResetInBody;
    // The record is far shorter than 4096 bytes and the rest is padding blanks, so the part that
    // arrives already contains a complete JSON object. The call must still fail, because the
    // announced length was not reached.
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

void TestRecognitionExchange::eachCallHasItsOwnConnection()
{
    auto server = startServer();
    QVERIFY(server);
    // One answer is queued for each of the two calls.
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

    // The number of requests is checked first, since the comparison of connection ids below
    // indexes both entries.
    QCOMPARE(server->requests().size(), 2);
    QCOMPARE(server->connectionsAccepted(), 2);
    QVERIFY(server->requests()[0].connectionId != server->requests()[1].connectionId);
}

void TestRecognitionExchange::eventLoopTurnsWhileWaiting()
{
    auto server = startServer();
    QVERIFY(server);
    ScriptedResponse slow = ScriptedResponse::json(goodRecord);
    // Half a second of silence at one tick every 10 ms allows about 50 ticks. The test asks for
    // 10, which leaves room for a slow machine.
    slow.headDelay = 500ms;
    server->enqueue(slow);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10ms);
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    // The ticker starts before the call, so a start() that blocked would show up as missing ticks.
    ticker.start();
    const auto call = start(endpointFor(*server));
    // start() must return while the exchange is still under way; otherwise the ticks would say
    // nothing about the time spent waiting.
    QVERIFY(!call->done);
    QVERIFY(finishes(*call));
    ticker.stop();
    QVERIFY(call->result().response);
    // A blocked thread would let at most one tick through after it returns; a free
    // one sees dozens in half a second.
    QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
}

// The guiless main supplies a QCoreApplication, enough for timers and sockets, so the test needs
// no display.
QTEST_GUILESS_MAIN(TestRecognitionExchange)
#include "tst_recognition_exchange.moc"
