#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace port {

// The outcome of checking a detached signature over downloaded bytes.
enum class DetachedSignatureResult {
    Verified,       // the signature covers exactly these bytes and its signer may sign our code
    Malformed,      // no CMS SignedData (DER) with exactly one signer, or one that carries the content itself
    BadSignature,   // the bytes are not the ones signed, or the signature does not hold
    Untrusted,      // the signer does not chain to a root of the bundle, is not valid now, or may not sign
                    // code (code_signing_chain.h)
    NoTrustedRoots, // the bundle of trusted roots cannot be loaded
};

// Checks `signature`, a detached CMS (PKCS#7) SignedData in DER as `openssl cms -sign -binary -outform DER`
// writes it, against the `size` bytes at `content`: the signed attributes' digest of the bytes, the
// signature over them, and the signer's chain to a root of `trustedRootsFile` (PEM) with the code-signing
// purpose. The bytes are read in place, not copied. Both the signature and the bytes are untrusted input.
DetachedSignatureResult verifyDetachedSignature(const std::uint8_t* content, std::size_t size,
                                                const std::uint8_t* signature, std::size_t signatureSize,
                                                const std::string& trustedRootsFile);

} // namespace port
