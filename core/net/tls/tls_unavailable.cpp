// TTlsContext and TTlsFilter for a Windows build made without OpenSSL's
// headers: every connection fails at Start with a clear reason, and every
// query answers "nothing".
#include "core/net/tls/tls_filter.h"

namespace kavro::net {

namespace {
constexpr const char* kNoLibraries = "TLS libraries not found";
}  // namespace

class TTlsContextState {
public:
    bool verify = true;
};

class TTlsFilterImpl {
public:
    std::string error;
    TTlsPeerInfo info;
};

bool TTlsPeerInfo::HostMatches(std::string_view) const { return false; }

TTlsContext::TTlsContext() : state_(std::make_shared<TTlsContextState>()) {}
TTlsContext::~TTlsContext() = default;

std::string TTlsContext::UnavailableReason() const { return kNoLibraries; }
bool TTlsContext::SetCaFile(const std::string&, std::string* Error) {
    if (Error) *Error = kNoLibraries;
    return false;
}
void TTlsContext::SetVerifyPeer(bool Verify) { state_->verify = Verify; }
bool TTlsContext::VerifyPeer() const { return state_->verify; }
void TTlsContext::ClearSessions() {}

TTlsFilter::TTlsFilter(TTlsContext&) : impl_(std::make_unique<TTlsFilterImpl>()) {}
TTlsFilter::~TTlsFilter() = default;

bool TTlsFilter::Start(std::string_view, uint16_t) {
    impl_->error = kNoLibraries;
    return false;
}
bool TTlsFilter::FeedNetwork(std::string_view) { return false; }
void TTlsFilter::FeedNetworkEnd() {}
bool TTlsFilter::WritePlain(std::string_view) { return false; }
void TTlsFilter::Shutdown() {}
std::string TTlsFilter::TakeNetworkOutput() { return {}; }
bool TTlsFilter::HasNetworkOutput() const { return false; }
std::string TTlsFilter::TakePlaintext() { return {}; }
bool TTlsFilter::HandshakeDone() const { return false; }
bool TTlsFilter::Failed() const { return !impl_->error.empty(); }
const std::string& TTlsFilter::ErrorText() const { return impl_->error; }
bool TTlsFilter::ShutdownRequested() const { return false; }
const TTlsPeerInfo& TTlsFilter::PeerInfo() const { return impl_->info; }
void TTlsFilter::AcceptPeer() {}

}  // namespace kavro::net
