#include "recognition/trust_store.h"

#include <QDir>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace formulaclip {

// OpenSSL-based tools trust what SSL_CERT_FILE and SSL_CERT_DIR name; Qt 6.4's OpenSSL
// backend reads a fixed list of folders instead. Reading them ourselves only adds
// what the user's own environment names; every check stays on.
QList<QSslCertificate> certificatesNamedByEnvironment()
{
    QList<QSslCertificate> found;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty())
        found += QSslCertificate::fromPath(file, QSsl::Pem);
    const QStringList folders =
        qEnvironmentVariable("SSL_CERT_DIR").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        found += QSslCertificate::fromPath(QDir(folder).filePath(QStringLiteral("*")), QSsl::Pem,
                                           QSslCertificate::PatternSyntax::Wildcard);
    }
    // OpenSSL's hashed folders hold each certificate twice (file and hash link).
    QList<QSslCertificate> unique;
    QSet<QSslCertificate> seen;
    for (const QSslCertificate &certificate : std::as_const(found)) {
        if (!seen.contains(certificate)) {
            seen.insert(certificate);
            unique.append(certificate);
        }
    }
    return unique;
}

// Reading the system store took 100-250 ms here (288 certificates on Debian 12), so it
// is read once per process (thread-safe: a function-local static).
const QList<QSslCertificate> &systemStore()
{
    static const QList<QSslCertificate> store = QSslConfiguration::systemCaCertificates();
    return store;
}

QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraCaCertificates)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificates.isEmpty()) {
        // A configuration given CA certificates of its own may no longer load the system
        // store on demand: name the system store too, so an addition never takes trust
        // away.
        configuration.setCaCertificates(systemStore() + configuration.caCertificates()
                                        + extraCaCertificates);
    }
    return configuration;
}

} // namespace formulaclip
