#include "recognition/trust_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace formulaclip {

namespace {

// The files SSL_CERT_FILE and SSL_CERT_DIR name, each once: OpenSSL's hashed
// folders hold every certificate twice (its file and a link under its
// subject's hash), and SSL_CERT_FILE is often a bundle that also lies in
// SSL_CERT_DIR.
QStringList filesNamedByEnvironment()
{
    QStringList named;
    if (const QString file = qEnvironmentVariable("SSL_CERT_FILE"); !file.isEmpty())
        named << file;
    const QStringList folders =
        qEnvironmentVariable("SSL_CERT_DIR").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            named << entry.filePath();
    }
    QStringList files;
    QSet<QString> seen;
    for (const QString &path : std::as_const(named)) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen.insert(canonical);
        files << canonical;
    }
    return files;
}

} // namespace

// OpenSSL-based tools trust what SSL_CERT_FILE and SSL_CERT_DIR name; Qt 6.4's OpenSSL
// backend reads a fixed list of folders instead. Reading them ourselves only adds
// what the user's own environment names; every check stays on.
//
// Parsing is what costs, about a millisecond a certificate here (OpenSSL 3.0 decodes
// each public key through its provider lookup), and a system's store named by both
// variables holds each certificate up to four times: each PEM block is parsed once,
// the first time its text is seen.
QList<QSslCertificate> certificatesNamedByEnvironment()
{
    static constexpr QByteArrayView begin = "-----BEGIN CERTIFICATE-----";
    static constexpr QByteArrayView end = "-----END CERTIFICATE-----";
    QList<QSslCertificate> found;
    QSet<QByteArray> seenBlocks;
    for (const QString &path : filesNamedByEnvironment()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        for (qsizetype from = text.indexOf(begin); from >= 0; from = text.indexOf(begin, from)) {
            const qsizetype to = text.indexOf(end, from + begin.size());
            if (to < 0)
                break;
            const QByteArray block = text.sliced(from, to + end.size() - from);
            from = to + end.size();
            // The same certificate reads the same whatever its line endings.
            QByteArray content = block;
            content.removeIf([](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
            if (seenBlocks.contains(content))
                continue;
            seenBlocks.insert(content);
            found += QSslCertificate::fromData(block, QSsl::Pem);
        }
    }
    return found;
}

// Reading the system store took 100-400 ms here (288 certificates on Debian 12: each
// file, and the bundle of them all again), so it is read once per process
// (thread-safe: a function-local static).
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
