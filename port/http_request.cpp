#include "port/http_request.h"

#include "port/http_head.h"
#include "port/http_url.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace port {

namespace {

using Clock = std::chrono::steady_clock;

// Size of libcurl's receive buffer: large reads keep the per-call overhead low on the download path.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Body bytes held for the caller before the transfer pauses. libcurl hands the body over in pieces of at
// most 16 KiB; holding what has arrived lets a caller take it in one read instead of piece by piece.
constexpr std::size_t kHeldBytesLimit = 512 * 1024;
// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPollInterval{20};

void StartCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError FromCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return HttpError::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError::UnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
        return HttpError::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpError::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return HttpError::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpError::Cancelled;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return HttpError::ConnectionAborted;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_WRITE_ERROR:
        return HttpError::InvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return HttpError::SecureFailure;
    default:
        return HttpError::InternalError;
    }
}

} // namespace

// One request: a multi handle with one easy handle per hop (the first request and each redirect). The
// body goes straight into the buffer of the Read that waits for it; what does not fit, or comes while no
// Read waits, is kept in `held` until it reaches kHeldBytesLimit, and the next piece then pauses the
// transfer until the caller has taken bytes. At most kHeldBytesLimit plus one piece is ever held here.
struct HttpRequest::Transfer {
    explicit Transfer(const HttpRequestOptions& requestOptions)
        : options(requestOptions), multi(curl_multi_init()) {}

    ~Transfer() {
        EndHop();
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headerList);
    }

    HttpRequestOptions options;
    CURLM* multi;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpUrl url;

    HttpHead head;
    bool headComplete = false;
    bool headMalformed = false;
    bool connected = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    bool paused = false;
    Clock::time_point lastActivity;

    char* destination = nullptr; // buffer of the Read in progress
    std::size_t destinationCapacity = 0;
    std::size_t destinationFilled = 0;
    std::vector<char> held;
    std::size_t heldOffset = 0; // bytes of `held` already handed out
    std::uint64_t bodyReceived = 0;

    void Emit(HttpStatusEvent event, const std::string& text, std::uint32_t bytes) const {
        if (options.statusSink)
            options.statusSink(event, text, bytes);
    }

    std::size_t HeldSize() const { return held.size() - heldOffset; }
    bool Cancelled() const { return options.cancel && options.cancel->load(); }

    HttpError StartHop(const HttpUrl& target);
    void EndHop();
    template <typename Satisfied> HttpError Pump(Satisfied satisfied);
    void CollectResult();
    void Resume();
    void DrainHeld();
    void Hold(const char* data, std::size_t length);
    void CollectArrived();
    HttpError OpenFailure() const;
    HttpError EndOfBody() const;

    std::size_t OnHeader(const char* data, std::size_t length);
    std::size_t OnBody(const char* data, std::size_t length);

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->OnHeader(data, size * count);
    }
    static std::size_t BodyCallback(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->OnBody(data, size * count);
    }
    // The connection is up and the request is about to go out.
    static int ConnectedCallback(void* self, char* remoteAddress, char*, int, int) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->connected = true;
        transfer->lastActivity = Clock::now();
        transfer->Emit(HttpStatusEvent::Resolved, remoteAddress, 0);
        transfer->Emit(HttpStatusEvent::Connected, remoteAddress, 0);
        transfer->Emit(HttpStatusEvent::SendingRequest, std::string(), 0);
        return CURL_PREREQFUNC_OK;
    }
    static int DebugCallback(CURL*, curl_infotype type, char*, std::size_t size, void* self) {
        if (type == CURLINFO_HEADER_OUT)
            static_cast<Transfer*>(self)->Emit(HttpStatusEvent::RequestSent, std::string(),
                                               static_cast<std::uint32_t>(size));
        return 0;
    }
};

