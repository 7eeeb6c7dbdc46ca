/*
 * Tests verifyAuthenticode against a fixture built once per suite in a temporary folder. The
 * fixture holds a signed and an unsigned image plus a trusted and an unknown root bundle. Tests
 * either pass those files in directly or write a changed copy of the signed image into the same
 * folder and check the enumerated result. Together they cover a verified image, trust and input
 * failures, digest changes, an unusable digest identifier and damaged headers.
 */
#include "port/authenticode.h"
#include "tests/support/signed_pe_fixture.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using port::AuthenticodeResult;
using port::verifyAuthenticode;

class AuthenticodeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the whole suite. Every test shares fixture_, and changed copies reuse the
        // same file names in its folder.
        fixture_ = test_support::MakeSignedPeFixture(test_support::currentHome().suiteFolder() / "signed-pe");
    }

    // Names a file in the fixture folder, used both for copies the tests write and for files that
    // do not exist.
    static std::string Path(const char* name) { return (fixture_.folder / name).string(); }

    static inline test_support::SignedPeFixture fixture_;
};

TEST_F(AuthenticodeTest, SignedImageVerifiesAgainstItsRoot) {
    EXPECT_EQ(verifyAuthenticode(fixture_.signedImage, fixture_.trustedRoots), AuthenticodeResult::Verified);
}

TEST_F(AuthenticodeTest, RefusesWhatIsNotAVerifiedImage) {
    EXPECT_EQ(verifyAuthenticode(fixture_.unsignedImage, fixture_.trustedRoots),
              AuthenticodeResult::NotSigned);
    EXPECT_EQ(verifyAuthenticode(fixture_.signedImage, fixture_.unknownRoots), AuthenticodeResult::Untrusted);
    EXPECT_EQ(verifyAuthenticode(fixture_.signedImage, Path("no-such-bundle.pem")),
              AuthenticodeResult::NoTrustedRoots);
    // An empty bundle path gives the same result as a bundle that is missing.
    EXPECT_EQ(verifyAuthenticode(fixture_.signedImage, ""), AuthenticodeResult::NoTrustedRoots);
    EXPECT_EQ(verifyAuthenticode(Path("missing.exe"), fixture_.trustedRoots), AuthenticodeResult::Unreadable);
}

// Every byte the digest covers is protected; the checksum field is left out of it by design.
TEST_F(AuthenticodeTest, ChangedBytesBreakTheDigest) {
    const std::vector<unsigned char> original = test_support::ReadBytes(fixture_.signedImage);
    // Each pass flips the lowest bit of one byte in a fresh copy and expects the digest check to
    // fail.
    for (const std::size_t offset : {std::size_t{0x2}, std::size_t{0x200}, std::size_t{0x3ff}}) {
        std::vector<unsigned char> changed = original;
        changed[offset] ^= 0x01;
        test_support::WriteBytes(Path("changed.exe"), changed);
        EXPECT_EQ(verifyAuthenticode(Path("changed.exe"), fixture_.trustedRoots),
                  AuthenticodeResult::DigestMismatch)
            << "offset " << offset;
    }
    std::vector<unsigned char> checksum = original;
    // Unlike the flips above, this changed byte must still leave the image Verified.
    checksum[0x40 + 24 + 64] ^= 0x55;
    test_support::WriteBytes(Path("checksum.exe"), checksum);
    EXPECT_EQ(verifyAuthenticode(Path("checksum.exe"), fixture_.trustedRoots), AuthenticodeResult::Verified);
}

// Signed data whose digest list names a digest that OpenSSL does not know cannot be checked. Under
// LeakSanitizer this also shows that the check frees everything it made on that path.
TEST_F(AuthenticodeTest, SignedDataNamingAnUnknownDigestIsABadSignature) {
    std::vector<unsigned char> image = test_support::ReadBytes(fixture_.signedImage);
    // The first SHA-256 identifier is the one in the signed data's list of digests.
    const std::vector<unsigned char> sha256 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                               0x65, 0x03, 0x04, 0x02, 0x01};
    // std::search finds the first occurrence, and the assertion stops the test if the image holds
    // none.
    const auto found = std::search(image.begin(), image.end(), sha256.begin(), sha256.end());
    ASSERT_NE(found, image.end());
    // Overwrites the last of the 11 identifier bytes, so the identifier no longer names a known
    // digest.
    found[10] = 0x7f;
    test_support::WriteBytes(Path("unknown-digest.exe"), image);
    EXPECT_EQ(verifyAuthenticode(Path("unknown-digest.exe"), fixture_.trustedRoots),
              AuthenticodeResult::BadSignature);
}

// Headers and tables that point outside the file, or claim the wrong shapes, are refused, not followed.
TEST_F(AuthenticodeTest, DamagedStructuresAreRefused) {
    const std::vector<unsigned char> signedImage = test_support::ReadBytes(fixture_.signedImage);
    // Each Case writes its bytes over a copy of the signed image at its offset and expects its
    // result. Two cases target kSecurityEntry and the four bytes after it.
    constexpr std::size_t kSecurityEntry = 0x40 + 24 + 96 + 4 * 8;
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<unsigned char> bytes;
        AuthenticodeResult expected;
    };
    const std::vector<Case> cases = {
        {"no MZ", 0, {'X'}, AuthenticodeResult::NotPortableImage},
        {"PE header past the end", 0x3c, {0xff, 0xff, 0xff, 0x7f}, AuthenticodeResult::NotPortableImage},
        {"unknown optional magic", 0x40 + 24, {0x07, 0x01}, AuthenticodeResult::NotPortableImage},
        {"table past the end",
         kSecurityEntry + 4,
         {0xff, 0xff, 0x00, 0x00},
         AuthenticodeResult::MalformedSignature},
        {"table inside the headers",
         kSecurityEntry,
         {0x10, 0x00, 0x00, 0x00},
         AuthenticodeResult::MalformedSignature},
        {"wrong revision", 0x400 + 4, {0x00, 0x01}, AuthenticodeResult::MalformedSignature},
        {"wrong type", 0x400 + 6, {0x01, 0x00}, AuthenticodeResult::MalformedSignature},
        {"length beyond the table", 0x400, {0xff, 0xff, 0xff, 0x00}, AuthenticodeResult::MalformedSignature},
        {"not DER", 0x400 + 8, {0x00, 0x00, 0x00, 0x00}, AuthenticodeResult::MalformedSignature},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> damaged = signedImage;
        // Every offset plus its byte count must lie inside the signed image for this copy to stay
        // in bounds.
        std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.offset));
        test_support::WriteBytes(Path("damaged.exe"), damaged);
        EXPECT_EQ(verifyAuthenticode(Path("damaged.exe"), fixture_.trustedRoots), c.expected) << c.name;
    }
    // A file cut inside its headers.
    test_support::WriteBytes(Path("cut.exe"),
                             std::vector<unsigned char>(signedImage.begin(), signedImage.begin() + 0x50));
    EXPECT_EQ(verifyAuthenticode(Path("cut.exe"), fixture_.trustedRoots),
              AuthenticodeResult::NotPortableImage);
}

} // namespace
