// TTlsContext over OpenSSL, and the certificate's host check.
#include "core/net/tls/tls_filter.h"
#include "core/net/tls/tls_openssl.h"
#include "core/net/tls/tls_text.h"

namespace kavro::net {

namespace {
// Sessions of at most this many servers are cached per context (a socket
// talks to one server; an SRV answer or a changed setting may add another).
constexpr size_t kMaxCachedSessions = 8;
}  // namespace

std::string TakeSslErrorReason(const TSslApi& Api) {
    const unsigned long first = Api.ERR_get_error();
    while (Api.ERR_get_error() != 0) {}
    if (first == 0) return {};
    if (const char* reason = Api.ERR_reason_error_string(first)) return reason;
    char buf[256];
    Api.ERR_error_string_n(first, buf, sizeof buf);
    return buf;
}

// ---- TTlsContextState ----

TTlsContextState::TTlsContextState() {
    api_ = SslApi();
    if (!api_) {
        error_ = SslApiError();
        return;
    }
    const TSslApi& api = *api_;
    api.ERR_clear_error();
    ctx_ = api.SSL_CTX_new(api.TLS_client_method());
    if (!ctx_) {
        error_ = "TLS setup failed: " + TakeSslErrorReason(api);
        return;
    }
    // The highest version both sides support, TLS 1.2 at least: what
    // OpenSSL 3 allows at its default security level anyway, made explicit
    // so that older libraries behave the same.
    api.SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // Renegotiation would let the server restart the handshake at any time
    // (and cost CPU at its will); compression leaks secrets (CRIME).
    api.SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // An idle session should not hold OpenSSL's read and write buffers
    // (tens of KiB per connection): they are taken again when needed.
    api.SSL_CTX_ctrl(ctx_, SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
    // The client keeps its sessions itself, keyed by server; OpenSSL reports
    // every new one, TLS 1.3 tickets included.
    api.SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE,
                     nullptr);
    api.SSL_CTX_sess_set_new_cb(ctx_, &TlsNewSessionCallback);
    sys::TrustSystemRoots(api, ctx_);
    ApplyVerifyMode();
}

TTlsContextState::~TTlsContextState() {
    ClearSessions();
    if (ctx_) api_->SSL_CTX_free(ctx_);
}

bool TTlsContextState::SetCaFile(const std::string& Path, std::string* Error) {
    if (!Ready()) {
        if (Error) *Error = error_;
        return false;
    }
    ClearSessions();
    api_->ERR_clear_error();
    if (api_->SSL_CTX_load_verify_locations(ctx_, Path.c_str(), nullptr) == 1) return true;
    const std::string reason = TakeSslErrorReason(*api_);
    if (Error) *Error = "Cannot load CA file " + Path + (reason.empty() ? "" : ": " + reason);
    return false;
}

void TTlsContextState::SetVerifyPeer(bool Verify) {
    ClearSessions();
    verify_ = Verify;
    ApplyVerifyMode();
}

void TTlsContextState::ApplyVerifyMode() {
    // The callback lets every chain through: the decision is the owner's,
    // after the handshake.
    if (ctx_) api_->SSL_CTX_set_verify(ctx_, verify_ ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, &TlsVerifyCallback);
}

SSL_SESSION* TTlsContextState::Find(const std::string& Key) const {
    for (const auto& [key, session] : sessions_) {
        if (key == Key) return api_->SSL_SESSION_is_resumable(session) == 1 ? session : nullptr;
    }
    return nullptr;
}

void TTlsContextState::Store(const std::string& Key, SSL_SESSION* Session) {
    Drop(Key);
    if (sessions_.size() >= kMaxCachedSessions) {
        api_->SSL_SESSION_free(sessions_.front().second);
        sessions_.erase(sessions_.begin());
    }
    sessions_.emplace_back(Key, Session);
}

void TTlsContextState::Drop(const std::string& Key) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->first == Key) {
            api_->SSL_SESSION_free(it->second);
            sessions_.erase(it);
            return;
        }
    }
}

void TTlsContextState::ClearSessions() {
    for (auto& entry : sessions_) api_->SSL_SESSION_free(entry.second);
    sessions_.clear();
}

// ---- TTlsContext ----

TTlsContext::TTlsContext() : state_(std::make_shared<TTlsContextState>()) {}
TTlsContext::~TTlsContext() = default;

std::string TTlsContext::UnavailableReason() const { return state_->Ready() ? std::string() : state_->Error(); }
bool TTlsContext::SetCaFile(const std::string& Path, std::string* Error) { return state_->SetCaFile(Path, Error); }
void TTlsContext::SetVerifyPeer(bool Verify) { state_->SetVerifyPeer(Verify); }
bool TTlsContext::VerifyPeer() const { return state_->VerifyPeer(); }
void TTlsContext::ClearSessions() { state_->ClearSessions(); }

// ---- TTlsPeerInfo ----

bool TTlsPeerInfo::HostMatches(std::string_view ServerName) const {
    const TSslApi* api = SslApi();
    const std::string host(TrimServerName(ServerName));
    if (!api || LeafDer.empty() || host.empty() || host.find('\0') != std::string::npos) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(LeafDer.data());
    X509* cert = api->d2i_X509(nullptr, &p, static_cast<long>(LeafDer.size()));
    if (!cert) {
        api->ERR_clear_error();
        return false;
    }
    // -2 means the text is not an address: then it is a host name.
    int match = api->X509_check_ip_asc(cert, host.c_str(), 0);
    if (match == -2) {
        match = api->X509_check_host(cert, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
    }
    api->X509_free(cert);
    api->ERR_clear_error();
    return match == 1;
}

}  // namespace kavro::net
