// The OpenSSL function table bound by the linker to the system's libraries.
#include "core/sys/ssl_api.h"

namespace kavro::sys {

namespace {

TSslApi LinkedApi() {
    TSslApi api;
#define KAVRO_SSL_BIND(name) api.name = &::name;
    KAVRO_SSL_FUNCTIONS(KAVRO_SSL_BIND)
    KAVRO_CRYPTO_FUNCTIONS(KAVRO_SSL_BIND)
#undef KAVRO_SSL_BIND
    return api;
}

}  // namespace

const TSslApi* SslApi() {
    static const TSslApi api = LinkedApi();
    return &api;
}

std::string SslApiError() { return {}; }

void TrustSystemRoots(const TSslApi& Api, SSL_CTX* Ctx) {
    // A missing system store only means fewer trusted roots.
    if (Api.SSL_CTX_set_default_verify_paths(Ctx) != 1) Api.ERR_clear_error();
}

}  // namespace kavro::sys
