// TTlsFilter over OpenSSL: one SSL object between two memory BIOs, driven
// by the octets the owner feeds in.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/net/tls/tls_filter.h"
#include "core/net/tls/tls_openssl.h"
#include "core/net/tls/tls_text.h"
#include "core/sys/digest.h"

namespace kavro::net {

namespace {

// OpenSSL takes int lengths; larger buffers are handed over in pieces.
constexpr size_t kMaxChunk = 1u << 30;

// True if Name is an IPv4 or IPv6 address in text form.
bool IsAddressText(const TSslApi& Api, const std::string& Name) {
    ASN1_OCTET_STRING* ip = Api.a2i_IPADDRESS(Name.c_str());
    if (!ip) {
        Api.ERR_clear_error();
        return false;
    }
    Api.ASN1_OCTET_STRING_free(ip);
    return true;
}

}  // namespace

// One TLS connection: an SSL object between two memory BIOs.
class TTlsFilterImpl {
public:
    explicit TTlsFilterImpl(std::shared_ptr<TTlsContextState> Ctx) : ctx_(std::move(Ctx)) {}

    ~TTlsFilterImpl() {
        if (ssl_) ctx_->Api().SSL_free(ssl_);  // frees both BIOs
        if (pending_session_) ctx_->Api().SSL_SESSION_free(pending_session_);
    }

    TTlsFilterImpl(const TTlsFilterImpl&) = delete;
    TTlsFilterImpl& operator=(const TTlsFilterImpl&) = delete;

    bool Start(std::string_view ServerName, uint16_t Port) {
        if (started_) {
            Fail("TLS handshake failed: ", "the connection was already started");
            return false;
        }
        started_ = true;
        if (!ctx_->Ready()) {
            failed_ = true;
            error_ = ctx_->Error();
            return false;
        }
        const TSslApi& api = ctx_->Api();
        api.ERR_clear_error();
        ssl_ = api.SSL_new(ctx_->Ctx());
        BIO* in = ssl_ ? api.BIO_new(api.BIO_s_mem()) : nullptr;
        BIO* out = in ? api.BIO_new(api.BIO_s_mem()) : nullptr;
        if (!out) {
            if (in) api.BIO_free(in);
            Fail("TLS handshake failed: ", TakeSslErrorReason(api));
            return false;
        }
        api.SSL_set_bio(ssl_, in, out);
        in_ = in;
        out_ = out;
        api.SSL_set_connect_state(ssl_);
        api.SSL_set_ex_data(ssl_, kTlsFilterSlot, this);

        const std::string host(TrimServerName(ServerName));
        // Server name indication carries host names only (RFC 6066); a name
        // the extension cannot hold is simply not announced.
        if (!host.empty() && host.size() <= 255 && host.find('\0') == std::string::npos && !IsAddressText(api, host)) {
            if (api.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                             const_cast<char*>(host.c_str())) != 1) {
                api.ERR_clear_error();
            }
        }
        key_ = TlsSessionKey(ServerName, Port);
        if (SSL_SESSION* cached = ctx_->Find(key_)) {
            if (api.SSL_set_session(ssl_, cached) == 1)
                offered_session_ = true;
            else
                api.ERR_clear_error();
        }
        Pump();
        return !failed_;
    }

    bool FeedNetwork(std::string_view Data) {
        if (!ssl_ || failed_) return false;
        if (peer_closed_) return true;  // nothing follows close_notify
        const TSslApi& api = ctx_->Api();
        while (!Data.empty()) {
            const int chunk = static_cast<int>(std::min(Data.size(), kMaxChunk));
            const int n = api.BIO_write(in_, Data.data(), chunk);
            if (n <= 0) {
                Fail(Prefix(), "out of memory");
                return false;
            }
            Data.remove_prefix(static_cast<size_t>(n));
        }
        Pump();
        return !failed_;
    }

    void FeedNetworkEnd() {
        if (!ssl_ || failed_ || peer_closed_) return;
        if (!handshake_done_) Fail("TLS handshake failed: ", "the server closed the connection");
    }

