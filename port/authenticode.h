#pragma once

#include <string>

namespace port {

// The outcome of checking a program file's Authenticode signature.
enum class AuthenticodeResult {
    Verified,           // signed, the image digest matches, the signature holds and chains to a trusted root
    Unreadable,         // the file cannot be opened or read
    NotPortableImage,   // no well-formed PE image
    NotSigned,          // the image carries no certificate table
    MalformedSignature, // the certificate table or its signed data cannot be parsed
    DigestMismatch,     // the image was changed after it was signed
    BadSignature,       // the signature over the signed data does not hold
    Untrusted,          // the signer does not chain to a root of the bundle with the code-signing purpose
    NoTrustedRoots,     // the bundle of trusted roots cannot be loaded
};

// Checks the Authenticode signature of the PE file at `path`: the PKCS#7 SignedData of its certificate
// table, the image digest it signs (the file without its checksum field, its certificate-table entry and
// the table itself), the signature, and the signer's chain to a root of `trustedRootsFile` (PEM) with the
// code-signing purpose. The file is untrusted input; every offset and length in it is checked.
AuthenticodeResult verifyAuthenticode(const std::string& path, const std::string& trustedRootsFile);

} // namespace port
