// Seeds of the update_signature fuzz target: signatures of the target's fixed archive by a code-signing
// certificate of a test CA made here (valid, expired, and one that may not sign code) and by another CA's,
// and the CA itself as "trusted-roots.pem" (the target trusts it; as an input it is simply no signature).

#include "fuzz/seeds/seed_maker.h"
#include "tests/support/test_certificates.h"
#include "tools/sample_content/detached_signer.h"

#include <fstream>

namespace {

constexpr char kArchive[] = "the engine update archive the seeds sign";

bool Write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

bool WriteSignature(const std::filesystem::path& file, const test_support::TestCertificate& signer) {
    const auto signature = sample_content::signDetached({signer.certificatePem, signer.keyPem}, kArchive);
    return signature && Write(file, std::string(signature->begin(), signature->end()));
}

} // namespace

bool MakeSeeds(const std::filesystem::path& folder) {
    test_support::TestCertificateAuthority ours("Fuzz Update Root");
    test_support::TestCertificateAuthority other("Fuzz Other Root");
    return Write(folder / "trusted-roots.pem", ours.certificatePem()) &&
           WriteSignature(folder / "signed.p7s", ours.IssueCodeSigningCertificate()) &&
           WriteSignature(folder / "expired.p7s",
                          ours.IssueCodeSigningCertificate({.validFrom = -std::chrono::hours(48),
                                                            .validUntil = -std::chrono::hours(24)})) &&
           WriteSignature(folder / "not-code-signing.p7s",
                          ours.IssueCodeSigningCertificate({.codeSigning = false})) &&
           WriteSignature(folder / "other-ca.p7s", other.IssueCodeSigningCertificate());
}
