#pragma once

#include <string>

// Opens a web address with the desktop's URL handler (the user's browser). The dialogs ask through this
// seam so that tests can see what would be opened.
class UrlHandler {
public:
    virtual ~UrlHandler() = default;
    // Hands `url` to the handler; false when none took it. Called on the GUI thread.
    virtual bool OpenUrl(const std::string& url) = 0;
};

// The desktop's handler (QDesktopServices).
class DesktopUrlHandler final : public UrlHandler {
public:
    bool OpenUrl(const std::string& url) override;
};
