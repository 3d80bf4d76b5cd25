#pragma once
// What the recognition library's tests share: a loopback HTTPS server per test whose
// certificates come from a CA made when the test program starts, an endpoint that
// points at it, and calls run in the test's event loop.

#include <QString>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <memory>

#include "recognition/recognition_request.h"
#include "tests/support/https_test_server.h"
#include "tests/support/run_task.h"
#include "tests/support/test_pki.h"

namespace formulaclip::test {

inline const QString servicePath = QStringLiteral("/cameraexp/api/v1/getlatex");

inline QByteArray recordWithLatex(const QByteArray &latexBytes)
{
    return R"({"latex":")" + latexBytes
           + R"(","ocrText":null,"solution":"","timestamp":1700000000000,"isError":false,)"
             R"("errorMessage":"","customLatex":"","keyboardLatexInput":""})";
}

inline const QByteArray goodRecord = recordWithLatex(R"(\\frac{a}{b})");

// `json` followed by spaces up to `size` bytes.
inline QByteArray padTo(QByteArray json, qsizetype size)
{
    json.append(size - json.size(), ' ');
    return json;
}

using Call = TaskRun<RecognitionOutcome>;

// Starts one call; the test's event loop runs it while the test waits with finishes().
inline std::shared_ptr<Call> start(RecognitionEndpoint endpoint, RequestImage image = RequestImage("ab+/cQ=="))
{
    return startTask(postRecognitionRequest(std::move(image), std::move(endpoint)));
}

inline QString addressText(const QUrl &url)
{
    return QStringLiteral(" (") + url.toDisplayString() + QLatin1Char(')');
}

// A record when one is expected, else exactly `failure` followed by the address.
inline void verifyRecordOrFailure(const RecognitionOutcome &outcome, bool expectRecord, const QString &failure,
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
inline void verifyNextCallWorks(HttpsTestServer &server, const RecognitionEndpoint &endpoint)
{
    server.enqueue(ScriptedResponse::json(goodRecord));
    const auto next = start(endpoint);
    QVERIFY(finishes(*next));
    QVERIFY2(next->result().response, qPrintable(next->result().failureText.value_or(QString())));
}

// The variables the exchange reads from the environment: the developer's own must not
// leak into a test, nor one test's into the next.
inline void clearEnvironment()
{
    for (const char *name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY",
                             "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"})
        qunsetenv(name);
}

// The servers and endpoints of one test program; its test class derives from it and
// calls setUpPki() from initTestCase().
class ExchangeFixture {
protected:
    void setUpPki()
    {
        clearEnvironment();
        m_pki = std::make_unique<TestPki>();
    }

    std::unique_ptr<HttpsTestServer> startServer(TestIdentity identity)
    {
        auto server = std::make_unique<HttpsTestServer>(std::move(identity));
        if (!server->listenOnLoopback())
            return nullptr;
        return server;
    }
    std::unique_ptr<HttpsTestServer> startServer() { return startServer(m_pki->issue()); }

    RecognitionEndpoint endpointFor(const HttpsTestServer &server, const QString &path = servicePath) const
    {
        RecognitionEndpoint endpoint;
        endpoint.url = server.url(path);
        endpoint.stallTimeout = std::chrono::seconds(10);
        endpoint.extraCaCertificates = {m_pki->authority().certificate};
        return endpoint;
    }

    std::unique_ptr<TestPki> m_pki;
};

} // namespace formulaclip::test
