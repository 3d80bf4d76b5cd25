// The connection opened while the user chooses a clip: opened when the press starts,
// taken by the press's request, closed with the press otherwise; one kept at a time.

#include <QFuture>
#include <QPromise>
#include <QTest>

#include <memory>

#include "recognition/connection_ahead.h"
#include "tests/recognition/exchange_fixture.h"

using namespace formulaclip;
using namespace formulaclip::test;

class TestConnectionAhead : public QObject, protected ExchangeFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpPki(); }
    void cleanup() { clearEnvironment(); }

    // The press's request goes out on the connection opened for it; a press that
    // ends without taking it closes it.
    void pressKeepsItsConnectionUntilTakenOrOver_data()
    {
        QTest::addColumn<bool>("clipComes");
        QTest::newRow("a clip: the request takes it") << true;
        QTest::newRow("no clip: it closes with the press") << false;
    }

    void pressKeepsItsConnectionUntilTakenOrOver()
    {
        QFETCH(bool, clipComes);
        auto server = startServer();
        QVERIFY(server);
        server->enqueue(ScriptedResponse::json(goodRecord));
        const RecognitionEndpoint endpoint = endpointFor(*server);
        ConnectionAhead ahead;

        std::shared_ptr<Call> call;
        {
            ConnectionAhead::Press press = ahead.press(QtFuture::makeReadyFuture(endpoint));
            QTRY_COMPARE(server->handshakesCompleted(), 1);
            press.captureEnded();
            if (clipComes) {
                std::unique_ptr<RecognitionConnection> connection = press.take();
                QVERIFY(connection);
                call = startTask(postRecognitionRequest(RequestImage("ab+/cQ=="), endpoint, std::move(connection)));
                QVERIFY(finishes(*call));
            }
        }
        QTRY_COMPARE(server->connectionsOpen(), 0);
        QCOMPARE(server->connectionsAccepted(), 1);
        if (clipComes) {
            QVERIFY2(call->result().response, qPrintable(call->result().failureText.value_or(QString())));
            QCOMPARE(server->requests().size(), 1);
            QCOMPARE(server->requests().first().connectionId, 1);
        } else {
            QVERIFY(server->requests().isEmpty());
        }
    }

    // The endpoint comes from a worker thread and may be known only after the
    // press started: the connection opens then if the capture is still under way,
    // and not at all once it is over.
    void endpointKnownAfterThePressStarted_data()
    {
        QTest::addColumn<bool>("stillCapturing");
        QTest::newRow("while the user still drags: opened then") << true;
        QTest::newRow("after the capture ended: nothing opened") << false;
    }

    void endpointKnownAfterThePressStarted()
    {
        QFETCH(bool, stillCapturing);
        auto server = startServer();
        QVERIFY(server);
        QPromise<RecognitionEndpoint> endpoint;
        endpoint.start();
        ConnectionAhead ahead;
        ConnectionAhead::Press press = ahead.press(endpoint.future());
        if (!stillCapturing)
            press.captureEnded();
        QTest::qWait(50);
        QCOMPARE(server->connectionsAccepted(), 0);

        endpoint.addResult(endpointFor(*server));
        endpoint.finish();
        if (stillCapturing) {
            QTRY_COMPARE(server->handshakesCompleted(), 1);
        } else {
            QTest::qWait(200);
            QCOMPARE(server->connectionsAccepted(), 0);
        }
        press.captureEnded();
        QCOMPARE(bool(press.take()), stillCapturing);
    }

    // One connection is kept: a newer press's replaces the one an older press
    // still held, and the older press's request goes out on one of its own.
    void newerPressReplacesTheOlderOnesConnection()
    {
        auto server = startServer();
        QVERIFY(server);
        const RecognitionEndpoint endpoint = endpointFor(*server);
        ConnectionAhead ahead;
        ConnectionAhead::Press older = ahead.press(QtFuture::makeReadyFuture(endpoint));
        QTRY_COMPARE(server->handshakesCompleted(), 1);
        ConnectionAhead::Press newer = ahead.press(QtFuture::makeReadyFuture(endpoint));
        QTRY_COMPARE(server->handshakesCompleted(), 2);
        QTRY_COMPARE(server->connectionsOpen(), 1);
        older.captureEnded();
        newer.captureEnded();
        QVERIFY(!older.take());
        QVERIFY(newer.take());
    }

    // The page may go while its press still runs: the connection goes with it,
    // and the press's last steps touch nothing.
    void pressOutlivingItsOwnerIsHarmless()
    {
        auto server = startServer();
        QVERIFY(server);
        auto ahead = std::make_unique<ConnectionAhead>();
        ConnectionAhead::Press press = ahead->press(QtFuture::makeReadyFuture(endpointFor(*server)));
        QTRY_COMPARE(server->handshakesCompleted(), 1);
        ahead.reset();
        QTRY_COMPARE(server->connectionsOpen(), 0);
        press.captureEnded();
        QVERIFY(!press.take());
    }
};

QTEST_GUILESS_MAIN(TestConnectionAhead)
#include "tst_connection_ahead.moc"
