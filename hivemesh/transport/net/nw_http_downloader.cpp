/*
 * Runs many HTTP downloads at once, each as a Request that owns a connection whose layer calls
 * back here with the request's key as context. Download finds the host's address outside the
 * library mutex, then Start appends the Request under it, opens the connection and sends the GET.
 * Layer calls find their request by key: the response head sizes the body block, data is copied
 * into it and completion hands it to the listener. Failures go through Fail, while redirects and
 * unreachable hosts replace the request with a new one under a fresh key. Remove releases the
 * connection and hands ownership to the caller, so a request outlives its own listener call.
 */
#include "hivemesh/transport/net/nw_http_downloader.h"

#include "hivemesh/transport/net/nw_http_url.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/plf_text.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>
#include <cstring>

nwCHTTPDownloader::~nwCHTTPDownloader() {
    // Requests are ended without any listener call.
    CancelAll();
}

tzResult nwCHTTPDownloader::SetListener(nwIHTTPDownloaderEventListener* listener) {
    m_listener = listener;
    return NW_S_OK;
}

tzResult nwCHTTPDownloader::Download(std::uint32_t id, const char* url, std::uint32_t value) {
    const Origin origin = OriginOf(url != nullptr ? url : "", nwHttpTarget::Encoded);
    // Remove takes this mutex again while it is held here, so the code relies on the library mutex
    // being re-entrant.
    const cpCMutexGuard lock(cp_GetLibraryMutex());
    Start(id, value, origin, 0, 0);
    return NW_S_OK;
}

tzResult nwCHTTPDownloader::Cancel(std::uint32_t id) {
    const cpCMutexGuard lock(cp_GetLibraryMutex());
    // Walking backwards keeps the indexes still to visit valid as entries are erased.
    for (std::size_t i = m_requests.size(); i > 0; --i) {
        if (m_requests[i - 1]->id == id) {
            Remove(m_requests[i - 1].get());
        }
    }
    return NW_S_OK;
}

tzResult nwCHTTPDownloader::CancelAll() {
    const cpCMutexGuard lock(cp_GetLibraryMutex());
    while (!m_requests.empty()) {
        Remove(m_requests.front().get());
    }
    return NW_S_OK;
}

nwCHTTPDownloader::Origin nwCHTTPDownloader::OriginOf(const std::string& url, nwHttpTarget target) {
    // The address stays empty when FindAddress finds none, and Start then fails the request.
    Origin origin{url, target, std::nullopt};
    std::uint32_t address = 0;
    if (nwCHttpGetConnection::FindAddress(url.c_str(), &address)) {
        origin.address = address;
    }
    return origin;
}

void nwCHTTPDownloader::Start(std::uint32_t id, std::uint32_t value, const Origin& origin,
                              std::uint32_t attempts, std::uint32_t redirects) {
    auto made = std::make_unique<Request>();
    Request* request = made.get();
    request->id = id;
    request->value = value;
    request->attempts = attempts;
    request->redirects = redirects;
    // Each start takes a fresh key, so calls from a replaced request's connection find nothing.
    request->key = m_nextKey++;
    request->url = origin.url;
    request->target = origin.target;
    // The request is listed before Open, so Fail can find it and report the failure inside this
    // very call.
    m_requests.push_back(std::move(made));
    if (!origin.address ||
        !request->connection.Open(origin.url.c_str(), *origin.address, origin.target,
                                  {.idleLimitSeconds = kIdleLimitSeconds}, this, request->key)) {
        ut_LogPrintf("[SDK,ERROR]nwCHTTPDownloader::Start(url=%s) - the URL cannot be requested",
                     origin.url.c_str());
        Fail(request);
        return;
    }
    // The GET is sent at once; the connection holds it until it is up.
    request->connection.Layer()->SendGET();
}

nwCHTTPDownloader::Request* nwCHTTPDownloader::Find(std::uint32_t key) {
    const auto found =
        std::find_if(m_requests.begin(), m_requests.end(),
                     [key](const std::unique_ptr<Request>& request) { return request->key == key; });
    return found != m_requests.end() ? found->get() : nullptr;
}

std::unique_ptr<nwCHTTPDownloader::Request> nwCHTTPDownloader::Remove(Request* request) {
    // Taken here too, since Fail and the replacing paths reach Remove from layer calls as well as
    // from the interface.
    const cpCMutexGuard lock(cp_GetLibraryMutex());
    const auto found =
        std::find_if(m_requests.begin(), m_requests.end(),
                     [request](const std::unique_ptr<Request>& listed) { return listed.get() == request; });
    if (found == m_requests.end()) {
        return nullptr;
    }
    std::unique_ptr<Request> removed = std::move(*found);
    m_requests.erase(found);
    // The connection is released after the request has left the list, so any layer call made
    // meanwhile finds no request.
    removed->connection.Release();
    return removed;
}

void nwCHTTPDownloader::Fail(Request* request) {
    // An unlisted request yields null and no listener call, so a request is reported as failed at
    // most once.
    const std::unique_ptr<Request> removed = Remove(request);
    if (removed && m_listener != nullptr) {
        m_listener->OnHTTPDownloadFailed(removed->id, removed->value);
    }
}

void nwCHTTPDownloader::OnHttpClientExConnected(std::uint32_t) {}

