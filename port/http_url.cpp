/*
 * Turns URL text into an HttpUrl through libcurl's URL API: ParseHttpUrl parses one absolute URL,
 * and ResolveRedirect resolves a Location against the URL that answered it. Both pass their
 * libcurl handle to Describe, which accepts only http and https and fills in the normalised text,
 * the host and the secure flag. Each call owns its handle through UrlHandle, so the handle is
 * freed on every return path.
 */
#include "port/http_url.h"

#include <curl/curl.h>
#include <memory>

namespace port {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Copies one part out of the handle and frees libcurl's string; answers false when the part is
// absent or cannot be read, and leaves value unchanged then.
bool GetPart(CURLU* handle, CURLUPart part, std::string& value) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK)
        return false;
    value = text;
    curl_free(text);
    return true;
}

// Reads the parts of the URL held by `handle`; the scheme must be http or https.
HttpError Describe(CURLU* handle, HttpUrl& url) {
    std::string scheme;
    if (!GetPart(handle, CURLUPART_SCHEME, scheme) || (scheme != "http" && scheme != "https"))
        return HttpError::UnrecognizedScheme;
    // A URL without a host, or one whose full text cannot be read back, gets the same error as a
    // foreign scheme.
    if (!GetPart(handle, CURLUPART_URL, url.text) || !GetPart(handle, CURLUPART_HOST, url.host))
        return HttpError::UnrecognizedScheme;
    url.secure = scheme == "https";
    return HttpError::None;
}

} // namespace

HttpError ParseHttpUrl(const std::string& text, HttpUrl& url) {
    UrlHandle handle(curl_url());
    if (!handle)
        return HttpError::InternalError;
    // CURLU_NON_SUPPORT_SCHEME lets a scheme that libcurl does not know still parse, so Describe,
    // not the parser, rejects it.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return HttpError::UnrecognizedScheme;
    return Describe(handle.get(), url);
}

HttpError ResolveRedirect(const HttpUrl& from, const std::string& location, HttpUrl& to) {
    UrlHandle handle(curl_url());
    if (!handle)
        return HttpError::InternalError;
    // Setting a second URL on a handle that holds one resolves it relative to the first.
    if (curl_url_set(handle.get(), CURLUPART_URL, from.text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return HttpError::UnrecognizedScheme;
    HttpUrl target;
    const HttpError error = Describe(handle.get(), target);
    if (error != HttpError::None)
        return error;
    // Only the downgrade is refused; http to https and hops within one scheme pass.
    if (from.secure && !target.secure)
        return HttpError::RedirectFailed;
    // to is written only on success and keeps its previous value on any error.
    to = target;
    return HttpError::None;
}

} // namespace port
