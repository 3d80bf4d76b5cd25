#pragma once
// TestPki: a throw-away certificate authority made at test time, and the server
// certificates that tests present to the client, good and bad.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <chrono>
#include <memory>

namespace formulaclip::test {

// A certificate with its private key, in the forms Qt and files want.
struct TestIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
    QByteArray certificatePem;
    QByteArray privateKeyPem;
};

// What a server certificate says about itself, and how long it is valid.
struct ServerCertificateSpec {
    QString commonName = QStringLiteral("Formula Clip test server");
    QList<QString> dnsNames{QStringLiteral("localhost")};
    QList<QString> ipAddresses{QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    // Relative to now; a validity that ended before now makes an expired certificate.
    std::chrono::seconds validFrom = -std::chrono::hours(1);
    std::chrono::seconds validUntil = std::chrono::hours(24);
};

// A CA made on the spot (P-256 keys, SHA-256 signatures), so no key or certificate
// is ever stored in the tree and none can go stale.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki &) = delete;
    TestPki &operator=(const TestPki &) = delete;

    // The CA certificate a client must trust to accept issue()'s certificates.
    const TestIdentity &authority() const;

    // A server certificate signed by the CA.
    TestIdentity issue(const ServerCertificateSpec &wanted = {}) const;
    // A server certificate for loopback signed by its own key: no CA vouches for it.
    static TestIdentity selfSigned(const ServerCertificateSpec &wanted = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace formulaclip::test
