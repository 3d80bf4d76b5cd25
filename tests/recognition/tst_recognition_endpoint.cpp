// Where the exchange goes and whom it trusts: certificates refused, trust the
// environment names, the system's proxy.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSslError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "recognition/trust_store.h"
#include "tests/recognition/exchange_fixture.h"

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

// Runs exchanges against a loopback TLS server and judges trust and routing by their outcome: a
// record, a failure text, or what a server or proxy was asked. The `_data` functions supply rows
// and the test of the same name runs once for each. The PKI is set up once and shared through
// `m_pki`, while servers, folders and proxies belong to a single run. Trust and proxy settings
// travel through environment variables, which are process-wide, so a test sets them before it
// makes its calls and `cleanup()` follows every row.
class TestRecognitionEndpoint : public QObject, protected ExchangeFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpPki(); }
    void cleanup() { clearEnvironment(); }

    void refusedCertificates_data();
    void refusedCertificates();
    void trustNamedByEnvironment_data();
    void trustNamedByEnvironment();
    void environmentCertificatesEachOnce_data();
    void environmentCertificatesEachOnce();
    void systemProxy();
};

void TestRecognitionEndpoint::refusedCertificates_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSslError::SslError>("expectedError");

    QTest::newRow("self-signed") << QStringLiteral("self-signed")
                                 << QSslError::SelfSignedCertificate;
    QTest::newRow("expired") << QStringLiteral("expired") << QSslError::CertificateExpired;
    QTest::newRow("issued for another host") << QStringLiteral("wrong host")
                                             << QSslError::HostNameMismatch;
}

// Each kind gets a certificate with one thing wrong, so the error named in the failure text can
// only come from that defect. The server has a good answer queued, which means a client that let
// the certificate pass would return a record and fail the test.
void TestRecognitionEndpoint::refusedCertificates()
{
    QFETCH(QString, kind);
    QFETCH(QSslError::SslError, expectedError);
    ServerCertificateSpec wanted;
    TestIdentity identity;
    if (kind == u"self-signed") {
        identity = TestPki::selfSigned(wanted);
    } else if (kind == u"expired") {
        // Negative offsets put the whole validity period in the past: it began 30 days ago and
        // ended 24 hours ago. The issuer is still the test CA, leaving expiry as the defect.
        wanted.validFrom = -std::chrono::hours(24 * 30);
        wanted.validUntil = -std::chrono::hours(24);
        identity = m_pki->issue(wanted);
    } else {
        // Both lists are replaced. With the addresses left in place, the loopback server could
        // still match by IP and the host name error would not arise.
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
    // The expected wording is taken from Qt itself, so the check does not depend on how Qt phrases
    // the error.
    QVERIFY2(text.contains(QSslError(expectedError).errorString()), qPrintable(text));
    QVERIFY2(text.endsWith(addressText(server->url(servicePath))), qPrintable(text));
    // The refusal has to come during the handshake: the clip must not have been sent to a server
    // that failed the check.
    QVERIFY(server->requests().isEmpty());
}

void TestRecognitionEndpoint::trustNamedByEnvironment_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("value"); // %1: the folder holding ca.pem
    QTest::addColumn<bool>("expectRecord");

    QTest::newRow("nothing named: the test CA is unknown") << QByteArray() << QString() << false;
    QTest::newRow("SSL_CERT_FILE") << QByteArray("SSL_CERT_FILE")
                                   << QStringLiteral("%1/ca.pem") << true;
    QTest::newRow("SSL_CERT_DIR") << QByteArray("SSL_CERT_DIR") << QStringLiteral("%1") << true;
    // The first folder does not exist, so this row passes only if the search goes on to the next
    // entry. The separator is Qt's for the platform, a colon on Unix and a semicolon on Windows.
    QTest::newRow("SSL_CERT_DIR, second of a list")
        << QByteArray("SSL_CERT_DIR") << QStringLiteral("%1/missing") + QDir::listSeparator() + "%1"
        << true;
}

void TestRecognitionEndpoint::trustNamedByEnvironment()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    QFETCH(bool, expectRecord);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile caFile(folder.filePath(QStringLiteral("ca.pem")));
    QVERIFY(caFile.open(QIODevice::WriteOnly));
    caFile.write(m_pki->authority().certificatePem);
    // Closing flushes the buffered PEM to disk before the client looks for it.
    caFile.close();
    if (!variable.isEmpty())
        qputenv(variable.constData(), value.arg(folder.path()).toLocal8Bit());
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(ScriptedResponse::json(goodRecord));

    // The scheme and path are checked here because the next step overwrites the whole URL. Only
    // the URL is replaced; the endpoint's other settings stay as `fromBuild()` gave them.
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