void nwCHTTPDownloader::OnHttpClientExSendComplete(std::uint32_t) {}

void nwCHTTPDownloader::OnHttpClientExResponse(std::uint32_t context) {
    Request* request = Find(context);
    if (request == nullptr) {
        return;
    }
    tzIHttpClientExLayer* layer = request->connection.Layer();
    std::uint32_t status = 0;
    layer->GetStatusCode(&status);
    // Redirects are handled before the length check, so a redirect needs no Content-Length.
    if (status == 301 || status == 302 || status == 303) {
        Redirect(request);
        return;
    }
    std::uint64_t length = 0;
    layer->GetContentLength(&length);
    // For example, a 404, or a 200 without a length (a chunked body among them), fails.
    if ((status != 200 && status != 206) || length == 0) {
        Fail(request);
        return;
    }
    // The block is as large as the server says: the length is checked before anything is allocated.
    if (length > kMaxBodyBytes) {
        ut_LogPrintf("[SDK,ERROR]nwCHTTPDownloader::OnHttpClientExResponse(url=%s) - Content-Length %llu is "
                     "over the limit",
                     request->url.c_str(), static_cast<unsigned long long>(length));
        Fail(request);
        return;
    }
    // The block is zero-filled and made only once; a second response call keeps it.
    if (!request->hasBody) {
        request->body.assign(static_cast<std::size_t>(length), 0);
        request->hasBody = true;
    }
}

void nwCHTTPDownloader::Redirect(Request* request) {
    tzCString location;
    // The name is matched with its colon and read as received, not decoded.
    request->connection.Layer()->GetReceivedHeader("Location:", &location);
    tzCString converted;
    plf_UTF8ToANSI(location, converted);
    std::string target;
    // A request already reached through NW_HTTP_MAX_REDIRECTS redirects fails without resolving
    // the Location.
    if (request->redirects >= NW_HTTP_MAX_REDIRECTS ||
        !nwResolveRedirect(request->url, converted.GetBuffer(), target)) {
        ut_LogPrintf("[SDK,ERROR]nwCHTTPDownloader::OnHttpClientExResponse(url=%s) - redirect to \"%s\" not "
                     "followed",
                     request->url.c_str(), converted.GetBuffer());
        Fail(request);
        return;
    }
    const std::unique_ptr<Request> removed = Remove(request);
    // The follow-up starts with its attempts reset to 0, one more redirect, and the Location sent
    // as written.
    Start(removed->id, removed->value, OriginOf(target, nwHttpTarget::AsSent), 0, removed->redirects + 1);
}

std::int32_t nwCHTTPDownloader::OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                                          std::uint32_t length) {
    Request* request = Find(context);
    if (request == nullptr) {
        // A stale context is told every byte was consumed, so the layer offers nothing again.
        return static_cast<std::int32_t>(length);
    }
    if (!request->hasBody) {
        Fail(request);
        return static_cast<std::int32_t>(length);
    }
    // For example, with a block of 1000 bytes, 990 received and 50 offered, 10 are copied, 40 are
    // dropped and all 50 are reported consumed.
    const std::size_t copied = std::min<std::size_t>(length, request->body.size() - request->received);
    std::memcpy(request->body.data() + request->received, data, copied);
    request->received += copied;
    return static_cast<std::int32_t>(length);
}

void nwCHTTPDownloader::OnHttpClientExReceiveComplete(std::uint32_t context) {
    Request* request = Find(context);
    if (request == nullptr) {
        return;
    }
    if (!request->hasBody) {
        Fail(request);
        return;
    }
    // Removed before the listener call, so the layer's repeated completion calls on later
    // deliveries find nothing; the body stays valid until `removed` goes out of scope after the
    // call.
    const std::unique_ptr<Request> removed = Remove(request);
    if (m_listener != nullptr) {
        m_listener->OnHTTPDownloadComplete(removed->id, removed->value, removed->body.data(),
                                           static_cast<std::uint32_t>(removed->body.size()));
    }
}

void nwCHTTPDownloader::OnHttpClientExClosed(std::uint32_t context) {
    if (Request* request = Find(context)) {
        // A close, like either time-out, fails the request.
        Fail(request);
    }
}

void nwCHTTPDownloader::OnHttpClientExConnectTimeout(std::uint32_t context) {
    if (Request* request = Find(context)) {
        Fail(request);
    }
}

void nwCHTTPDownloader::OnHttpClientExReceiveTimeout(std::uint32_t context) {
    if (Request* request = Find(context)) {
        Fail(request);
    }
}

void nwCHTTPDownloader::OnHttpClientExHostUnreach(std::uint32_t context) {
    Request* request = Find(context);
    if (request == nullptr) {
        return;
    }
    const std::unique_ptr<Request> removed = Remove(request);
    // With kMaxAttempts 3, attempts 0 and 1 start again; at 2 the host is reported unreachable,
    // and each new attempt looks up its address again.
    if (removed->attempts + 1 < kMaxAttempts) {
        Start(removed->id, removed->value, OriginOf(removed->url, removed->target), removed->attempts + 1,
              removed->redirects);
    } else if (m_listener != nullptr) {
        m_listener->OnHTTPDownloadHostUnreach(removed->id, removed->value);
    }
}
