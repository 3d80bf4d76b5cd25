// Reading the CAs the environment names, where it names a Debian machine's
// own store as many do (SSL_CERT_FILE the bundle, SSL_CERT_DIR the hashed
// folder that holds it: each certificate is found there up to four times),
// against Qt's read of the system's store, which the exchange then needs as
// well. Both are done once per process, on a worker thread, before the
// first request can go out.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslConfiguration>

#include "recognition/trust_store.h"

namespace {

const char *const bundle = "/etc/ssl/certs/ca-certificates.crt";
const char *const folder = "/etc/ssl/certs";

// Reads the certificates again and again; how many there were.
template <typename Read>
void readRepeatedly(benchmark::State &state, Read read)
{
    qsizetype count = 0;
    for (auto _ : state) {
        const QList<QSslCertificate> certificates = read();
        count = certificates.size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["certificates"] = double(count);
}

void environmentCertificates(benchmark::State &state)
{
    if (!QFileInfo::exists(QString::fromLatin1(bundle))) {
        state.SkipWithError("no CA bundle at /etc/ssl/certs");
        return;
    }
    qputenv("SSL_CERT_FILE", bundle);
    qputenv("SSL_CERT_DIR", folder);
    readRepeatedly(state, &formulaclip::certificatesNamedByEnvironment);
}

void systemStore(benchmark::State &state)
{
    readRepeatedly(state, &QSslConfiguration::systemCaCertificates);
}

} // namespace

BENCHMARK(environmentCertificates)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(systemStore)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    // Qt's TLS backend is a plugin, found through the application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
