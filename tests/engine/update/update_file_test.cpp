#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/update_result.h"

#include <gmock/gmock.h>

namespace {

const std::uint8_t kBody[] = {'d', 'i', 'g', 'e', 's', 't'};

// Takes up to `count` starts of the file and tells which were granted.
std::vector<bool> Starts(CDownloadFile& file, int count) {
    std::vector<bool> granted;
    for (int i = 0; i < count; ++i) {
        const bool started = file.TryStart() != nullptr;
        granted.push_back(started);
        if (started)
            file.OnDone(false);
    }
    return granted;
}

// An archive's try: the digest URL while no digest is held, then the signature URL (the archive's with
// ".p7s") while no signature is held, then the archive URL; the digest's and the signature's bodies are
// kept and the try goes on (not finished) to the archive.
TEST(UpdateFile, DigestAndSignatureComeFirstAndAreKeptForLaterTries) {
    CDownloadFileList list;
    ASSERT_TRUE(list.AddFile("http://cdn/e.zip", "http://cdn/e.zip.md4", "e.exe", "/engine/"));
    CDownloadFile& file = *list.Files().front();
    const std::vector<std::uint8_t> body(std::begin(kBody), std::end(kBody));
    const struct {
        const char* url;
        std::uint32_t kind;
    } steps[] = {{"http://cdn/e.zip.md4", UPDATE_URL_KIND_DIGEST},
                 {"http://cdn/e.zip.p7s", UPDATE_URL_KIND_SIGNATURE}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.url);
        std::string url;
        ASSERT_TRUE(file.GetUrl(url));
        EXPECT_EQ(url, step.url);
        EXPECT_EQ(file.GetUrlKind(step.url), step.kind);
        EXPECT_EQ(list.FindByUrl(step.url), &file);
        std::uint32_t kind = 99;
        EXPECT_EQ(file.OnData(step.url, kBody, sizeof kBody, &kind), UPDATE_RESULT_DONE);
        EXPECT_EQ(kind, step.kind);
        EXPECT_FALSE(file.IsFinished());
        // Once held, the URL is no longer the file's.
        EXPECT_EQ(file.GetUrlKind(step.url), UPDATE_URL_KIND_NONE);
        EXPECT_EQ(list.FindByUrl(step.url), nullptr);
    }
    EXPECT_EQ(file.Digest()->data, body);
    EXPECT_EQ(file.Signature(), body);
    std::string url;
    ASSERT_TRUE(file.GetUrl(url));
    EXPECT_EQ(url, "http://cdn/e.zip");
    EXPECT_EQ(file.GetUrlKind("http://cdn/e.zip"), UPDATE_URL_KIND_ARCHIVE);

    // The archive goes to the list with the digest held: this one does not match it.
    std::uint32_t kind = 99;
    EXPECT_EQ(file.OnData("http://cdn/e.zip", kBody, sizeof kBody, &kind), UPDATE_RESULT_DIGEST_MISMATCH);
    EXPECT_EQ(kind, UPDATE_URL_KIND_ARCHIVE);
    EXPECT_TRUE(file.IsFinished());
}

// The signature lies beside the archive: its URL is the archive's with ".p7s" added to the path.
TEST(UpdateFile, SignatureUrlIsTheArchivesWithP7s) {
    EXPECT_EQ(SignatureUrlOf("http://cdn/v3/e.zip"), "http://cdn/v3/e.zip.p7s");
    EXPECT_EQ(SignatureUrlOf("https://cdn/e.7z?token=1"), "https://cdn/e.7z.p7s?token=1");
    EXPECT_EQ(SignatureUrlOf("http://cdn/e.zip#part"), "http://cdn/e.zip.p7s#part");
}

