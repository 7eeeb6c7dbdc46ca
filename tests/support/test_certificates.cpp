/*
 * Builds an EC certificate authority and its leaf certificates in memory with OpenSSL. Keys and
 * certificates are owned by unique_ptr with OpenSSL free calls as deleters. Each certificate goes
 * through NewCertificate for its fields, then AddExtension for its X509v3 extensions in the
 * issuer's context, then X509_sign with the authority's key. The result comes back as PEM text
 * through a memory BIO. The authority keeps its live key and root in Keys, and serials count up
 * from nextSerial_. Any OpenSSL failure goes through Require and aborts.
 */
#include "tests/support/test_certificates.h"

#include <cstdio>
#include <cstdlib>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

// Aborting instead of a gtest failure stops the run at once, after printing OpenSSL's error queue
// for the cause.
void Require(bool done, const char* what) {
    if (!done) {
        std::fprintf(stderr, "test certificates: %s failed\n", what);
        ERR_print_errors_fp(stderr);
        std::abort();
    }
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "EC key generation");
    return key;
}

// The BIO's buffer is not NUL-terminated and belongs to the BIO. It is copied by length before the
// BIO is freed.
std::string Pem(int (*write)(BIO*, void*), void* object) {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    Require(write(bio.get(), object) == 1, "PEM writing");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// The capture-free lambda converts to the plain function pointer that Pem takes, and the void*
// lets one Pem serve both object types.
std::string CertificatePem(X509* certificate) {
    return Pem([](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); },
               certificate);
}

std::string KeyPem(EVP_PKEY* key) {
    return Pem(
        [](BIO* bio, void* object) {
            // No cipher is given, so the key PEM is unencrypted.
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        key);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer is needed for the authority key identifier "keyid", which is read from the
    // issuer's subject key identifier. The subject is needed for the "hash" subject key
    // identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr, "certificate extension");
    // X509_add_ext stores its own copy, so the extension made here is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` with the subject and validity; not yet signed.
CertificatePtr NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial,
                              std::chrono::seconds validFrom, std::chrono::seconds validUntil) {
    CertificatePtr certificate(X509_new());
    Require(certificate != nullptr, "X509_new");
    // The version is zero-based, so 2 means X.509 v3, which extensions need.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Both times are relative to now. With the defaults, -3600 gives one hour ago and 86400 gives
    // a day from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(validFrom.count()));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(validUntil.count()));
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

} // namespace

struct TestCertificateAuthority::Keys {
    KeyPtr key;
    CertificatePtr certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = NewKey();
    keys_->certificate =
        NewCertificate(keys_->key.get(), commonName, 1, -std::chrono::hours(1), std::chrono::hours(24));
    X509* root = keys_->certificate.get();
    X509_set_issuer_name(root, X509_get_subject_name(root));
    AddExtension(root, root, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(root, root, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(root, root, NID_subject_key_identifier, "hash");
    Require(X509_sign(root, keys_->key.get(), EVP_sha256()) > 0, "signing the root");
    // root_ keeps only the PEM texts, while keys_ keeps the live key and certificate that Issue
    // signs with.
    root_ = TestCertificate{CertificatePem(root), KeyPem(keys_->key.get())};
}

// Defined here, where Keys is complete, because unique_ptr<Keys> needs the full type to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificate TestCertificateAuthority::IssueServerCertificate(const ServerCertificateOptions& options) {
    // The common name is the first DNS name, else the first IP, else "server". With the defaults
    // it is "localhost".
    const std::string commonName = !options.dnsNames.empty()      ? options.dnsNames.front()
                                   : !options.ipAddresses.empty() ? options.ipAddresses.front()
                                                                  : "server";
    std::string names;
    for (const std::string& dns : options.dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const std::string& ip : options.ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    return Issue(commonName, options.validFrom, options.validUntil, "serverAuth", names);
}

TestCertificate
TestCertificateAuthority::IssueCodeSigningCertificate(const CodeSigningCertificateOptions& options) {
    return Issue(options.commonName, options.validFrom, options.validUntil,
                 options.codeSigning ? "codeSigning" : "emailProtection", "");
}

TestCertificate TestCertificateAuthority::Issue(const std::string& commonName, std::chrono::seconds validFrom,
                                                std::chrono::seconds validUntil,
                                                const std::string& extendedKeyUsage,
                                                const std::string& alternativeNames) {
    const KeyPtr key = NewKey();
    // The root took serial 1, so issued certificates get 2, 3, …, which are unique within one
    // authority.
    const CertificatePtr certificate =
        NewCertificate(key.get(), commonName, nextSerial_++, validFrom, validUntil);
    X509* issuer = keys_->certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer));
    AddExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), issuer, NID_ext_key_usage, extendedKeyUsage);
    // "keyid" copies the root's subject key identifier, which the constructor added.
    AddExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid");
    if (!alternativeNames.empty()) {
        AddExtension(certificate.get(), issuer, NID_subject_alt_name, alternativeNames);
    }
    // Signed with the authority's key, not the new certificate's own key.
    Require(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a certificate");
    return TestCertificate{CertificatePem(certificate.get()), KeyPem(key.get())};
}

} // namespace test_support
