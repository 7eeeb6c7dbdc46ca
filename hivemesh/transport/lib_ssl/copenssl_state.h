#pragma once

#include <memory>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

// The process-wide state of the TLS glue: made by plf_SSL_Initialize, emptied by plf_SSL_Cleanup. Only
// the library thread touches it, during library start and at the end of its message loop.

struct plfSSLX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// A certificate trusted under a name, in the order it was added.
struct plfSSLNamedCertificate {
    std::string name;
    std::unique_ptr<X509, plfSSLX509Free> certificate;
};

struct plfSSLProcessState {
    // The BIO method through which a TLS connection's encrypted bytes go to and come from memory; null
    // before plf_SSL_Initialize and after plf_SSL_Cleanup.
    BIO_METHOD* bioMethod = nullptr;
    std::vector<plfSSLNamedCertificate> certificates;
};

plfSSLProcessState& plf_SSL_GetProcessState();