HttpError HttpRequest::Transfer::StartHop(const HttpUrl& target) {
    url = target;
    head = HttpHead();
    headComplete = headMalformed = connected = finished = paused = false;
    result = CURLE_OK;
    held.clear();
    heldOffset = 0;
    bodyReceived = 0;

    if (!headerList) {
        headerList = curl_slist_append(nullptr, "Accept: */*");
        for (const std::string& line : options.headerLines)
            headerList = curl_slist_append(headerList, line.c_str());
    }
    easy = curl_easy_init();
    if (!multi || !easy || !headerList)
        return HttpError::InternalError;

    Emit(HttpStatusEvent::Resolving, url.host, 0);
    curl_easy_setopt(easy, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed here, with our own rules
    curl_easy_setopt(easy, CURLOPT_PROXY, "");          // direct, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (!options.referer.empty())
        curl_easy_setopt(easy, CURLOPT_REFERER, options.referer.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::BodyCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::ConnectedCallback);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    // The debug hook is how libcurl tells that the request head went out.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Transfer::DebugCallback);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return HttpError::InternalError;
    return HttpError::None;
}

void HttpRequest::Transfer::EndHop() {
    if (!easy)
        return;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
    if (connected)
        Emit(HttpStatusEvent::Closed, std::string(), 0);
    connected = false;
}

// Drives the transfer until `satisfied` holds or it finished. Fails on a cancel and on a stall longer than
// the receive time-out once the connection is up (libcurl's connect time-out covers the time before).
template <typename Satisfied> HttpError HttpRequest::Transfer::Pump(Satisfied satisfied) {
    lastActivity = Clock::now();
    while (!satisfied() && !finished) {
        if (Cancelled())
            return HttpError::Cancelled;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return HttpError::InternalError;
        CollectResult();
        if (satisfied() || finished)
            break;
        const auto stalled = Clock::now() - lastActivity;
        if (connected && stalled >= options.receiveTimeout)
            return HttpError::Timeout;
        const auto untilStall = connected ? options.receiveTimeout - stalled : kCancelPollInterval;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(kCancelPollInterval, untilStall));
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    return HttpError::None;
}

void HttpRequest::Transfer::CollectResult() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            finished = true;
            result = message->data.result;
        }
    }
}

void HttpRequest::Transfer::Resume() {
    if (!paused)
        return;
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT); // may hand the held chunk to OnBody at once
}

void HttpRequest::Transfer::DrainHeld() {
    const std::size_t count = std::min(HeldSize(), destinationCapacity - destinationFilled);
    // Before the first body byte `held` has no storage at all: memcpy must not see its null data.
    if (count == 0)
        return;
    std::memcpy(destination + destinationFilled, held.data() + heldOffset, count);
    destinationFilled += count;
    heldOffset += count;
    if (HeldSize() == 0) {
        held.clear();
        heldOffset = 0;
    }
}

void HttpRequest::Transfer::Hold(const char* data, std::size_t length) {
    if (heldOffset > 0) {
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(heldOffset));
        heldOffset = 0;
    }
    held.insert(held.end(), data, data + length);
}

// Takes in what has arrived already, without waiting, until the limit: one read then takes as much as
// there is.
void HttpRequest::Transfer::CollectArrived() {
    while (!finished && !paused && HeldSize() < kHeldBytesLimit) {
        const std::size_t before = HeldSize();
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return;
        CollectResult();
        if (HeldSize() == before)
            return;
    }
}

HttpError HttpRequest::Transfer::OpenFailure() const {
    if (headMalformed)
        return HttpError::InvalidServerResponse;
    const HttpError error = FromCurl(result);
    return error == HttpError::None ? HttpError::InvalidServerResponse : error;
}

// The result once every byte of the body was handed out: a transfer that failed, or a body shorter than
// its announced length, is an error.
HttpError HttpRequest::Transfer::EndOfBody() const {
    if (!finished)
        return HttpError::None;
    if (result != CURLE_OK)
        return FromCurl(result);
    const std::uint64_t announced = head.ContentLength();
    return announced != 0 && bodyReceived < announced ? HttpError::ConnectionAborted : HttpError::None;
}

std::size_t HttpRequest::Transfer::OnHeader(const char* data, std::size_t length) {
    lastActivity = Clock::now();
    if (headComplete)
        return length; // trailers of a chunked body
    switch (head.AddLine(data, length)) {
    case HttpHead::LineResult::Malformed:
        headMalformed = true;
        return 0; // ends the transfer
    case HttpHead::LineResult::Complete:
        headComplete = true;
        Emit(HttpStatusEvent::ResponseReceived, std::string(), static_cast<std::uint32_t>(head.Bytes()));
        break;
    case HttpHead::LineResult::More:
        break;
    }
    return length;
}

