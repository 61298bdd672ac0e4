// The OpenSSL function table bound to the library linked into the program.
#include "core/net/tls/ssl_api.h"

namespace kavro::net {

namespace {

TSslApi LinkedApi() {
    TSslApi api;
#define KAVRO_SSL_BIND(name) api.name = &::name;
    KAVRO_SSL_FUNCTIONS(KAVRO_SSL_BIND)
#undef KAVRO_SSL_BIND
    return api;
}

}  // namespace

const TSslApi* SslApi() {
    static const TSslApi api = LinkedApi();
    return &api;
}

const char* SslApiError() { return ""; }

}  // namespace kavro::net
