/*
 * Exercises the HTTP pieces of the transport layer through their public calls: the request-head
 * builder for GET and multipart POST, the request record that builds a head only once, the
 * response-head parser, the incremental chunked-body decoder, and the URL and redirect helpers.
 * Request heads come from the small helpers below and are compared as text, often by their first
 * line alone. The chunked decoder is driven by a helper that feeds input in pieces of varying size
 * and collects the decoded bytes, so each case is checked at several cut points. Only the locale
 * test touches shared state, through the platform text layer.
 */
#include "hivemesh/transport/net/nw_http_chunked_decoder.h"
#include "hivemesh/transport/net/nw_http_header_parser.h"
#include "hivemesh/transport/net/nw_http_request.h"
#include "hivemesh/transport/net/nw_http_request_header_builder.h"
#include "hivemesh/transport/net/nw_http_url.h"
#include "hivemesh/transport/platform/plf_text.h"

#include <gmock/gmock.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Renders a builder's head into a std::string, copying by the reported length so the result does
// not depend on a terminating NUL.
std::string Head(nwCHttpRequestHeaderBuilder& builder) {
    tzCString head;
    builder.Build(&head);
    return std::string(head.GetBuffer(), head.GetLength());
}

// A GET builder with the path set as the client layer sets it, and the given headers.
std::string GetHead(const char* path, const std::vector<std::pair<const char*, const char*>>& headers = {}) {
    const auto builder = nwCHttpRequestHeaderBuilder::Create(nwCHttpRequestHeaderBuilder::KIND_GET);
    builder->SetHeader("GET", path);
    for (const auto& [name, value] : headers) {
        builder->SetHeader(name, value);
    }
    return Head(*builder);
}

std::string RequestLine(const std::string& head) {
    // Takes everything before the first CRLF; with no CRLF, find gives npos and the whole head
    // comes back.
    return head.substr(0, head.find("\r\n"));
}

TEST(HttpRequestHeadTest, GetHeadHasTheFixedHeadersInOrder) {
    // The headers are given in a different order than they come out, so the expected text shows
    // known headers placed in the builder's fixed order and unknown ones such as X-Extra appended
    // after them.
    const std::string head = GetHead("/GAMEINSTALL/filelist.txt", {{"Referer", "http://web.example"},
                                                                   {"Host", "content.example"},
                                                                   {"Range", "bytes=100-"},
                                                                   {"X-Extra", "1"}});
    EXPECT_EQ(head, "GET /GAMEINSTALL/filelist.txt HTTP/1.1\r\n"
                    "Accept: */*\r\n"
                    "Referer: http://web.example\r\n"
                    "Accept-Language: ko\r\n"
                    "User-Agent: ZoltenClient\r\n"
                    "Range: bytes=100-\r\n"
                    "Host: content.example\r\n"
                    "Connection: keep-alive\r\n"
                    "X-Extra: 1\r\n"
                    "\r\n");
    // Without a Referer of its own the request names the web site, no path; Range and Host have no default.
    const std::string defaults = GetHead("/");
    // The regex allows any host but no slash after it, so the default Referer carries no path.
    EXPECT_THAT(defaults, testing::ContainsRegex("\r\nReferer: http://[^/\r]+\r\n"));
    EXPECT_THAT(defaults, Not(HasSubstr("Range:")));
    EXPECT_THAT(defaults, Not(HasSubstr("Host:")));
}

