/*
 * Checks an update archive's detached signature against the trusted roots from the library
 * settings, and logs why any archive is refused.
 */
#include "hivemesh/engine/update/update_signature.h"

#include "hivemesh/engine/library_settings.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/detached_signature.h"

namespace {

const char* Why(port::DetachedSignatureResult result) {
    switch (result) {
    case port::DetachedSignatureResult::Verified:
        return "signed by our publisher";
    case port::DetachedSignatureResult::Malformed:
        return "no signature";
    case port::DetachedSignatureResult::BadSignature:
        return "changed after it was signed";
    case port::DetachedSignatureResult::Untrusted:
        return "not signed by a trusted publisher";
    case port::DetachedSignatureResult::NoTrustedRoots:
        return "no trusted roots";
    }
    // A value outside the listed results falls through the switch and is logged as "unknown".
    return "unknown";
}

} // namespace

bool IsPublishersUpdateArchive(const std::vector<std::uint8_t>& signature, const std::uint8_t* archive,
                               std::uint64_t size) {
    // The roots are read from the settings on each call and appear in the refusal log line beside
    // the reason.
    const std::string roots = GetLibrarySettings().updateTrustedRoots;
    const port::DetachedSignatureResult result = port::verifyDetachedSignature(
        archive, static_cast<std::size_t>(size), signature.data(), signature.size(), roots);
    // Every result but Verified, NoTrustedRoots included, refuses the archive.
    if (result != port::DetachedSignatureResult::Verified) {
        ut_LogPrintf("[SDK]IsPublishersUpdateArchive() - Archive refused: %s (roots %s).", Why(result),
                     roots.c_str());
        return false;
    }
    return true;
}
