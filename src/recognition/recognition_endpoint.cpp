/*
 * Joins the compiled-in base address with a fixed path and adds the environment's certificates;
 * the time, size and redirect bounds keep their defaults.
 */
#include "recognition/recognition_endpoint.h"

#include "recognition/trust_store.h"

#include <QString>

#ifndef RECOGNITION_BASE_URL
#error "RECOGNITION_BASE_URL must name the recognition service (scheme and host)"
#endif

namespace formulaclip {

namespace {
const QString recognitionPath = QStringLiteral("/cameraexp/api/v1/getlatex");
} // namespace

RecognitionEndpoint RecognitionEndpoint::fromBuild()
{
    QString base = QStringLiteral(RECOGNITION_BASE_URL);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    RecognitionEndpoint endpoint;
    endpoint.url = QUrl(base + recognitionPath);
    endpoint.extraCaCertificates = certificatesNamedByEnvironment();
    return endpoint;
}

RecognitionEndpoint RecognitionEndpoint::load()
{
    RecognitionEndpoint endpoint = fromBuild();
    // Called only to fill its static: tlsConfiguration() reads the store under this same
    // condition, and then finds it in memory.
    if (!endpoint.extraCaCertificates.isEmpty())
        systemStore();
    return endpoint;
}

} // namespace formulaclip
