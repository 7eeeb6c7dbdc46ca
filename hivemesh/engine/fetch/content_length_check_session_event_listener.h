#pragma once

#include <cstdint>

// What one size-check session reports to the checker that runs it, on the session's worker thread.
class IContentLengthCheckSessionEventListener {
public:
    virtual void OnContentLengthCheckSessionComplete(std::int32_t fileIdx, std::uint64_t cbSize) = 0;
    virtual void OnContentLengthCheckSessionFail(std::int32_t fileIdx, const char* url) = 0;
    virtual void OnContentLengthCheckSessionHostUnreach(std::int32_t fileIdx) = 0;
    virtual ~IContentLengthCheckSessionEventListener() = default;
};
