#pragma once
// The certificates the exchange trusts: the system's CA store, plus what the
// user's environment names.

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace formulaclip {

// The certificates named by SSL_CERT_FILE and SSL_CERT_DIR, each once.
QList<QSslCertificate> certificatesNamedByEnvironment();

// The system's CA store, read at the first call.
const QList<QSslCertificate> &systemStore();

// Qt's default TLS configuration, trusting `extraCaCertificates` on top of the
// system's store.
QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraCaCertificates);

} // namespace formulaclip
