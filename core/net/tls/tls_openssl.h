// Shared pieces of the OpenSSL implementation of the TLS filter: the state
// behind a TTlsContext and the callbacks OpenSSL calls. Every OpenSSL call
// goes through the function table of core/sys/ssl_api.h.
//
// OpenSSL's error queue belongs to the thread, which other connections and
// libraries share: it is cleared before every call whose failure we read,
// and emptied when we take the reason out of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/sys/ssl_api.h"

namespace kavro::net {

using sys::SslApi;
using sys::SslApiError;
using sys::TSslApi;

// The slot of an SSL object that points back to its TTlsFilterImpl.
inline constexpr int kTlsFilterSlot = 0;

// The reason text of the first error in the thread's queue (the root
// cause), and the queue emptied; "" when it holds none.
std::string TakeSslErrorReason(const TSslApi& Api);

// OpenSSL's callbacks, which hand what they learn to the filter of the SSL
// object (tls_filter_openssl.cpp). The verify callback accepts every
// certificate; the new-session callback takes the session's reference.
int TlsVerifyCallback(int Ok, X509_STORE_CTX* Store);
int TlsNewSessionCallback(SSL* Ssl, SSL_SESSION* Session);

// The shared state of a TTlsContext: settings, the SSL_CTX and the sessions
// cached for resumption (keyed by TlsSessionKey).
class TTlsContextState {
public:
    // Builds the SSL_CTX; when that is impossible, Ready() is false and
    // Error() says why.
    TTlsContextState();
    ~TTlsContextState();
    TTlsContextState(const TTlsContextState&) = delete;
    TTlsContextState& operator=(const TTlsContextState&) = delete;

    bool Ready() const { return ctx_ != nullptr; }
    const std::string& Error() const { return error_; }
    // Only when Ready().
    const TSslApi& Api() const { return *api_; }
    SSL_CTX* Ctx() const { return ctx_; }

    bool SetCaFile(const std::string& Path, std::string* Error);
    void SetVerifyPeer(bool Verify);
    bool VerifyPeer() const { return verify_; }

    // A resumable session cached for Key (still owned by the cache), or
    // nullptr.
    SSL_SESSION* Find(const std::string& Key) const;
    // Caches Session, taking its reference, as the one for Key; the oldest
    // entry makes room when the cache is full.
    void Store(const std::string& Key, SSL_SESSION* Session);
    void Drop(const std::string& Key);
    void ClearSessions();

private:
    void ApplyVerifyMode();

    const TSslApi* api_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    std::string error_;
    bool verify_ = true;
    std::vector<std::pair<std::string, SSL_SESSION*>> sessions_;  // oldest first
};

}  // namespace kavro::net