    bool WritePlain(std::string_view Plain) {
        if (!ssl_ || failed_ || shutdown_sent_) return false;
        if (!handshake_done_) {
            early_plain_.append(Plain);
            return true;
        }
        return Encrypt(Plain);
    }

    void Shutdown() {
        if (!ssl_ || failed_ || shutdown_sent_ || !handshake_done_) return;
        shutdown_sent_ = true;
        early_plain_.clear();
        const TSslApi& api = ctx_->Api();
        api.ERR_clear_error();
        // 0 (sent, the peer's not yet seen) and 1 are both fine here.
        if (api.SSL_shutdown(ssl_) < 0) api.ERR_clear_error();
    }

    std::string TakeNetworkOutput() {
        std::string data;
        if (!out_) return data;
        const TSslApi& api = ctx_->Api();
        const size_t pending = api.BIO_ctrl_pending(out_);
        if (pending == 0) return data;
        data.resize(pending);
        size_t got = 0;
        while (got < pending) {
            const int chunk = static_cast<int>(std::min(pending - got, kMaxChunk));
            const int n = api.BIO_read(out_, data.data() + got, chunk);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        return data;
    }

    bool HasNetworkOutput() const { return out_ && ctx_->Api().BIO_ctrl_pending(out_) > 0; }

    std::string TakePlaintext() { return std::exchange(plain_in_, std::string()); }

    bool HandshakeDone() const { return handshake_done_; }
    bool Failed() const { return failed_; }
    const std::string& ErrorText() const { return error_; }
    bool ShutdownRequested() const { return peer_closed_; }
    const TTlsPeerInfo& PeerInfo() const { return info_; }

    void AcceptPeer() {
        if (!handshake_done_ || failed_) return;
        accepted_ = true;
        if (pending_session_) ctx_->Store(key_, std::exchange(pending_session_, nullptr));
    }

    // From the verify callback: the outcome for the certificate at Depth.
    // Only the first one per position is kept: OpenSSL reports a position
    // again (as passed) after the callback let an error through.
    void RecordVerify(int Depth, long Result) {
        if (Depth < 0 || static_cast<size_t>(Depth) >= kTlsMaxChainInfo) return;
        const auto at = static_cast<size_t>(Depth);
        if (first_results_.size() <= at) first_results_.resize(at + 1, -1);
        if (first_results_[at] < 0) first_results_[at] = Result;
    }

    // From the new-session callback; takes Session's reference. Sessions
    // wait in the filter until the owner accepts the peer.
    void OnNewSession(SSL_SESSION* Session) {
        if (accepted_) {
            ctx_->Store(key_, Session);
            return;
        }
        if (pending_session_) ctx_->Api().SSL_SESSION_free(pending_session_);
        pending_session_ = Session;
    }

private:
    const char* Prefix() const { return handshake_done_ ? "TLS connection failed: " : "TLS handshake failed: "; }

    void Fail(std::string_view Lead, std::string Reason = {}) {
        if (failed_) return;
        failed_ = true;
        error_.assign(Lead);
        error_ += Reason.empty() ? std::string("unknown error") : Reason;
        early_plain_.clear();
        // A session that did not lead to a working connection is not
        // offered again.
        if (offered_session_ && !handshake_done_) ctx_->Drop(key_);
    }

    // The reason for a failed call, from the error queue or the call's
    // SSL_get_error() code when the queue is empty.
    std::string FailureReason(int Code) {
        std::string reason = TakeSslErrorReason(ctx_->Api());
        if (reason.empty()) reason = "error " + std::to_string(Code);
        return reason;
    }

    // Drives the handshake as far as the input allows, then decrypts what
    // has arrived.
    void Pump() {
        const TSslApi& api = ctx_->Api();
        if (!handshake_done_) {
            api.ERR_clear_error();
            const int r = api.SSL_do_handshake(ssl_);
            if (r != 1) {
                const int code = api.SSL_get_error(ssl_, r);
                if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return;
                Fail(Prefix(), FailureReason(code));
                return;
            }
            HandshakeFinished();
            if (failed_) return;
            if (!early_plain_.empty()) {
                const std::string early = std::exchange(early_plain_, std::string());
                if (!Encrypt(early)) return;
            }
        }
        ReadRecords();
    }

    void ReadRecords() {
        const TSslApi& api = ctx_->Api();
        char buf[16384];
        while (!peer_closed_ && !failed_) {
            api.ERR_clear_error();
            const int n = api.SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                plain_in_.append(buf, static_cast<size_t>(n));
                continue;
            }
            const int code = api.SSL_get_error(ssl_, n);
            if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return;
            if (code == SSL_ERROR_ZERO_RETURN) {
                peer_closed_ = true;
                if (!shutdown_sent_) {
                    shutdown_sent_ = true;
                    api.ERR_clear_error();
                    if (api.SSL_shutdown(ssl_) < 0) api.ERR_clear_error();
                }
                return;
            }
            Fail(Prefix(), FailureReason(code));
        }
    }