std::size_t HttpRequest::Transfer::OnBody(const char* data, std::size_t length) {
    lastActivity = Clock::now();
    if (HeldSize() >= kHeldBytesLimit) {
        paused = true; // libcurl keeps this piece and offers it again after Resume
        return CURL_WRITEFUNC_PAUSE;
    }
    // A Read waits only while nothing is held, so the body keeps its order.
    std::size_t copied = 0;
    if (destination) {
        copied = std::min(length, destinationCapacity - destinationFilled);
        std::memcpy(destination + destinationFilled, data, copied);
        destinationFilled += copied;
    }
    if (copied < length)
        Hold(data + copied, length - copied);
    bodyReceived += length;
    return length;
}

HttpRequest::HttpRequest() = default;

HttpRequest::~HttpRequest() {
    Close();
}

HttpError HttpRequest::Open(const std::string& url, const HttpRequestOptions& options) {
    Close();
    HttpUrl target;
    if (const HttpError error = ParseHttpUrl(url, target); error != HttpError::None)
        return error;
    StartCurlOnce();
    transfer_ = std::make_unique<Transfer>(options);
    Transfer& transfer = *transfer_;
    for (int redirects = 0;; ++redirects) {
        if (const HttpError error = transfer.StartHop(target); error != HttpError::None)
            return error;
        if (const HttpError error = transfer.Pump([&] { return transfer.headComplete; });
            error != HttpError::None)
            return error;
        if (!transfer.headComplete)
            return transfer.OpenFailure();
        std::string location;
        if (!transfer.head.IsRedirect(location))
            return HttpError::None;
        if (redirects >= options.maxRedirects)
            return HttpError::RedirectFailed;
        if (const HttpError error = ResolveRedirect(target, location, target); error != HttpError::None)
            return error;
        transfer.EndHop();
    }
}

std::uint32_t HttpRequest::StatusCode() const {
    return transfer_ && transfer_->headComplete ? transfer_->head.Status() : 0;
}

bool HttpRequest::Header(const std::string& name, std::string& value) const {
    return transfer_ && transfer_->headComplete && transfer_->head.Find(name, value);
}

std::uint64_t HttpRequest::ContentLength() const {
    return transfer_ && transfer_->headComplete ? transfer_->head.ContentLength() : 0;
}

HttpError HttpRequest::Read(void* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    if (!transfer_ || !transfer_->headComplete)
        return HttpError::InternalError;
    if (capacity == 0)
        return HttpError::None;
    Transfer& transfer = *transfer_;
    // A raised cancel ends the body here, also when bytes that arrived before it are still held.
    if (transfer.Cancelled())
        return HttpError::Cancelled;
    transfer.destination = static_cast<char*>(buffer);
    transfer.destinationCapacity = capacity;
    transfer.destinationFilled = 0;
    transfer.DrainHeld();
    HttpError error = HttpError::None;
    if (transfer.destinationFilled < capacity) {
        transfer.Resume();
        error = transfer.Pump([&] { return transfer.destinationFilled == transfer.destinationCapacity; });
    }
    got = transfer.destinationFilled;
    transfer.destination = nullptr;
    transfer.destinationCapacity = transfer.destinationFilled = 0;
    if (error != HttpError::None || got > 0)
        return error;
    return transfer.EndOfBody();
}

HttpError HttpRequest::Available(std::size_t& available) {
    available = 0;
    if (!transfer_ || !transfer_->headComplete)
        return HttpError::InternalError;
    Transfer& transfer = *transfer_;
    if (transfer.Cancelled())
        return HttpError::Cancelled;
    if (transfer.HeldSize() == 0) {
        transfer.Resume();
        if (const HttpError error = transfer.Pump([&] { return transfer.HeldSize() > 0; });
            error != HttpError::None)
            return error;
        transfer.CollectArrived();
    }
    available = transfer.HeldSize();
    return available > 0 ? HttpError::None : transfer.EndOfBody();
}

void HttpRequest::Close() {
    transfer_.reset();
}

} // namespace port
