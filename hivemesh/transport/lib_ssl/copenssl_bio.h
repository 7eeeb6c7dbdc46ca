#pragma once

#include <openssl/bio.h>

// The BIO method through which a connection's encrypted bytes go to its send callback and come from the
// received bytes of the receive call under way (plfSSLConnection's input window). Both BIOs of a
// connection carry the connection as their callback argument.
//
// write hands the bytes to the send callback and answers their count (a null buffer raises the BIO
// library's "null parameter" error and answers -1); read copies what is left of the input window, and
// asks for a retry when nothing is; puts writes the text without its NUL; ctrl answers the close flag
// commands and flush and dup, 0 for everything else; create marks the BIO initialised and owning.

// A new method named "tesvar BIO" with the six callbacks; null when OpenSSL cannot make one.
BIO_METHOD* plf_SSL_NewBioMethod();