    bool Encrypt(std::string_view Plain) {
        const TSslApi& api = ctx_->Api();
        while (!Plain.empty()) {
            const int chunk = static_cast<int>(std::min(Plain.size(), kMaxChunk));
            api.ERR_clear_error();
            const int n = api.SSL_write(ssl_, Plain.data(), chunk);
            if (n <= 0) {
                Fail(Prefix(), FailureReason(api.SSL_get_error(ssl_, n)));
                return false;
            }
            Plain.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Collects the certificate facts once the handshake has completed.
    void HandshakeFinished() {
        const TSslApi& api = ctx_->Api();
        handshake_done_ = true;
        info_.Resumed = api.SSL_session_reused(ssl_) == 1;
        if (const char* version = api.SSL_get_version(ssl_)) info_.Protocol = version;
        X509* leaf = api.SSL_get0_peer_certificate(ssl_);
        if (!leaf) {
            // Only anonymous suites, which are off, get here; without a
            // certificate there is nothing to decide on.
            handshake_done_ = false;
            Fail("TLS handshake failed: ", "the server sent no certificate");
            return;
        }
        info_.LeafDer = Der(leaf);
        info_.LeafSha1Hex = UpperHex(sys::Sha1(info_.LeafDer));
        info_.VerifyResult = api.SSL_get_verify_result(ssl_);

        std::vector<TTlsChainEntry> chain;
        const STACK_OF(X509)* sent = api.SSL_get_peer_cert_chain(ssl_);
        const int count = sent ? api.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(sent)) : 0;
        for (int i = 0; i < count && chain.size() < kTlsMaxChainInfo; ++i) {
            auto* cert = static_cast<X509*>(api.OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(sent), i));
            chain.push_back({ResultAt(static_cast<size_t>(i)), CommonName(cert)});
        }
        if (chain.empty()) chain.push_back({ResultAt(0), CommonName(leaf)});
        info_.ChainInfo = FormatChainInfo(chain);
    }

    // The first result recorded for a chain position; a position the
    // verifier never reached (or a resumed session, which is not verified
    // again) gets the chain's overall result.
    long ResultAt(size_t Position) const {
        if (Position < first_results_.size() && first_results_[Position] >= 0) return first_results_[Position];
        return info_.VerifyResult;
    }

    std::string Der(X509* Cert) const {
        const TSslApi& api = ctx_->Api();
        const int len = api.i2d_X509(Cert, nullptr);
        if (len <= 0) return {};
        std::string der(static_cast<size_t>(len), '\0');
        auto* p = reinterpret_cast<unsigned char*>(der.data());
        if (api.i2d_X509(Cert, &p) != len) return {};
        return der;
    }