TEST(HttpRequestHeadTest, RequestTargets) {
    // The cases show how the target is normalised: an empty path becomes "/", repeated slashes
    // collapse and a trailing slash is dropped, spaces and high bytes are percent-encoded byte by
    // byte, a "%" already present is encoded again as %25, a query parameter with no "=" is
    // dropped while empty names or values stay, and "~" is encoded as %7E.
    const struct {
        const char* path;
        const char* requestLine;
    } cases[] = {
        {"/", "GET / HTTP/1.1"},
        {"", "GET / HTTP/1.1"},
        {"/a//b/", "GET /a/b HTTP/1.1"},
        {"/dir/a b/\xC3\xA9.bin", "GET /dir/a%20b/%C3%A9.bin HTTP/1.1"},
        {"/dir/file?x=1&y=a%20b", "GET /dir/file?x=1&y=a%2520b HTTP/1.1"},
        {"/q?a&b=&=c&d=1", "GET /q?b=&=c&d=1 HTTP/1.1"},
        {"/~user/x.y_z-1", "GET /%7Euser/x.y_z-1 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RequestLine(GetHead(c.path)), c.requestLine);
    }
}

// A path in a legacy code set goes out as UTF-8.
TEST(HttpRequestHeadTest, PathIsConvertedFromTheLocaleCodeSet) {
    plf_SetAnsiCodeSetForTesting("ISO-8859-1");
    // In the ISO-8859-1 code set the high byte is a single character; the expected line shows it
    // turned into a two-byte UTF-8 sequence, each byte percent-encoded, next to the space as %20.
    const std::string line = RequestLine(GetHead("/caf\xE9 menu.txt"));
    plf_SetAnsiCodeSetForTesting("");
    EXPECT_EQ(line, "GET /caf%C3%A9%20menu.txt HTTP/1.1");
}

TEST(HttpRequestHeadTest, HeaderNamesAndValues) {
    // "accept" and "ACCEPT" both land on the fixed Accept header, so names match regardless of
    // case and the later value replaces the earlier one.
    const std::string head = GetHead("/", {{"accept", "text/html"},
                                           {"Content-Type", "text/plain"},
                                           {"Cookie", "a=b; c=d/e"},
                                           {"ACCEPT", "x/y"}});
    EXPECT_THAT(head, HasSubstr("\r\nAccept: x/y\r\n")); // the fixed name, the last value set
    EXPECT_THAT(head, Not(HasSubstr("accept:")));
    EXPECT_THAT(head, Not(HasSubstr("ACCEPT:")));
    // Values are treated per header: the slash in the Content-Type value is percent-encoded, while
    // the Cookie value, slash and semicolons included, goes out as given.
    EXPECT_THAT(head, HasSubstr("\r\nContent-Type: text%2Fplain\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nCookie: a=b; c=d/e\r\n"));
}

TEST(HttpRequestHeadTest, PostHeads) {
    const auto empty = nwCHttpRequestHeaderBuilder::Create(nwCHttpRequestHeaderBuilder::KIND_POST);
    empty->SetHeader("POST", "/upload");
    const std::string emptyHead = Head(*empty);
    // "boundary=" is 9 characters, so boundaryAt points at the first character of the boundary,
    // which runs to the end of that line.
    const std::size_t boundaryAt = emptyHead.find("boundary=") + 9;
    const std::string boundary =
        emptyHead.substr(boundaryAt, emptyHead.find("\r\n", boundaryAt) - boundaryAt);
    // 27 dashes followed by 16 upper-case hex digits.
    EXPECT_THAT(boundary, testing::MatchesRegex("-{27}[0-9A-F]{16}"));
    EXPECT_THAT(emptyHead, StartsWith("POST /upload HTTP/1.1\r\n"));
    EXPECT_THAT(emptyHead, Not(HasSubstr("Content-Length")));
    // With no body size set, the head has no Content-Length and ends with the blank line, the
    // opening boundary line and one more blank line.
    EXPECT_THAT(emptyHead, testing::EndsWith("\r\n\r\n--" + boundary + "\r\n\r\n"));

    const auto withBody = nwCHttpRequestHeaderBuilder::Create(nwCHttpRequestHeaderBuilder::KIND_POST);
    withBody->SetHeader("POST", "/upload");
    // Setting a body size makes the builder add the multipart part head after the blank line, plus
    // a Content-Length for everything that follows.
    withBody->SetBodySize(10);
    const std::string head = Head(*withBody);
    tzCString trailer;
    withBody->BuildTrailer(&trailer);
    const std::string afterHead = head.substr(head.find("\r\n\r\n") + 4);
    EXPECT_THAT(afterHead,
                testing::MatchesRegex("--[-0-9A-F]+\r\nContent-Disposition: form-data; name=attach_file; "
                                      "filename=unknown\r\nContent-Type: application/octet-stream\r\n\r\n"));
    // Content-Length counts everything after the head's empty line: the part head, the body, the trailer.
    const std::size_t total = afterHead.size() + 10 + trailer.GetLength();
    EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(total) + "\r\n"));
    EXPECT_THAT(std::string(trailer.GetBuffer()), testing::MatchesRegex("\r\n--[-0-9A-F]+--\r\n"));
    // Two builders in one run get different boundaries, so the first builder's boundary must not
    // appear in the second head.
    EXPECT_THAT(head, Not(HasSubstr(boundary))); // every builder makes its own

    // An unrecognised kind value gives no builder at all rather than a default one.
    EXPECT_EQ(nwCHttpRequestHeaderBuilder::Create(3), nullptr);
}

