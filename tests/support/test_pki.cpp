#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace formulaclip::test {

namespace {

struct KeyFree { void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509 *cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO *bio) const { BIO_free(bio); } };
struct ExtFree { void operator()(X509_EXTENSION *ext) const { X509_EXTENSION_free(ext); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtFree>;

[[noreturn]] void fail(const char *what)
{
    std::string message = std::string("test PKI: ") + what;
    if (const unsigned long code = ERR_get_error()) {
        char detail[256];
        ERR_error_string_n(code, detail, sizeof detail);
        message += ": ";
        message += detail;
    }
    throw std::runtime_error(message);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot generate a P-256 key");
    return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension || X509_add_ext(cert, extension.get(), -1) != 1)
        fail("cannot add a certificate extension");
}

// Fills in everything but the extensions that depend on the issuer.
CertPtr newCertificate(EVP_PKEY *key, const QString &commonName, std::chrono::seconds validFrom,
                       std::chrono::seconds validUntil)
{
    CertPtr cert(X509_new());
    if (!cert)
        fail("cannot allocate a certificate");
    X509_set_version(cert.get(), 2); // X.509 v3: extensions are needed
    // Random serials: OpenSSL and Qt may cache by issuer and serial, and every run
    // makes a fresh CA whose certificates must never be taken for another run's.
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail("no random bytes for a serial number");
    serial[0] &= 0x7f;
    uint64_t value = 0;
    for (unsigned char byte : serial)
        value = (value << 8) | byte;
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), value | 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(validFrom.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(validUntil.count()));
    X509_set_pubkey(cert.get(), key);
    const QByteArray name = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(name.constData()), -1,
                               -1, 0);
    return cert;
}

void sign(X509 *cert, EVP_PKEY *issuerKey)
{
    if (X509_sign(cert, issuerKey, EVP_sha256()) == 0)
        fail("cannot sign a certificate");
}

QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

TestIdentity toIdentity(X509 *cert, EVP_PKEY *key)
{
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
               != 1)
        fail("cannot write PEM");
    TestIdentity identity;
    identity.certificatePem = bioContents(certBio.get());
    identity.privateKeyPem = bioContents(keyBio.get());
    identity.certificate = QSslCertificate(identity.certificatePem, QSsl::Pem);
    identity.privateKey = QSslKey(identity.privateKeyPem, QSsl::Ec, QSsl::Pem);
    if (identity.certificate.isNull() || identity.privateKey.isNull())
        throw std::runtime_error("test PKI: Qt cannot read the certificate or key it was given");
    return identity;
}

std::string subjectAltNames(const ServerCertificateSpec &wanted)
{
    std::string names;
    for (const QString &dns : wanted.dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns.toStdString();
    for (const QString &ip : wanted.ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip.toStdString();
    return names;
}

void addServerExtensions(X509 *cert, X509 *issuer, const ServerCertificateSpec &wanted)
{
    addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert, issuer, NID_subject_key_identifier, "hash");
    if (issuer != cert)
        addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
    const std::string names = subjectAltNames(wanted);
    if (!names.empty())
        addExtension(cert, issuer, NID_subject_alt_name, names);
}

} // namespace

struct TestPki::Private {
    KeyPtr key;
    CertPtr cert;
    TestIdentity identity;
};

TestPki::TestPki() : d(std::make_unique<Private>())
{
    d->key = newKey();
    d->cert = newCertificate(d->key.get(), QStringLiteral("Formula Clip test CA"),
                             -std::chrono::hours(1), std::chrono::hours(24 * 7));
    X509_set_issuer_name(d->cert.get(), X509_get_subject_name(d->cert.get()));
    addExtension(d->cert.get(), d->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(d->cert.get(), d->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(d->cert.get(), d->cert.get(), NID_subject_key_identifier, "hash");
    sign(d->cert.get(), d->key.get());
    d->identity = toIdentity(d->cert.get(), d->key.get());
}

TestPki::~TestPki() = default;

const TestIdentity &TestPki::authority() const
{
    return d->identity;
}

TestIdentity TestPki::issue(const ServerCertificateSpec &wanted) const
{
    const KeyPtr key = newKey();
    const CertPtr cert = newCertificate(key.get(), wanted.commonName, wanted.validFrom, wanted.validUntil);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(d->cert.get()));
    addServerExtensions(cert.get(), d->cert.get(), wanted);
    sign(cert.get(), d->key.get());
    return toIdentity(cert.get(), key.get());
}

TestIdentity TestPki::selfSigned(const ServerCertificateSpec &wanted)
{
    const KeyPtr key = newKey();
    const CertPtr cert = newCertificate(key.get(), wanted.commonName, wanted.validFrom, wanted.validUntil);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addServerExtensions(cert.get(), cert.get(), wanted);
    sign(cert.get(), key.get());
    return toIdentity(cert.get(), key.get());
}

} // namespace formulaclip::test