    std::string CommonName(X509* Cert) const {
        const TSslApi& api = ctx_->Api();
        if (!Cert) return {};
        X509_NAME* subject = api.X509_get_subject_name(Cert);
        const int at = subject ? api.X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
        X509_NAME_ENTRY* entry = at >= 0 ? api.X509_NAME_get_entry(subject, at) : nullptr;
        ASN1_STRING* data = entry ? api.X509_NAME_ENTRY_get_data(entry) : nullptr;
        if (!data) return {};
        unsigned char* utf8 = nullptr;
        const int len = api.ASN1_STRING_to_UTF8(&utf8, data);
        std::string name;
        if (len > 0 && utf8) name.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
        if (utf8) api.CRYPTO_free(utf8, __FILE__, __LINE__);
        api.ERR_clear_error();
        return name;
    }

    std::shared_ptr<TTlsContextState> ctx_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // ciphertext from the server (owned by ssl_)
    BIO* out_ = nullptr;  // ciphertext for the server (owned by ssl_)
    std::string key_;
    bool started_ = false;
    bool handshake_done_ = false;
    bool failed_ = false;
    bool peer_closed_ = false;
    bool shutdown_sent_ = false;
    bool accepted_ = false;
    bool offered_session_ = false;
    std::string error_;
    std::string plain_in_;
    std::string early_plain_;
    std::vector<long> first_results_;  // by chain position, -1: none yet
    SSL_SESSION* pending_session_ = nullptr;
    TTlsPeerInfo info_;
};

int TlsVerifyCallback(int Ok, X509_STORE_CTX* Store) {
    const TSslApi* api = SslApi();
    auto* ssl = static_cast<SSL*>(api->X509_STORE_CTX_get_ex_data(Store, api->SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* filter = ssl ? static_cast<TTlsFilterImpl*>(api->SSL_get_ex_data(ssl, kTlsFilterSlot)) : nullptr;
    if (filter) {
        filter->RecordVerify(api->X509_STORE_CTX_get_error_depth(Store), Ok ? 0 : api->X509_STORE_CTX_get_error(Store));
    }
    return 1;  // the decision is taken after the handshake
}

int TlsNewSessionCallback(SSL* Ssl, SSL_SESSION* Session) {
    auto* filter = static_cast<TTlsFilterImpl*>(SslApi()->SSL_get_ex_data(Ssl, kTlsFilterSlot));
    if (!filter) return 0;  // not ours to keep: OpenSSL drops it
    filter->OnNewSession(Session);
    return 1;
}

// ---- TTlsFilter ----

TTlsFilter::TTlsFilter(TTlsContext& Context) : impl_(std::make_unique<TTlsFilterImpl>(Context.state_)) {}
TTlsFilter::~TTlsFilter() = default;

bool TTlsFilter::Start(std::string_view ServerName, uint16_t Port) { return impl_->Start(ServerName, Port); }
bool TTlsFilter::FeedNetwork(std::string_view Ciphertext) { return impl_->FeedNetwork(Ciphertext); }
void TTlsFilter::FeedNetworkEnd() { impl_->FeedNetworkEnd(); }
bool TTlsFilter::WritePlain(std::string_view Plain) { return impl_->WritePlain(Plain); }
void TTlsFilter::Shutdown() { impl_->Shutdown(); }
std::string TTlsFilter::TakeNetworkOutput() { return impl_->TakeNetworkOutput(); }
bool TTlsFilter::HasNetworkOutput() const { return impl_->HasNetworkOutput(); }
std::string TTlsFilter::TakePlaintext() { return impl_->TakePlaintext(); }
bool TTlsFilter::HandshakeDone() const { return impl_->HandshakeDone(); }
bool TTlsFilter::Failed() const { return impl_->Failed(); }
const std::string& TTlsFilter::ErrorText() const { return impl_->ErrorText(); }
bool TTlsFilter::ShutdownRequested() const { return impl_->ShutdownRequested(); }
const TTlsPeerInfo& TTlsFilter::PeerInfo() const { return impl_->PeerInfo(); }
void TTlsFilter::AcceptPeer() { impl_->AcceptPeer(); }

}  // namespace kavro::net