TEST(UpdateFile, BodiesThatTheFileCannotTake) {
    CDownloadFileList list;
    ASSERT_TRUE(list.AddFile("http://cdn/e.zip", "", "e.exe", "/engine/"));
    CDownloadFile& file = *list.Files().front();
    struct Case {
        const char* what;
        const char* url;
        const std::uint8_t* data;
        std::uint64_t size;
        bool withKind;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"no URL", nullptr, kBody, sizeof kBody, true, UPDATE_RESULT_EMPTY_BODY},
        {"no data", "http://cdn/e.zip", nullptr, sizeof kBody, true, UPDATE_RESULT_EMPTY_BODY},
        {"empty body", "http://cdn/e.zip", kBody, 0, true, UPDATE_RESULT_EMPTY_BODY},
        {"no kind to write", "http://cdn/e.zip", kBody, sizeof kBody, false, UPDATE_RESULT_EMPTY_BODY},
        {"another URL", "http://cdn/other.zip", kBody, sizeof kBody, true, UPDATE_RESULT_UNKNOWN_URL},
        // No digest was named: an archive is never unpacked without one.
        {"archive without a digest", "http://cdn/e.zip", kBody, sizeof kBody, true,
         UPDATE_RESULT_DIGEST_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t kind = 0;
        EXPECT_EQ(file.OnData(c.url, c.data, c.size, c.withKind ? &kind : nullptr), c.result);
    }
    EXPECT_EQ(file.GetUrlKind(nullptr), UPDATE_URL_KIND_NONE);
    EXPECT_EQ(file.GetUrlKind(""), UPDATE_URL_KIND_NONE);
    EXPECT_EQ(file.GetUrlKind("http://cdn/other.zip"), UPDATE_URL_KIND_NONE);
    // The manifest entry (a URL alone) is the manifest, whatever URL is asked about.
    ASSERT_TRUE(list.AddFile("http://cdn/updater.xml", nullptr, nullptr, nullptr));
    EXPECT_EQ(list.Files().back()->GetUrlKind("http://cdn/updater.xml"), UPDATE_URL_KIND_MANIFEST);
}

// Three tries each; a file in use cannot start again; starts while the network is down use none; a file is
// done with on success or when no try is left.
TEST(UpdateFile, TriesAndTheNoCountMark) {
    CDownloadFileList list;
    ASSERT_TRUE(list.AddFile("http://cdn/e.zip", "", "e.exe", "/engine/"));
    CDownloadFile& file = *list.Files().front();
    EXPECT_THAT(Starts(file, 4), testing::ElementsAre(true, true, true, false));

    CDownloadFile fresh;
    fresh.Init("http://cdn/e.zip", nullptr, "e.exe", "/engine/");
    ASSERT_EQ(fresh.TryStart(), &fresh);
    EXPECT_EQ(fresh.TryStart(), nullptr) << "in use";
    EXPECT_FALSE(fresh.OnDone(false)) << "two tries left";
    fresh.SetNoCount(true);
    EXPECT_THAT(Starts(fresh, 5), testing::ElementsAre(true, true, true, true, true));
    EXPECT_EQ(fresh.TriesLeft(), 2);
    fresh.SetNoCount(false);
    ASSERT_EQ(fresh.TryStart(), &fresh);
    EXPECT_FALSE(fresh.OnDone(false));
    ASSERT_EQ(fresh.TryStart(), &fresh);
    EXPECT_TRUE(fresh.OnDone(false)) << "the last try failed";

    CDownloadFile succeeding;
    succeeding.Init("http://cdn/e.zip", nullptr, "e.exe", "/engine/");
    ASSERT_EQ(succeeding.TryStart(), &succeeding);
    EXPECT_TRUE(succeeding.OnDone(true));
}

// The list hands out the first startable file, and drops a file that is done with.
TEST(UpdateFile, ListStartsFilesInOrderAndDropsThoseDoneWith) {
    CDownloadFileList list;
    ASSERT_TRUE(list.AddFile("http://cdn/a.zip", "http://cdn/a.md4", "a.exe", "/engine/"));
    ASSERT_TRUE(list.AddFile("http://cdn/b.zip", "", "b.exe", "/engine/"));
    CDownloadFile* first = list.NextFileToStart();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Url(), "http://cdn/a.zip");
    EXPECT_EQ(list.NextFileToStart()->Url(), "http://cdn/b.zip") << "the first is in use";
    EXPECT_EQ(list.NextFileToStart(), nullptr);

    list.OnFileDone("", true);
    list.OnFileDone("http://cdn/unknown", true);
    EXPECT_EQ(list.Files().size(), 2u);
    list.OnFileDone("http://cdn/a.md4", false); // a failed digest download, two tries left
    EXPECT_EQ(list.Files().size(), 2u);
    list.OnFileDone("http://cdn/b.zip", true);
    ASSERT_EQ(list.Files().size(), 1u);
    EXPECT_EQ(list.Files().front()->Url(), "http://cdn/a.zip");
    list.SetNoCount(true);
    EXPECT_EQ(list.NextFileToStart(), list.Files().front().get());
    EXPECT_EQ(list.Files().front()->TriesLeft(), 2);
}

} // namespace
