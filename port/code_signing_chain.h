#pragma once

#include <openssl/x509.h>
#include <string>

namespace port {

// Whether a signer may sign our code, for the checks of signed downloads (authenticode.h,
// detached_signature.h): it chains to a root of the PEM bundle `trustedRootsFile`, through the
// certificates the signature carries, and is valid now; it names code signing among its extended key
// usages, and allows digital signatures when it limits its key usage.
enum class CodeSignerTrust {
    Trusted,
    Untrusted,      // no chain to a root of the bundle, not valid now, or no code-signing certificate
    NoTrustedRoots, // the bundle cannot be loaded
};

CodeSignerTrust checkCodeSigner(X509* signer, STACK_OF(X509) * carried, const std::string& trustedRootsFile);

} // namespace port