// The layer's own record: a name that begins with an existing entry's name replaces it, and the head is
// built once.
TEST(HttpRequestHeadTest, RequestRecordBuildsOnce) {
    nwCHttpRequest request;
    // "Host" is a leading part of the existing "Hostname", so the second call updates that entry:
    // the name stays Hostname and the value becomes "second".
    request.SetHeader("Hostname", "first");
    request.SetHeader("Host", "second");
    request.SetHeader("GET", "/a?b=1");
    tzCString head;
    ASSERT_TRUE(request.Build(nwCHttpRequestHeaderBuilder::KIND_GET, &head));
    EXPECT_THAT(std::string(head.GetBuffer()), HasSubstr("\r\nHostname: second\r\n"));
    EXPECT_THAT(std::string(head.GetBuffer()), StartsWith("GET /a?b=1 HTTP/1.1\r\n"));
    tzCString again;
    // A second Build on the same record fails and leaves the output empty, so the caller has to
    // keep the first head.
    EXPECT_FALSE(request.Build(nwCHttpRequestHeaderBuilder::KIND_GET, &again));
    EXPECT_EQ(again.GetLength(), 0u);
}

TEST(HttpResponseHeadTest, StatusAndContentLength) {
    // The expectations fix the parser's reading rules: a Content-Length with no space after the
    // colon is not read, a longer name that begins with Content-Length and comes first supplies
    // the value, names match regardless of case, bare LF line ends are accepted, lengths up to 64
    // bits are kept while larger ones and statuses past 32 bits read as 0, and an embedded NUL
    // hides the header it sits in.
    const struct {
        const char* name;
        std::string head;
        std::uint32_t status;
        std::uint64_t contentLength;
    } cases[] = {
        {"partial content", "HTTP/1.1 206 Partial Content\r\nContent-Length: 1048576\r\n\r\n", 206, 1048576},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\n", 200, 5},
        {"no space after the colon", "HTTP/1.1 200 OK\r\nContent-Length:12\r\n\r\n", 200, 0},
        {"a longer name first", "HTTP/1.1 200 OK\r\nContent-Length-Range: 5\r\nContent-Length: 7\r\n\r\n",
         200, 5},
        {"bare line feeds", "HTTP/1.1 404 Not Found\nContent-Length: 9\n\n", 404, 9},
        {"64-bit length", "HTTP/1.1 200 OK\r\ncontent-length: 5000000000\r\n\r\n", 200, 5000000000},
        {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 200, 0},
        {"status beyond 32 bits", "HTTP/1.1 99999999999 OK\r\n\r\n", 0, 0},
        {"not a number", "HTTP/1.1 OK\r\nContent-Length: abc\r\n\r\n", 0, 0},
        {"NUL inside", std::string("HTTP/1.1 200 OK\r\nContent-Len\0gth: 5\r\n\r\n", 38), 200, 0},
        {"nothing", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nwCHttpHeaderParser parser;
        // Parse succeeds on every case, the empty head included; unreadable numbers show up only
        // as zero values, never as a failed parse.
        ASSERT_TRUE(parser.Parse(reinterpret_cast<const std::uint8_t*>(c.head.data()),
                                 static_cast<std::uint32_t>(c.head.size())));
        EXPECT_EQ(parser.GetStatusCode(), c.status);
        EXPECT_EQ(parser.GetContentLength(), c.contentLength);
    }
}

TEST(HttpResponseHeadTest, HeadersAndText) {
    const std::string text = "HTTP/1.1 302 Found\r\nLocation: http://host/a%20b\r\nX-Odd\r with cr\r\n"
                             "Transfer-Encoding: gzip, Chunked\r\ntrailing text";
    nwCHttpHeaderParser parser;
    parser.Parse(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
    // Lookup ignores case and a trailing colon in the asked name, and the value comes back
    // percent-decoded, so %20 returns as a space.
    EXPECT_STREQ(parser.GetHeaderValue("location"), "http://host/a b");
    EXPECT_STREQ(parser.GetHeaderValue("Location:"), "http://host/a b");
    // The lone CR after X-Odd does not end the line; the value is what follows it, with the
    // leading space skipped.
    EXPECT_STREQ(parser.GetHeaderValue("X-Odd"), "with cr");
    // Chunked is recognised in any case and anywhere in the Transfer-Encoding list, here after
    // gzip.
    EXPECT_TRUE(parser.IsChunked());
    EXPECT_EQ(parser.GetHeaderValue("trailing"), nullptr); // no line end: no line
    EXPECT_EQ(parser.GetHeaderValue(""), nullptr);
    EXPECT_EQ(parser.GetHeaderValue(nullptr), nullptr);
    // The head text is the whole input, unterminated tail included, even though that tail yields
    // no header.
    EXPECT_STREQ(parser.GetHeadText(), text.c_str());

    // A null buffer fails and clears the previous parse: afterwards there is no head text and the
    // status is zero.
    EXPECT_FALSE(parser.Parse(nullptr, 5));
    EXPECT_EQ(parser.GetHeadText(), nullptr);
    EXPECT_EQ(parser.GetStatusCode(), 0u);
    // A zero length is accepted but leaves no head text and no headers to find.
    EXPECT_TRUE(parser.Parse(reinterpret_cast<const std::uint8_t*>(text.data()), 0));
    EXPECT_EQ(parser.GetHeadText(), nullptr);
    EXPECT_EQ(parser.FindHeader("Location"), nullptr);
}

// The decoded bytes of a chunked body and how the decoder ended, for input cut into pieces of `split`
// bytes; pieces of framing that are not whole wait for the next piece, as the connection keeps them.
struct Decoded {
    std::string body;
    std::optional<nwCHttpChunkedDecoder::Result> end; // Done or Malformed; none while more is needed
};

Decoded Decode(const std::string& input, std::size_t split) {
    nwCHttpChunkedDecoder decoder;
    Decoded decoded;
    std::string pending;
    // Each round appends the next piece of at most split bytes to what is still pending, and the
    // loop stops early once the decoder has ended.
    for (std::size_t at = 0; at < input.size() && !decoded.end; at += split) {
        pending += input.substr(at, split);
        while (!decoded.end) {
            // Each step reports how many framing bytes lead the pending buffer, how many body
            // bytes follow them, and a result.
            const auto step = decoder.Next(reinterpret_cast<const std::uint8_t*>(pending.data()),
                                           static_cast<std::uint32_t>(pending.size()));
            if (step.result == nwCHttpChunkedDecoder::Result::Done ||
                step.result == nwCHttpChunkedDecoder::Result::Malformed) {
                decoded.end = step.result;
            }
            // Body bytes are kept even from the step that ends decoding, which is how a malformed
            // case can still yield its leading data.
            decoded.body += pending.substr(step.framing, step.available);
            // The decoder learns how much body was consumed before the pending buffer drops the
            // framing and the data, keeping the two in step.
            decoder.DataConsumed(step.available);
            pending.erase(0, step.framing + step.available);
            // Only a Data result can have more to give from the same buffer; any other result
            // waits for the next piece or, once ended, stops.
            if (step.result != nwCHttpChunkedDecoder::Result::Data) {
                break;
            }
        }
    }
    return decoded;
}

TEST(HttpChunkedBodyTest, DecodesAlikeWhateverTheCuts) {
    using Result = nwCHttpChunkedDecoder::Result;
    // The size line is 5000 zeros and then 1, so its value is just one; the expected Malformed
    // comes from the line's length, not from the size.
    const std::string longLine = std::string(5000, '0') + "1\r\nx\r\n0\r\n\r\n";
    // Chunk extensions such as ;ext=1 and trailer headers are skipped, bare LF and upper-case hex
    // are accepted, a body with no last chunk leaves end empty, "abcd" against a size of 3 yields
    // "abc" before failing, and 1 followed by 16 hex zeros is 2 to the 64th, one past the largest
    // 64-bit value.
    const struct {
        const char* name;
        std::string input;
        std::string body;
        std::optional<Result> end;
    } cases[] = {
        {"chunks and trailers", "5\r\nHello\r\nA;ext=1\r\n, chunked!\r\n0\r\nX-Sum: 1\r\n\r\n",
         "Hello, chunked!", Result::Done},
        {"bare line feeds, upper-case size", "B\nhello world\n0\n\n", "hello world", Result::Done},
        {"not ended yet", "3\r\nabc\r\n", "abc", std::nullopt},
        {"no size digits", "\r\nabc\r\n", "", Result::Malformed},
        {"garbage after the size", "3x\r\nabc\r\n0\r\n\r\n", "", Result::Malformed},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", "abc", Result::Malformed},
        {"size beyond 64 bits", "10000000000000000\r\n", "", Result::Malformed},
        {"framing line over the limit", longLine, "", Result::Malformed},
    };
    for (const auto& c : cases) {
        // Pieces of one byte, of seven bytes and the whole input at once must all give the same
        // body and the same end.
        for (const std::size_t split : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(split));
            const Decoded decoded = Decode(c.input, split);
            EXPECT_EQ(decoded.body, c.body);
            EXPECT_EQ(decoded.end, c.end);
        }
    }
}

TEST(HttpUrlTest, Parse) {
    // The scheme matches regardless of case while the host keeps its case; https with no port gets
    // 443; a non-numeric port reads as 0 and the port is kept in 16 bits, so 70000 becomes 70000 -
    // 65536 = 4464 and -1 becomes 65535; only http and https with a host are accepted.
    const struct {
        const char* url;
        bool parses;
        std::uint32_t scheme;
        const char* host;
        std::uint16_t port;
        const char* path;
    } cases[] = {
        {"HTTP://Host:8080/a?b=1", true, NW_HTTP_SCHEME_HTTP, "Host", 8080, "/a?b=1"},
        {"https://host", true, NW_HTTP_SCHEME_HTTPS, "host", 443, ""},
        {"http://host:abc/x", true, NW_HTTP_SCHEME_HTTP, "host", 0, "/x"},
        {"http://host:70000/", true, NW_HTTP_SCHEME_HTTP, "host", 4464, "/"},
        {"http://host:-1/", true, NW_HTTP_SCHEME_HTTP, "host", 65535, "/"},
        {"ftp://host/file", false, 0, "", 0, ""},
        {"http://", false, 0, "", 0, ""},
        {"/relative", false, 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        nwHttpUrl url;
        // ASSERT ends the case when success differs, so the fields are compared only for URLs that
        // parse.
        ASSERT_EQ(nwParseHttpUrl(c.url, url), c.parses);
        if (c.parses) {
            EXPECT_EQ(url.scheme, c.scheme);
            EXPECT_EQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
            EXPECT_EQ(url.path, c.path);
        }
    }
}

TEST(HttpUrlTest, RedirectTargets) {
    // An absolute location is taken as is; one starting with "/" keeps the base scheme, host and
    // port; a bare name replaces the base's last path segment and drops its query, and a base with
    // no path gains a "/"; a scheme-relative one keeps the base scheme; going from https to http,
    // another scheme or an empty location is refused, while going up to https is followed with its
    // spelling kept.
    const struct {
        const char* base;
        const char* location;
        std::optional<std::string> target;
    } cases[] = {
        {"http://a.example/x/y.bin", "http://b.example:81/z", "http://b.example:81/z"},
        {"http://a.example:8080/x/y.bin", "/z?q=1", "http://a.example:8080/z?q=1"},
        {"http://a.example/x/y.bin?old=1", "z.bin", "http://a.example/x/z.bin"},
        {"http://a.example", "z.bin", "http://a.example/z.bin"},
        {"https://a.example/x", "//b.example/y", "https://b.example/y"},
        {"http://a.example/x", "HTTPS://b.example/y", "HTTPS://b.example/y"},
        {"https://a.example/x", "http://b.example/y", std::nullopt},
        {"http://a.example/x", "ftp://b.example/y", std::nullopt},
        {"http://a.example/x", "mailto:someone", std::nullopt},
        {"http://a.example/x", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " -> " + c.location);
        std::string target;
        const bool followed = nwResolveRedirect(c.base, c.location, target);
        // A refused redirect compares as nullopt, so whatever target holds then is never checked.
        EXPECT_EQ(followed ? std::optional<std::string>(target) : std::nullopt, c.target);
    }
}

} // namespace
