#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sample_content {

// Who signs: a code-signing certificate and its private key, PEM texts.
struct SigningIdentity {
    std::string certificatePem;
    std::string keyPem;
};

// The detached CMS signature (DER) of `content` by `signer`, as a publisher makes one with
// `openssl cms -sign -binary -outform DER`: the signer's certificate inside, the content left out. Nothing
// when the certificate or the key cannot be read or the signing fails.
std::optional<std::vector<std::uint8_t>> signDetached(const SigningIdentity& signer,
                                                      std::string_view content);

} // namespace sample_content
