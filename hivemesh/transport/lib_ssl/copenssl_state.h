#pragma once

#include <memory>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

// The process-wide state of the TLS glue: made by plf_SSL_Initialize, emptied by plf_SSL_Cleanup. Only
// the library thread touches it, during library start, at the end of its message loop and under the
// library mutex (the trust store, made by the first connection).

struct plfSSLX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// A certificate trusted under a name, in the order it was added.
struct plfSSLNamedCertificate {
    std::string name;
    std::unique_ptr<X509, plfSSLX509Free> certificate;
};

struct plfSSLX509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

struct plfSSLProcessState {
    // The BIO method through which a TLS connection's encrypted bytes go to and come from memory; null
    // before plf_SSL_Initialize and after plf_SSL_Cleanup.
    BIO_METHOD* bioMethod = nullptr;
    std::vector<plfSSLNamedCertificate> certificates;
    // What every connection trusts: the system's default store and every named certificate. Made by the
    // first connection after plf_SSL_Initialize and shared by the later ones (loading the system's store
    // reads every certificate the system trusts, too much for each connection); named certificates added
    // later join it. Null until then and after plf_SSL_Cleanup.
    std::unique_ptr<X509_STORE, plfSSLX509StoreFree> trustStore;
};

plfSSLProcessState& plf_SSL_GetProcessState();
