#pragma once

#include "port/process_lifetime.h"

// The content types of the parts a POST uploads, one map for the process. No types are registered, so
// every part goes out as application/octet-stream.
//
// Threads: the library thread.
class nwCHttpMimeTypeMap {
public:
    // The map, made on first use and never destroyed.
    static nwCHttpMimeTypeMap& GetInstance();

    // The content type of a part with that file name.
    const char* ContentTypeOf(const char* fileName) const;

private:
    friend class port::ProcessLifetime<nwCHttpMimeTypeMap>; // GetInstance's one map
    nwCHttpMimeTypeMap() = default;
};
