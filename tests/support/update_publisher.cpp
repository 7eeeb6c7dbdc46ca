/*
 * Creates a test-time CA, a code-signing certificate that CA issues, and a PEM roots file in the
 * current test home holding the CA, then makes detached signatures with that certificate.
 */
#include "tests/support/update_publisher.h"

#include "tests/support/temp_home.h"
#include "tools/sample_content/detached_signer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace test_support {

// authority_ is declared before signer_, so it exists when it issues the signer.
TestUpdatePublisher::TestUpdatePublisher()
    : authority_("Test Publisher Root"), signer_(authority_.IssueCodeSigningCertificate()),
      rootsFile_((currentHome().root() / "update-roots.pem").string()) {
    std::ofstream(rootsFile_) << authority_.certificatePem();
}

std::string TestUpdatePublisher::Sign(std::string_view archive, const TestCertificate& signer) {
    const auto signature = sample_content::signDetached({signer.certificatePem, signer.keyPem}, archive);
    if (!signature) {
        std::fprintf(stderr, "test update publisher: signing failed\n");
        std::abort();
    }
    return std::string(signature->begin(), signature->end());
}

} // namespace test_support
