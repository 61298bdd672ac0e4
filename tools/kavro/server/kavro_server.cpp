// TKavroServer: listeners, connections, sessions, cookies and the clock.
#include "tools/kavro/server/kavro_server.h"

#include <chrono>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include "core/sys/net_error.h"
#include "core/wire/u_kavro_codes.h"

namespace kavro::server {
namespace {

// Tick runs this often, giving each connection its timing check once a second.
constexpr uint32_t kTickMs = 1000;
// A cookie is valid for 60000 ms from issue.
constexpr int64_t kCookieLifeMs = 60000;
// When the map is still full after pruning, the entry with the smallest key is evicted; the keys
// are random, so which cookie goes cannot be predicted.
constexpr size_t kMaxCookies = 10000;

}  // namespace

// accounts_ is built from options_, which is declared earlier and so is initialized first;
// avatars_ likewise relies on that order.
TKavroServer::TKavroServer(TServerOptions Options, sys::TEventLoop& Loop)
    : options_(std::move(Options)), loop_(Loop), accounts_(options_) {}

// Timers are cancelled first so that no callback capturing this fires after the object is gone.
TKavroServer::~TKavroServer() {
    if (tick_) loop_.CancelTimer(tick_);
    if (reap_) loop_.CancelTimer(reap_);
    listeners_.clear();
    // Connections go without events: nothing is reported to anybody.
    sessions_.clear();
    conns_.clear();
    ended_.clear();
}

// With no configured address, one loopback listener on port 0 is opened, and the system picks the
// port (read back through Port or LocalAddrs). A failure on any address clears all listeners, so
// either all listen or none.
bool TKavroServer::Start(std::string& Error) {
    std::vector<sys::TSockAddr> addrs = options_.Listen;
    if (addrs.empty()) {
        sys::TSockAddr a;
        sys::TSockAddr::Parse("127.0.0.1", 0, a);
        addrs.push_back(a);
    }
    listeners_.clear();
    for (const sys::TSockAddr& a : addrs) {
        auto l = std::make_unique<sys::TTcpListener>(loop_);
        l->OnAccept = [this](std::unique_ptr<sys::TTcpSocket> S) { OnAccept(std::move(S)); };
        if (const int err = l->Listen(a, sys::TTcpListener::kMaxBacklog)) {
            Error = "cannot listen on " + a.ToString() + ": " + sys::NetErrorText(err);
            listeners_.clear();
            return false;
        }
        Log("listening on " + l->LocalAddr().ToString());
        listeners_.push_back(std::move(l));
    }
    // The repeating tick is added only once, so a second Start does not double it.
    if (!tick_) tick_ = loop_.AddTimer(kTickMs, true, [this] { Tick(); });
    return true;
}

// Pointers are copied first because a bye may end a connection, and ConnectionEnded erases from
// conns_, which would break a loop over the map itself.
void TKavroServer::Stop() {
    listeners_.clear();
    std::vector<TServerConn*> all;
    for (auto& [id, c] : conns_) all.push_back(c.get());
    for (TServerConn* c : all) c->Bye(kByeShutdown, "the server stops");
}

std::vector<sys::TSockAddr> TKavroServer::LocalAddrs() const {
    std::vector<sys::TSockAddr> out;
    for (const auto& l : listeners_) out.push_back(l->LocalAddr());
    return out;
}

uint16_t TKavroServer::Port() const { return listeners_.empty() ? 0 : listeners_.front()->LocalAddr().Port(); }

size_t TKavroServer::ConnectionCount() const {
    size_t n = 0;
    // Dead connections are not counted.
    for (const auto& [id, c] : conns_) n += c->State() != TServerConn::TState::Dead;
    return n;
}

void TKavroServer::Log(const std::string& Line) const {
    if (options_.Log) options_.Log(Line);
}

// Two limits in turn: all open connections, then connections still awaiting login, in all and from
// the peer's host. Example: with a per-address limit of 3 and three pending connections from one
// host, a fourth from there is refused while others are still accepted.
void TKavroServer::OnAccept(std::unique_ptr<sys::TTcpSocket> Stream) {
    const std::string peer = Stream->PeerAddr().ToString();
    if (ConnectionCount() >= options_.MaxClients) {
        Log("refused " + peer + ": " + std::to_string(options_.MaxClients) + " clients already");
        return;  // the stream closes as it goes
    }
    // Connections that never log in must not crowd out those that do.
    const std::string host = Stream->PeerAddr().HostText();
    uint32_t pending = 0, pendingHere = 0;
    for (const auto& [id, c] : conns_) {
        if (!c->AwaitingLogin()) continue;
        ++pending;
        pendingHere += c->PeerHost() == host;
    }
    if (pending >= options_.MaxPendingLogins || pendingHere >= options_.MaxPendingLoginsPerAddress) {
        Log("refused " + peer + ": " + std::to_string(pendingHere) + " connections from there and " +
            std::to_string(pending) + " in all have not logged in yet");
        return;
    }
    // Ids start at 1 and are never reused; detached connections draw from the same counter.
    const uint64_t id = nextId_++;
    Log("#" + std::to_string(id) + " " + peer + ": connected");
    conns_.emplace(id, std::make_unique<TServerConn>(*this, id, std::move(Stream)));
}

uint64_t TKavroServer::AttachDetached() {
    const uint64_t id = nextId_++;
    conns_.emplace(id, std::make_unique<TServerConn>(*this, id, nullptr));
    return id;
}

bool TKavroServer::FeedDetached(uint64_t Id, std::string_view Bytes) {
    const auto it = conns_.find(Id);
    // The state is checked again after feeding, since the fed octets may end the connection.
    if (it == conns_.end() || it->second->State() == TServerConn::TState::Dead) return false;
    // An ended connection leaves conns_ at once but lives until Reap.
    TServerConn* c = it->second.get();
    c->Feed(Bytes);
    return c->State() != TServerConn::TState::Dead;
}

std::string* TKavroServer::DetachedOutput(uint64_t Id) {
    const auto it = conns_.find(Id);
    // The returned pointer lasts only while the connection stays in conns_; once it has ended, the
    // lookup gives null.
    return it == conns_.end() ? nullptr : &it->second->Captured();
}

void TKavroServer::DropDetached(uint64_t Id) {
    const auto it = conns_.find(Id);
    if (it != conns_.end()) it->second->Drop("closed by the client");
}

void TKavroServer::Dispatch(TServerConn& C, const TKavroPacketView& P) {
    if (P.BexType == BEX_COM) {
        com_.Handle(C, P);
        return;
    }
    // Packets of other families before login are dropped without an answer.
    if (!C.LoggedIn()) return;  // other families only within a session
    switch (P.BexType) {
        case BEX_CL: cl_.Handle(C, P); break;
        case BEX_PRES: pres_.Handle(C, P); break;
        case BEX_IM: im_.Handle(C, P); break;
        case BEX_UD: ud_.Handle(C, P); break;
        case BEX_TP: tp_.Handle(C, P); break;
        case BEX_UA: ua_.Handle(C, P); break;
        case BEX_FT: ft_.Handle(C, P); break;
        default: break;  // families this server does not speak: ignored
    }
}

TServerConn* TKavroServer::Session(std::string_view Account) const {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    const auto it = sessions_.find(Account);
    return it == sessions_.end() ? nullptr : it->second;
}

std::vector<TServerConn*> TKavroServer::Sessions() const {
    std::vector<TServerConn*> out;
    for (const auto& [name, c] : sessions_) out.push_back(c);
    return out;
}

// If the bye ends the old connection at once, ConnectionEnded still finds it in sessions_ and ends
// its session; if it ends later, the entry points to C by then and is left alone.
void TKavroServer::SessionStarted(TServerConn& C) {
    const std::string& name = C.Account->Name;
    if (TServerConn* old = Session(name)) old->Bye(kByeOtherLogin, "the account logged in again elsewhere");
    sessions_[name] = &C;
    Log("#" + std::to_string(C.Id()) + " " + C.Peer() + ": logged in as " + name);
}

void TKavroServer::ConnectionEnded(TServerConn& C) {
    if (C.Account) {
        const auto it = sessions_.find(C.Account->Name);
        // The session is ended only when the entry still points to this connection, so an older
        // connection ending after a re-login does not remove the newer session.
        if (it != sessions_.end() && it->second == &C) {
            sessions_.erase(it);
            if (C.Pres.Active) pres_.BroadcastOffline(C);
            C.Pres.Active = false;
            C.Account->LastOnline = C.Pres.OnlineSince;
            Log("#" + std::to_string(C.Id()) + " " + C.Peer() + ": " + C.Account->Name + " logged off");
        }
    }
    // A connection not yet dead only loses its session. A dead one is moved to ended_ and freed on
    // a zero-delay timer, since this may run inside one of its own callbacks.
    if (C.State() != TServerConn::TState::Dead) return;
    const auto it = conns_.find(C.Id());
    if (it == conns_.end()) return;
    ended_.push_back(std::move(it->second));
    conns_.erase(it);
    if (!reap_) reap_ = loop_.AddTimer(0, false, [this] { Reap(); });
}

void TKavroServer::Reap() {
    // reap_ is reset first, so an end after this point schedules a new reap.
    reap_ = 0;
    ended_.clear();
}

// Expired cookies are pruned on every issue; a cookie is 16 random octets, and one equal to a held
// key would replace its entry.
TBytes TKavroServer::IssueCookie(const std::string& Account) {
    const int64_t now = NowMs();
    for (auto it = cookies_.begin(); it != cookies_.end();)
        it = it->second.ExpiresMs <= now ? cookies_.erase(it) : std::next(it);
    if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
    TBytes cookie = RandomBytes(16);
    cookies_[cookie] = {Account, now + kCookieLifeMs};
    return cookie;
}

bool TKavroServer::TakeCookie(const std::string& Account, std::string_view Cookie) {
    const auto it = cookies_.find(TBytes(Cookie));
    if (it == cookies_.end()) return false;
    // Single use: erased on success only, so a cookie offered for the wrong account stays until it
    // expires. Example: issued at t, it fails when taken at t+60000, since ExpiresMs must exceed
    // now.
    const bool ok = it->second.Account == Account && it->second.ExpiresMs > NowMs();
    if (ok) cookies_.erase(it);
    return ok;
}

void TKavroServer::Tick() {
    const int64_t now = NowMs();
    std::vector<TServerConn*> all;
    for (auto& [id, c] : conns_) all.push_back(c.get());
    // Copied for the same reason as in Stop: a connection's tick may end it.
    for (TServerConn* c : all) c->Tick(now);
}

int64_t TKavroServer::NowMs() {
    // A steady clock, so expiries and timeouts are unaffected by changes to the wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t TKavroServer::NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The system's cryptographic source on both platforms (login keys and
// cookies must not be guessable). A server without one cannot run safely:
// it throws, as the standard library's random device does.
TBytes TKavroServer::RandomBytes(size_t N) {
    // On Linux getrandom may fill fewer octets than asked or be interrupted: EINTR retries,
    // partial reads advance off, and a return of zero throws instead of looping forever.
    TBytes out(N, '\0');
#ifdef _WIN32
    if (N > 0 && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(N),
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("the system's random source failed");
#else
    for (size_t off = 0; off < N;) {
        const ssize_t n = getrandom(out.data() + off, N - off, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the system's random source failed");
        off += static_cast<size_t>(n);
    }
#endif
    return out;
}

}  // namespace kavro::server
