#include "hivemesh/transport/lib_ssl/copenssl.h"

#include "hivemesh/transport/lib_ssl/copenssl_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace {

constexpr char kBioMethodName[] = "tesvar BIO";

int bioCreate(BIO* bio) {
    BIO_set_shutdown(bio, 1);
    BIO_set_init(bio, 1);
    return 1;
}

int bioDestroy(BIO*) {
    return 1;
}

long bioCtrl(BIO* bio, int command, long number, void*) {
    switch (command) {
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    default: // BIO_CTRL_RESET and every command the memory transport has no use for
        return 0;
    }
}

} // namespace

plfSSLProcessState& plf_SSL_GetProcessState() {
    static plfSSLProcessState state;
    return state;
}

bool plf_SSL_Initialize() {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    plfSSLProcessState& state = plf_SSL_GetProcessState();
    if (state.bioMethod == nullptr) {
        state.bioMethod = BIO_meth_new(0, kBioMethodName);
        if (state.bioMethod != nullptr) {
            BIO_meth_set_ctrl(state.bioMethod, bioCtrl);
            BIO_meth_set_create(state.bioMethod, bioCreate);
            BIO_meth_set_destroy(state.bioMethod, bioDestroy);
        }
    }
    return true;
}

bool plf_SSL_Cleanup() {
    plfSSLProcessState& state = plf_SSL_GetProcessState();
    state.certificates.clear();
    BIO_meth_free(state.bioMethod);
    state.bioMethod = nullptr;
    return true;
}
