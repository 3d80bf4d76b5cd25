#pragma once
// RecognitionEndpoint: where the exchange goes, whom it trusts, and its bounds.

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QtGlobal>

#include <chrono>

namespace formulaclip {

// Where and how the exchange goes. fromBuild() gives the production values; tests
// point it at a loopback server and shorten the bounds.
struct RecognitionEndpoint {
    QUrl url;                                    // base address + "/cameraexp/api/v1/getlatex"
    std::chrono::milliseconds stallTimeout{30000}; // abort when no byte moved this long
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    int maxRedirects = 5;
    // Trusted on top of the system's CA store. Production: the certificates named by
    // SSL_CERT_FILE / SSL_CERT_DIR, which Qt 6.4's OpenSSL backend ignores by itself.
    QList<QSslCertificate> extraCaCertificates;

    static RecognitionEndpoint fromBuild();
    // fromBuild(), and also reads the system's CA store when the exchange will need it:
    // everything that touches the disk, for a worker thread to do ahead of time.
    static RecognitionEndpoint load();
};

} // namespace formulaclip