void TestRecognitionEndpoint::environmentCertificatesEachOnce_data()
{
    QTest::addColumn<QString>("certFile"); // %1: the folder below
    QTest::addColumn<QString>("certDir");
    QTest::addColumn<QStringList>("expected"); // "ca", "other"

    // The folder as OpenSSL keeps it: each certificate in a file and under a
    // link named by its hash, a bundle of them all (with CRLF line endings and
    // text between the blocks), and files that hold no certificate.
    const QStringList both{QStringLiteral("ca"), QStringLiteral("other")};
    QTest::newRow("the bundle") << QStringLiteral("%1/bundle.crt") << QString() << both;
    QTest::newRow("the folder") << QString() << QStringLiteral("%1") << both;
    QTest::newRow("the bundle, and the folder holding it")
        << QStringLiteral("%1/bundle.crt") << QStringLiteral("%1") << both;
    // With the folder at `certs`, the second entry resolves to `link` beside it, which points back
    // to `certs`. The two path strings differ although the files are the same, so comparing paths
    // as text would not be enough to avoid duplicates.
    QTest::newRow("the folder twice, once through a link")
        << QString() << QStringLiteral("%1") + QDir::listSeparator() + QStringLiteral("%1/../link") << both;
    QTest::newRow("one file") << QStringLiteral("%1/other.pem") << QString() << QStringList{QStringLiteral("other")};
    QTest::newRow("a block without its end") << QStringLiteral("%1/cut.pem") << QString() << QStringList();
    QTest::newRow("nothing there") << QStringLiteral("%1/missing.pem") << QStringLiteral("%1/missing")
                                   << QStringList();
}

void TestRecognitionEndpoint::environmentCertificatesEachOnce()
{
    QFETCH(QString, certFile);
    QFETCH(QString, certDir);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The certificates sit one level below the temporary root so that the link to their folder can
    // lie outside it.
    const QString folder = root.filePath(QStringLiteral("certs"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(folder, root.filePath(QStringLiteral("link"))));
    const QMap<QString, QSslCertificate> named{{QStringLiteral("ca"), m_pki->authority().certificate},
                                               {QStringLiteral("other"), TestPki::selfSigned().certificate}};
    // A short write counts as a failure too, and the file is closed when the lambda returns, so
    // later steps see its full content.
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(folder + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    const QByteArray caPem = named[QStringLiteral("ca")].toPem();
    const QByteArray otherPem = named[QStringLiteral("other")].toPem();
    QByteArray bundle = "# ca\n" + caPem + "# other\n" + otherPem;
    bundle.replace("\n", "\r\n");
    QVERIFY(write(QStringLiteral("ca.pem"), caPem));
    QVERIFY(write(QStringLiteral("other.pem"), otherPem));
    QVERIFY(write(QStringLiteral("bundle.crt"), bundle));
    // Keeps the opening line and the encoded data but stops just before the closing line.
    QVERIFY(write(QStringLiteral("cut.pem"), caPem.left(caPem.indexOf("-----END"))));
    QVERIFY(write(QStringLiteral("README"), "Certificates this machine trusts.\n"));
    // The link names have the form of OpenSSL's hash names but are fixed, not computed from the
    // certificates.
    QVERIFY(QFile::link(folder + QStringLiteral("/ca.pem"), folder + QStringLiteral("/0123abcd.0")));
    QVERIFY(QFile::link(folder + QStringLiteral("/other.pem"), folder + QStringLiteral("/4567ef01.0")));
    if (!certFile.isEmpty())
        qputenv("SSL_CERT_FILE", certFile.arg(folder).toLocal8Bit());
    if (!certDir.isEmpty())
        qputenv("SSL_CERT_DIR", certDir.arg(folder).toLocal8Bit());

    QStringList found;
    // Turns each certificate back into its name by equality; one that is not in the map shows up
    // as "unknown" and fails the comparison.
    for (const QSslCertificate &certificate : certificatesNamedByEnvironment())
        found << named.key(certificate, QStringLiteral("unknown"));
    // Sorting makes the order of discovery irrelevant but keeps repeats: a CA read twice gives
    // "ca", "ca", "other", which differs from the expected pair.
    found.sort();
    QCOMPARE(found, expected);
}

void TestRecognitionEndpoint::systemProxy()
{
    // A proxy on loopback that notes what it was asked and hangs up.
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    QByteArray proxyRequest;
    connect(&proxy, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = proxy.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            // The request head may arrive in several pieces, so it is gathered until the blank
            // line that ends it. The buffer is shared by all connections to the proxy.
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
    // Names under `.invalid` never resolve in DNS, so the proxy has to be handed the host name
    // itself.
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
    // Nothing is awaited on a connection opened ahead, so the proxy's record is polled. It was
    // cleared first, or the previous call's CONNECT would satisfy this at once.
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
    // The answer must really arrive: a call that never went out would also leave no trace at the
    // proxy.
    QVERIFY2(localCall->result().response,
             qPrintable(localCall->result().failureText.value_or(QString())));
    QVERIFY2(!proxyRequest.contains(localAuthority), proxyRequest.constData());
}

QTEST_GUILESS_MAIN(TestRecognitionEndpoint)
#include "tst_recognition_endpoint.moc"
