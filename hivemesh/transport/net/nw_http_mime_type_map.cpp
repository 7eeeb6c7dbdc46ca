/*
 * Gives every uploaded part the same content type: ContentTypeOf ignores the file name and always
 * returns application/octet-stream from the single process-wide map.
 */
#include "hivemesh/transport/net/nw_http_mime_type_map.h"

#include "port/process_lifetime.h"

namespace {

constexpr char kDefaultContentType[] = "application/octet-stream";

} // namespace

nwCHttpMimeTypeMap& nwCHttpMimeTypeMap::GetInstance() {
    static port::ProcessLifetime<nwCHttpMimeTypeMap> map;
    return *map;
}

const char* nwCHttpMimeTypeMap::ContentTypeOf(const char*) const {
    return kDefaultContentType;
}
