#pragma once

#include "port/http_request.h"

#include <string>

namespace port {

// An http or https URL taken apart as far as a request needs it.
struct HttpUrl {
    std::string text; // the whole URL, normalised
    std::string host;
    bool secure = false;
};

// Parses an absolute URL; UnrecognizedScheme for anything that is not http or https (a URL that does not
// parse included).
HttpError ParseHttpUrl(const std::string& text, HttpUrl& url);

// Resolves a redirect's Location against the URL that answered it. Only http and https targets are
// followed (UnrecognizedScheme otherwise), and never from https to http (RedirectFailed).
HttpError ResolveRedirect(const HttpUrl& from, const std::string& location, HttpUrl& to);

} // namespace port
