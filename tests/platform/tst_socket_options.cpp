// Turning Nagle's algorithm off on this process's connections to one port.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "platform/socket_options.h"
#include "tests/support/socket_probe.h"

using namespace formulaclip;
using namespace formulaclip::test;

class TestSocketOptions : public QObject {
    Q_OBJECT

private slots:
    void noDelayTouchesOnlyConnectionsToThePort();
};

void TestSocketOptions::noDelayTouchesOnlyConnectionsToThePort()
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

QTEST_GUILESS_MAIN(TestSocketOptions)
#include "tst_socket_options.moc"
