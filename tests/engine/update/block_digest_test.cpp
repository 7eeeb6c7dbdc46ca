/*
 * Checks an MD4 digest against known vectors and a reference oracle, then checks the block digest
 * test and the update file list's handling of a delivered archive. The fixture points the
 * library's trusted roots at a test publisher. It builds an uncompressed 7z archive of noise, its
 * digest file from the oracle, and the publisher's signature over it. Deliver gives each call a
 * fresh list and hands it the signature before the archive, so the result reflects only the
 * digest, the signature and the URL passed in. TearDown puts back the default settings.
 */
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/update/block_digest.h"
#include "hivemesh/engine/update/ct_md4.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/update_result.h"
#include "tests/support/md4_oracle.h"
#include "tests/support/seven_zip_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/update_publisher.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
// The block size that the digest file covers, and the scale of the archive sizes below.
constexpr std::size_t kMiB = 1024 * 1024;

// Deterministic bytes: the same seed always yields the same sequence, so a failing size or case
// can be reproduced. Each 32-bit draw is cut to its low byte.
std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Digests the whole buffer in a single Update. The size is cast to int32, which holds every size
// used here (5 MiB + 3 at most). EXPECT_TRUE records a refused Update without stopping the test.
std::array<std::uint8_t, 16> Md4(const std::uint8_t* data, std::size_t size) {
    ctCMD4 md4;
    md4.Init();
    EXPECT_TRUE(md4.Update(data, static_cast<std::int32_t>(size)));
    std::array<std::uint8_t, 16> out{};
    md4.Final(out.data());
    return out;
}

// High nibble first, in lower case to match the vectors, e.g. byte 0x3c gives "3c".
std::string Hex(const std::array<std::uint8_t, 16>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// The empty string tests padding alone, and the 80-digit string spans two 64-byte blocks.
TEST(Md4, MatchesTheStandardsVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& [text, digest] : vectors)
        EXPECT_EQ(Hex(Md4(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), digest) << text;
}

// Sizes around the 64-byte block and its 56-byte length boundary, around the 1 MiB digest block, and
// several MiB; each also fed in uneven pieces, so that the pending bytes between calls are exercised.
TEST(Md4, MatchesOpenSslOnEverySizeThatMatters) {
    const test_support::Md4Oracle oracle;
    // Each size below digests a prefix of these same bytes, so sizes differ only in length.
    const std::vector<std::uint8_t> bytes = Noise(5 * kMiB + 3);
    // 55 is the largest length whose padding still fits its block (55 + 1 + 8 = 64), and 56 forces
    // one more block; kMiB and kMiB + 1 sit at the digest block edge.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{63}, std::size_t{64},
          std::size_t{65}, kMiB, kMiB + 1, 5 * kMiB + 3}) {
        EXPECT_EQ(Md4(bytes.data(), size), oracle.digest(bytes.data(), size)) << size;
        ctCMD4 pieces;
        std::size_t at = 0;
        // Piece lengths run 1, 4, 13, 40, 121, 364, 93, 280, 841, 524, … (never above 1000), so
        // they seldom line up with 64-byte blocks.
        for (std::size_t piece = 1; at < size; piece = piece * 3 % 1000 + 1) {
            // The last piece is clipped to what remains, so `at` ends exactly at `size`.
            const std::size_t length = std::min(piece, size - at);
            ASSERT_TRUE(pieces.Update(bytes.data() + at, static_cast<std::int32_t>(length)));
            at += length;
        }
        std::array<std::uint8_t, 16> digest{};
        pieces.Final(digest.data());
        EXPECT_EQ(digest, oracle.digest(bytes.data(), size)) << size << " in pieces";
    }
}

TEST(Md4, RefusesNullDataAndNegativeLengths) {
    ctCMD4 md4;
    const std::uint8_t byte = 'a';
    // A null pointer with a nonzero length and a negative length are refused, but null with length
    // zero is accepted as adding nothing.
    EXPECT_FALSE(md4.Update(nullptr, 1));
    EXPECT_FALSE(md4.Update(&byte, -1));
    EXPECT_TRUE(md4.Update(nullptr, 0));
    std::array<std::uint8_t, 16> digest{};
    md4.Final(digest.data());
    EXPECT_EQ(Hex(digest), "31d6cfe0d16ae931b73c59d7e0c089c0"); // nothing was added
    // Init starts over after a Final.
    md4.Init();
    // The digest must be of "abc" alone, with nothing left over from before the Final.
    md4.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    md4.Final(digest.data());
    EXPECT_EQ(Hex(digest), "a448017aaf21d8525fc10ae87aa6729d");
}

