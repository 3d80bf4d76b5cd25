// The connection opened ahead of a clip: it carries the request, closes unused, and
// lets a request go out once more only when it was closed under it.

#include <QTest>

#include <memory>

#include "tests/recognition/exchange_fixture.h"

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

// A connection that ends before any byte of the answer may have carried the request
// to the service or not; the request goes out again only when that connection was
// one kept open ahead of it (a server may end a kept connection just as the request
// leaves), and only once. A service that resets every connection gets the request
// once, or twice on a connection opened ahead, never more.
enum class KeptConnection { None, Open, ClosedWhileIdle, ClosedAsTheRequestArrives };
Q_DECLARE_METATYPE(KeptConnection)

class TestRecognitionConnection : public QObject, protected ExchangeFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpPki(); }
    void cleanup() { clearEnvironment(); }

    void connectionOpenedAheadCarriesTheRequest_data();
    void connectionOpenedAheadCarriesTheRequest();
    void connectionOpenedAheadClosesUnused();
    void requestRightAfterOpeningWaitsForTheConnection();
    void resetBeforeAnswer_data();
    void resetBeforeAnswer();
};

// While the user chooses the clip, the connection is opened (TCP and TLS); the request
// then goes out on it rather than on one of its own. A server may end a connection it has
// held idle for a while, so a user who takes long over the rectangle can find it gone: the
// request then goes out on a new one.
void TestRecognitionConnection::connectionOpenedAheadCarriesTheRequest_data()
{
    QTest::addColumn<bool>("closedByTheServer");
    QTest::newRow("kept open") << false;
    QTest::newRow("closed by the server before the clip") << true;
}

void TestRecognitionConnection::connectionOpenedAheadCarriesTheRequest()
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

    const auto completion = startTask(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, std::move(ahead)));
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

void TestRecognitionConnection::connectionOpenedAheadClosesUnused()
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
void TestRecognitionConnection::requestRightAfterOpeningWaitsForTheConnection()
{
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));
    const RecognitionEndpoint endpoint = endpointFor(*server);

    const auto completion =
        startTask(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, RecognitionConnection::open(endpoint)));
    QVERIFY(finishes(*completion));
    QVERIFY2(completion->result().response,
             qPrintable(completion->result().failureText.value_or(QString())));
    QCOMPARE(server->connectionsAccepted(), 1);
    QCOMPARE(server->requests().size(), 1);
}

void TestRecognitionConnection::resetBeforeAnswer_data()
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

void TestRecognitionConnection::resetBeforeAnswer()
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

    const auto completion = startTask(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, std::move(ahead)));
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

QTEST_GUILESS_MAIN(TestRecognitionConnection)
#include "tst_recognition_connection.moc"
