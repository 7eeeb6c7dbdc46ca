#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A certificate and its private key as PEM texts.
struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
};

// What a server certificate says of itself.
struct ServerCertificateOptions {
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> ipAddresses{"127.0.0.1"};
    // Valid from this far before now until this far after now; a negative end makes an expired one.
    std::chrono::seconds validFrom{-std::chrono::hours(1)};
    std::chrono::seconds validUntil{std::chrono::hours(24)};
};

// What a code-signing certificate says of itself.
struct CodeSigningCertificateOptions {
    std::string commonName = "Test Code Signer";
    // Valid from this far before now until this far after now; a negative end makes an expired one.
    std::chrono::seconds validFrom{-std::chrono::hours(1)};
    std::chrono::seconds validUntil{std::chrono::hours(24)};
    // The extended key usage: code signing, or something else (e-mail protection) for a certificate that
    // may not sign code.
    bool codeSigning = true;
};

// A certificate authority made at test time (a P-256 key, a self-signed root valid for a day) that issues
// server and code-signing certificates. Two authorities made one after the other are unrelated: one stands
// for a known root, the other for an unknown one.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& certificatePem() const { return root_.certificatePem; }

    // A server certificate (serverAuth, the names as subject alternative names) signed by this authority.
    // Aborts the test program when OpenSSL fails.
    TestCertificate IssueServerCertificate(const ServerCertificateOptions& options = {});
    // A code-signing certificate (digitalSignature, codeSigning) signed by this authority. Aborts as above.
    TestCertificate IssueCodeSigningCertificate(const CodeSigningCertificateOptions& options = {});

private:
    // A certificate for a new key, signed by this authority: the usual end-entity extensions, the extended
    // key usage and the subject alternative names when there are any.
    TestCertificate Issue(const std::string& commonName, std::chrono::seconds validFrom,
                          std::chrono::seconds validUntil, const std::string& extendedKeyUsage,
                          const std::string& alternativeNames);

    struct Keys;
    std::unique_ptr<Keys> keys_;
    TestCertificate root_;
    long nextSerial_ = 2;
};

} // namespace test_support