// The expected sizes fit 16 bytes per started MiB plus 16 more: 3 MiB + 5 bytes starts 4 blocks,
// so 4 × 16 + 16 = 80.
TEST(BlockDigest, AcceptsOnlyTheWholeMatchingDigestFile) {
    const test_support::Md4Oracle oracle;
    const std::vector<std::uint8_t> archive = Noise(3 * kMiB + 5);
    struct Case {
        const char* what;
        std::size_t archiveSize;
        std::size_t digestSize; // of the full digest file, before cutting or growing it
        std::function<void(std::vector<std::uint8_t>& archive, std::vector<std::uint8_t>& digest)> change;
        bool matches;
    };
    const auto none = [](std::vector<std::uint8_t>&, std::vector<std::uint8_t>&) {};
    const Case cases[] = {
        {"one byte: one block digest", 1, 32, none, true},
        {"exactly two MiB: two block digests", 2 * kMiB, 48, none, true},
        {"three MiB and a bit", 3 * kMiB + 5, 80, none, true},
        {"a flipped byte in the last block", 3 * kMiB + 5, 80, [](auto& a, auto&) { a[3 * kMiB + 4] ^= 1; },
         false},
        {"a flipped byte in the first block", 3 * kMiB + 5, 80, [](auto& a, auto&) { a[0] ^= 0x80; }, false},
        {"a flipped byte in the final digest", 3 * kMiB + 5, 80, [](auto&, auto& d) { d.back() ^= 1; },
         false},
        {"only the first block digest", 3 * kMiB + 5, 80, [](auto&, auto& d) { d.resize(16); }, false},
        {"one block digest short", 3 * kMiB + 5, 80,
         [](auto&, auto& d) { d.erase(d.begin() + 48, d.begin() + 64); }, false},
        {"one byte longer", 3 * kMiB + 5, 80, [](auto&, auto& d) { d.push_back(0); }, false},
        {"one byte shorter", 3 * kMiB + 5, 80, [](auto&, auto& d) { d.pop_back(); }, false},
        {"empty digest file", 1, 32, [](auto&, auto& d) { d.clear(); }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from an unchanged prefix, so a change made by an earlier case cannot
        // leak into a later one.
        std::vector<std::uint8_t> bytes(archive.begin(),
                                        archive.begin() + static_cast<std::ptrdiff_t>(c.archiveSize));
        // The digest is taken before `change` runs, so it describes the unchanged bytes.
        DigestBuffer digest{oracle.blockDigestFile(bytes.data(), bytes.size())};
        // ASSERT stops the test here, because the cuts below presume this layout (e.g. bytes 48–63
        // are the fourth block's digest).
        ASSERT_EQ(digest.data.size(), c.digestSize) << c.what;
        c.change(bytes, digest.data);
        EXPECT_EQ(CheckBlockDigest(&digest, bytes.data(), bytes.size()), c.matches) << c.what;
    }
    // Both a missing digest record and missing data are refused, even when the other argument is
    // whole.
    EXPECT_FALSE(CheckBlockDigest(nullptr, archive.data(), archive.size()));
    DigestBuffer whole{oracle.blockDigestFile(archive.data(), archive.size())};
    EXPECT_FALSE(CheckBlockDigest(&whole, nullptr, archive.size()));
}

class UpdateFileDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Deliver unpacks into this folder, and Unpacked looks for files there.
        g_GetPath.GetEnginePath(engineFolder_);
        LibrarySettings settings = DefaultLibrarySettings();
        // Only signatures that chain to the test publisher's roots are to be accepted while these
        // tests run.
        settings.updateTrustedRoots = publisher_.RootsFile();
        SetLibrarySettingsForTesting(settings);
        // A multi-MiB 7z archive whose bytes barely compress, so it spans several digest blocks.
        const std::vector<std::uint8_t> noise = Noise(3 * kMiB + 100, 11);
        payload_.assign(noise.begin(), noise.end());
        // "-m0=Copy" stores the files uncompressed. notes.txt is the file that Unpacked looks for.
        const std::string archive = test_support::MakeSevenZipArchive(
            {{"bin/payload.bin", payload_}, {"notes.txt", "notes"}}, {"-m0=Copy"});
        archive_.assign(archive.begin(), archive.end());
        // More than 3 MiB means the archive spans at least four digest blocks.
        ASSERT_GT(archive_.size(), 3 * kMiB);
        digest_.data = oracle_.blockDigestFile(archive_.data(), archive_.size());
        signature_ = publisher_.Sign(archive);
    }

    void TearDown() override { SetLibrarySettingsForTesting(DefaultLibrarySettings()); }

    // Hands the archive to a new list as the body of an update file at `url` whose signature is held.
    std::uint32_t Deliver(const std::string& url, DigestBuffer* digest,
                          const std::vector<std::uint8_t>& archive, const std::string& signature) {
        // A fresh list per delivery, so no file state from an earlier case carries over.
        list_ = std::make_unique<CDownloadFileList>();
        list_->AddFile(url.c_str(), (url + ".md4").c_str(), "RAZUrezuzorV32.exe", engineFolder_.c_str());
        CDownloadFile* file = list_->FindByUrl(url);
        std::uint32_t kind = 0;
        // The signature arrives as data for the signature URL derived from `url` before the
        // archive arrives. The kind it reports is not checked.
        file->OnData(SignatureUrlOf(url).c_str(), reinterpret_cast<const std::uint8_t*>(signature.data()),
                     signature.size(), &kind);
        return list_->OnUpdateFileData(file, digest, archive.data(), archive.size());
    }
    std::uint32_t Deliver(const std::string& url, DigestBuffer* digest,
                          const std::vector<std::uint8_t>& archive) {
        return Deliver(url, digest, archive, signature_);
    }

    // The presence of notes.txt shows that an extraction happened.
    bool Unpacked() const { return fs::exists(engineFolder_ + "notes.txt"); }

    test_support::TestUpdatePublisher publisher_;
    test_support::Md4Oracle oracle_;
    std::string engineFolder_;
    std::string payload_;
    std::vector<std::uint8_t> archive_;
    DigestBuffer digest_;
    std::string signature_;
    // Already created so that a test can call OnUpdateFileData before any Deliver.
    std::unique_ptr<CDownloadFileList> list_ = std::make_unique<CDownloadFileList>();
};

