#pragma once

#include <memory>

namespace port {

// Owns an OpenSSL object and frees it with the free function of its type, e.g.
// OpenSslPtr<X509, X509_free>.
template <typename T, void (*Free)(T*)> struct OpenSslFree {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)> using OpenSslPtr = std::unique_ptr<T, OpenSslFree<T, Free>>;

} // namespace port
