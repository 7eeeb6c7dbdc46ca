// The engine update archive's detached signature (port/detached_signature.h), as the library fetches it
// beside the archive: the input is the signature, checked over a fixed archive. The trusted roots are the
// test CA that signed the seeds (made beside them), so that a signed seed and its mutations reach the chain
// check.
//
// A signature holds for one content only: whatever verifies for the archive must not verify for the
// archive with one byte changed.

#include "fuzz/require.h"
#include "port/detached_signature.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz_support::Require;

// The archive that the seeds sign (update_signature_seeds.cpp).
constexpr char kArchive[] = "the engine update archive the seeds sign";

port::DetachedSignatureResult Verify(const std::string& archive, const std::uint8_t* data, std::size_t size) {
    return port::verifyDetachedSignature(reinterpret_cast<const std::uint8_t*>(archive.data()),
                                         archive.size(), data, size,
                                         HIVEMESH_FUZZ_SEED_FOLDER "/trusted-roots.pem");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string archive = kArchive;
    if (Verify(archive, data, size) == port::DetachedSignatureResult::Verified) {
        std::string changed = archive;
        changed[changed.size() / 2] ^= 0x01;
        Require(Verify(changed, data, size) != port::DetachedSignatureResult::Verified,
                "a signature holds for the bytes it signed only");
    }
    return 0;
}
