#pragma once

// The TLS library's start and end for the process. The library thread starts it with every library start
// and cleans it up when its message loop ends; a later library start initialises it again.

// Initialises OpenSSL and makes the memory BIO method of the TLS connections. Always true.
bool plf_SSL_Initialize();

// Frees the named certificates and the BIO method. OpenSSL itself stays initialised, so that the next
// library start can use it again. Always true.
bool plf_SSL_Cleanup();
