#pragma once

#include "tests/support/test_certificates.h"
#include "tools/sample_content/detached_signer.h"

#include <string>
#include <string_view>

namespace test_support {

// Our publisher for the tests of the engine update: a CA made at test time, whose certificate lies in a
// roots file of the test's home for LibrarySettings::updateTrustedRoots, and a code-signing certificate it
// issued, which signs archives as the publisher does (the ".p7s" beside an archive).
class TestUpdatePublisher {
public:
    TestUpdatePublisher();

    // The PEM bundle that holds the publisher's CA.
    const std::string& RootsFile() const { return rootsFile_; }
    // The publisher's code-signing certificate and key, as the sample content's writer takes them.
    sample_content::SigningIdentity Signer() const { return {signer_.certificatePem, signer_.keyPem}; }
    TestCertificateAuthority& Authority() { return authority_; }

    // The detached signature of `archive` by the publisher's certificate, or by `signer`. Aborts the test
    // program when the signing fails.
    std::string Sign(std::string_view archive) const { return Sign(archive, signer_); }
    static std::string Sign(std::string_view archive, const TestCertificate& signer);

private:
    TestCertificateAuthority authority_;
    TestCertificate signer_;
    std::string rootsFile_;
};

} // namespace test_support