TEST_F(UpdateFileDataTest, AMatchingArchiveIsUnpackedIntoTheEngineFolder) {
    ASSERT_EQ(Deliver("http://cdn/engine.7z", &digest_, archive_), UPDATE_RESULT_DONE);
    std::ifstream in(engineFolder_ + "bin/payload.bin", std::ios::binary);
    std::ostringstream unpacked;
    unpacked << in.rdbuf();
    EXPECT_TRUE(unpacked.str() == payload_);
}

TEST_F(UpdateFileDataTest, NothingIsUnpackedWithoutAWholeMatchingDigest) {
    std::vector<std::uint8_t> flipped = archive_;
    flipped[flipped.size() / 2] ^= 0x10;
    // Keeps only the first 16 of the digest file's bytes.
    DigestBuffer shortDigest{std::vector<std::uint8_t>(digest_.data.begin(), digest_.data.begin() + 16)};
    DigestBuffer empty;
    struct Case {
        const char* what;
        DigestBuffer* digest;
        const std::vector<std::uint8_t>* archive;
    };
    const Case cases[] = {
        {"flipped byte", &digest_, &flipped},
        {"short digest file", &shortDigest, &archive_},
        {"digest never received", &empty, &archive_},
        {"no digest record", nullptr, &archive_},
    };
    // Every case uses the same URL and checks afterwards that nothing was unpacked, so each
    // refusal is seen on its own.
    for (const Case& c : cases) {
        EXPECT_EQ(Deliver("http://cdn/engine.7z", c.digest, *c.archive), UPDATE_RESULT_DIGEST_MISMATCH)
            << c.what;
        EXPECT_FALSE(Unpacked()) << c.what;
    }
}

// The server of the archive also serves its digest file, so a digest that matches tells only that the
// archive arrived whole: without our publisher's signature over these very bytes nothing is unpacked.
TEST_F(UpdateFileDataTest, NothingIsUnpackedWithoutOurPublishersSignature) {
    std::vector<std::uint8_t> changed = archive_;
    changed[changed.size() / 2] ^= 0x10;
    // The digest is computed over the changed bytes, so it matches them; only the signature can
    // refuse them.
    DigestBuffer changedDigest{oracle_.blockDigestFile(changed.data(), changed.size())};
    // A separate authority, so the certificate it issues does not chain to the configured roots.
    test_support::TestCertificateAuthority other("Other Root");
    const std::string archive(archive_.begin(), archive_.end());
    struct Case {
        const char* what;
        DigestBuffer* digest;
        const std::vector<std::uint8_t>* archive;
        std::string signature;
    };
    const Case cases[] = {
        {"unsigned", &digest_, &archive_, ""},
        {"changed after signing, with a digest file that matches", &changedDigest, &changed, signature_},
        {"signed by another CA", &digest_, &archive_,
         test_support::TestUpdatePublisher::Sign(archive, other.IssueCodeSigningCertificate())},
        {"signed with an expired certificate", &digest_, &archive_,
         test_support::TestUpdatePublisher::Sign(
             archive, publisher_.Authority().IssueCodeSigningCertificate(
                          {.validFrom = -std::chrono::hours(48), .validUntil = -std::chrono::hours(1)}))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Deliver("http://cdn/engine.7z", c.digest, *c.archive, c.signature),
                  UPDATE_RESULT_SIGNATURE_REFUSED)
            << c.what;
        EXPECT_FALSE(Unpacked()) << c.what;
    }
}

TEST_F(UpdateFileDataTest, EmptyBodiesAndUnknownKinds) {
    // A null file gives an empty-body result before the digest or the data are looked at.
    EXPECT_EQ(list_->OnUpdateFileData(nullptr, &digest_, archive_.data(), archive_.size()),
              UPDATE_RESULT_EMPTY_BODY);
    // An archive with no bytes is reported as an empty body even though the digest and signature
    // are present.
    EXPECT_EQ(Deliver("http://cdn/engine.7z", &digest_, {}), UPDATE_RESULT_EMPTY_BODY);
    // A matching archive at a URL that names neither format is not opened.
    EXPECT_EQ(Deliver("http://cdn/engine.7z?v=2", &digest_, archive_), UPDATE_RESULT_EXTRACT_FAILED);
    EXPECT_FALSE(Unpacked());
}

} // namespace
