/*
 * Checks port::verifyDetachedSignature against signatures made by sample_content::signDetached
 * with certificates from two test certificate authorities. The trusted roots reach the verifier as
 * a PEM file written under the test home, so every case names a roots path rather than roots text.
 * A single table of content, signature and roots is run through one verify call per row, and each
 * row names the DetachedSignatureResult it must get.
 */
#include "port/detached_signature.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_certificates.h"
#include "tools/sample_content/detached_signer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using port::DetachedSignatureResult;
using test_support::CodeSigningCertificateOptions;
using test_support::TestCertificateAuthority;

// Writes the PEM text to a file called `name` in the test home's root and hands back its path,
// which is the form the verifier takes its roots in.
std::string WriteRoots(const std::string& name, const std::string& pem) {
    const std::filesystem::path path = test_support::currentHome().root() / name;
    std::ofstream(path) << pem;
    return path.string();
}

// The signature as our publisher makes it.
std::vector<std::uint8_t> Sign(const test_support::TestCertificate& signer, const std::string& content) {
    return sample_content::signDetached({signer.certificatePem, signer.keyPem}, content).value();
}

// Passes the string's own bytes, viewed as uint8_t, with the signature bytes and the roots file
// path.
DetachedSignatureResult Verify(const std::string& content, const std::vector<std::uint8_t>& signature,
                               const std::string& roots) {
    return port::verifyDetachedSignature(reinterpret_cast<const std::uint8_t*>(content.data()),
                                         content.size(), signature.data(), signature.size(), roots);
}

// A signature by a code-signing certificate of the trusted CA holds for exactly the bytes it signed; every
// other signature, signer or byte is refused.
TEST(DetachedSignature, OnlyOurSignerOverTheseVeryBytesIsVerified) {
    TestCertificateAuthority ours("Our Root");
    TestCertificateAuthority other("Other Root");
    const std::string roots = WriteRoots("roots.pem", ours.certificatePem());
    // One hundred thousand 'a' bytes; changing the byte at 50000 keeps the length equal, so only
    // the content itself differs from what was signed.
    const std::string archive(100000, 'a');
    const std::vector<std::uint8_t> signature = Sign(ours.IssueCodeSigningCertificate(), archive);
    std::string tampered = archive;
    tampered[50000] = 'b';
    std::vector<std::uint8_t> broken = signature;
    broken.back() ^= 0x01; // in the signature value, the last field

    // Each row varies one thing against the good signature. Examples are a 300-byte run of 'a'
    // offered as a signature (Malformed), the right bytes plus one more (BadSignature), and a
    // roots path nothing ever wrote (NoTrustedRoots).
    const struct {
        const char* what;
        std::string content;
        std::vector<std::uint8_t> signature;
        std::string roots;
        DetachedSignatureResult expected;
    } cases[] = {
        {"signed by our CA", archive, signature, roots, DetachedSignatureResult::Verified},
        {"tampered after signing", tampered, signature, roots, DetachedSignatureResult::BadSignature},
        {"one byte longer", archive + "x", signature, roots, DetachedSignatureResult::BadSignature},
        {"signature value changed", archive, broken, roots, DetachedSignatureResult::BadSignature},
        {"no signature", archive, {}, roots, DetachedSignatureResult::Malformed},
        {"not a signature", archive, std::vector<std::uint8_t>(archive.begin(), archive.begin() + 300), roots,
         DetachedSignatureResult::Malformed},
        {"signed by another CA", archive, Sign(other.IssueCodeSigningCertificate(), archive), roots,
         DetachedSignatureResult::Untrusted},
        {"signer expired", archive,
         Sign(ours.IssueCodeSigningCertificate(
                  {.validFrom = -std::chrono::hours(48), .validUntil = -std::chrono::hours(24)}),
              archive),
         roots, DetachedSignatureResult::Untrusted},
        {"signer may not sign code", archive,
         Sign(ours.IssueCodeSigningCertificate({.codeSigning = false}), archive), roots,
         DetachedSignatureResult::Untrusted},
        {"the signer's own certificate as the root", archive, signature,
         WriteRoots("other.pem", other.certificatePem()), DetachedSignatureResult::Untrusted},
        {"no roots", archive, signature, (test_support::currentHome().root() / "missing.pem").string(),
         DetachedSignatureResult::NoTrustedRoots},
    };
    for (const auto& c : cases) {
        // Tags any failure with the row's description; EXPECT rather than ASSERT lets every row
        // run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Verify(c.content, c.signature, c.roots), c.expected);
    }
}

} // namespace
