#pragma once

#include <cstdint>

// What the size checker reports to its owner once all of its URLs were checked, or when one failed.
// Calls arrive on the checker's request workers or on the thread that started the check.
class IContentLengthCheckerEventListener {
public:
    virtual void OnContentLengthCheckComplete(std::uint64_t cbTotal) = 0;
    virtual void OnContentLengthCheckFail(const char* url) = 0;
    virtual void OnContentLengthCheckHostUnreach() = 0;
    virtual ~IContentLengthCheckerEventListener() = default;
};
