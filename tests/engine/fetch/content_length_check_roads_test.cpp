#include "hivemesh/engine/fetch/content_length_checker.h"
#include "tests/engine/library_fixture.h"
#include "tests/support/loopback_http_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace library_test {
namespace {

using namespace std::chrono_literals;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using Road = CContentLengthCheckSession::Road;

// What a run reported: "complete" with the total, "fail" with the URL, or "unreachable".
struct Outcome {
    std::string kind;
    std::uint64_t total = 0;
    std::string url;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.kind << " total=" << outcome.total << " url=" << outcome.url;
}

// Keeps the one report of a run, from whichever thread makes it.
class OutcomeListener : public IContentLengthCheckerEventListener {
public:
    void OnContentLengthCheckComplete(std::uint64_t cbTotal) override { Keep({"complete", cbTotal, ""}); }
    void OnContentLengthCheckFail(const char* url) override { Keep({"fail", 0, url != nullptr ? url : ""}); }
    void OnContentLengthCheckHostUnreach() override { Keep({"unreachable", 0, ""}); }

    std::optional<Outcome> Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [this] { return outcome_.has_value(); });
        return outcome_;
    }

private:
    void Keep(Outcome outcome) {
        const std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Outcome> outcome_;
};

// The size check asked over the request helper and over the transport's own HTTP client, against the
// same server answers: both roads report alike. The library runs, so that the transport's thread exists.
class ContentLengthCheckRoadsTest : public StartedLibraryTest {
protected:
    void SetUp() override {
        StartedLibraryTest::SetUp();
        server_.addContent("/a.bin", std::string(1000, 'a'));
        server_.addContent("/b.bin", std::string(20, 'b'));
        server_.addContent("/c.bin", std::string(300, 'c'));
        server_.setFault("/moved", HttpFault{.status = 302, .location = "/c.bin"});
        server_.addContent("/dir/a%2Fb%3Fc%25d.bin", std::string(77, 'e'));
        server_.setFault("/escaped", HttpFault{.status = 302, .location = "/dir/a%2Fb%3Fc%25d.bin?q=%3F"});
        server_.setFault("/elsewhere", HttpFault{.status = 301, .location = server_.url("/a.bin")});
        server_.setFault("/loop", HttpFault{.status = 302, .location = "/loop"});
        server_.setFault("/to-ftp", HttpFault{.status = 302, .location = "ftp://127.0.0.1/c.bin"});
        server_.setFault("/missing", HttpFault{.status = 404, .body = "gone"});
        server_.addContent("/no-length", "body");
        server_.setFault("/no-length", HttpFault{.omitContentLength = true});
        server_.addContent("/zero", "body");
        server_.setFault("/zero", HttpFault{.contentLength = "0"});
    }

    // Runs one check of the URLs on the road and answers its report.
    Outcome Check(Road road, const std::vector<std::string>& urls) {
        OutcomeListener listener;
        std::optional<Outcome> outcome;
        {
            CContentLengthChecker checker;
            checker.SetListener(&listener);
            checker.SetRoad(road);
            for (const std::string& url : urls) {
                EXPECT_EQ(checker.AddFile(url.c_str()), HIVEMESH_OK);
            }
            checker.StartCheckingAllFiles();
            outcome = listener.Wait();
            if (outcome && outcome->kind == "complete") {
                EXPECT_EQ(checker.GetTotal(), outcome->total);
            }
        }
        return outcome.value_or(Outcome{"no report", 0, ""});
    }

    std::string Url(const std::string& path) const { return server_.url(path); }

    LoopbackHttpServer server_;
};

TEST_F(ContentLengthCheckRoadsTest, BothRoadsReportAlike) {
    const struct {
        const char* name;
        std::vector<std::string> urls;
        Outcome expected;
    } cases[] = {
        {"sizes summed, mirrors and redirects",
         {Url("/a.bin"), Url("/b.bin") + "|" + Url("/mirror/b.bin"), Url("/moved"), Url("/elsewhere")},
         {"complete", 2320, ""}},
        {"nothing to ask", {}, {"complete", 0, ""}},
        {"a missing file ends the run",
         {Url("/a.bin"), Url("/missing"), Url("/b.bin")},
         {"fail", 0, Url("/missing")}},
        {"no length", {Url("/no-length")}, {"fail", 0, Url("/no-length")}},
        {"a length of 0", {Url("/zero")}, {"fail", 0, Url("/zero")}},
        {"a Location with escapes, asked as it stands", {Url("/escaped")}, {"complete", 77, ""}},
        {"a redirect loop", {Url("/loop")}, {"fail", 0, Url("/loop")}},
        {"a redirect to another scheme", {Url("/to-ftp")}, {"fail", 0, Url("/to-ftp")}},
        {"another scheme", {"ftp://127.0.0.1/c.bin"}, {"fail", 0, "ftp://127.0.0.1/c.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(Road::RequestHelper, c.urls), c.expected);
        EXPECT_EQ(Check(Road::Transport, c.urls), c.expected);
    }
    EXPECT_EQ(server_.requestCount("/mirror/b.bin"), 0u);
    // Once per road, in the first case: a run ends at its missing file.
    EXPECT_EQ(server_.requestCount("/b.bin"), 2u);
    // An answer that is not a size: the request helper asks once, the transport tries three times.
    EXPECT_EQ(server_.requestCount("/missing"), 4u);
    // The Location's escapes reach the server as it wrote them, on both roads.
    for (const auto& head : server_.requests("/dir/a%2Fb%3Fc%25d.bin")) {
        EXPECT_EQ(head.target, "/dir/a%2Fb%3Fc%25d.bin?q=%3F");
    }
    EXPECT_EQ(server_.requestCount("/dir/a%2Fb%3Fc%25d.bin"), 2u);
}

} // namespace
} // namespace library_test
