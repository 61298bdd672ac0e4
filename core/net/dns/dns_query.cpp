#include "core/net/dns/dns_query.h"

#include <random>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/udp_socket.h"

namespace kavro::net {
namespace {

// Datagrams handled per readable event before the rest is left to a posted
// task, so that a peer flooding the socket cannot hold the loop.
constexpr int kDatagramsPerTurn = 32;

// An unpredictable query id: with a random source port (chosen by the
// system) it is what makes a forged answer hard to slip in.
uint16_t RandomId() {
    std::random_device rd;
    return static_cast<uint16_t>(rd() & 0xFFFF);
}

bool ParsePort(std::string_view Text, uint16_t& Port) {
    if (Text.empty() || Text.size() > 5) return false;
    uint32_t v = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    Port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

TDnsQuery::TDnsQuery(sys::TEventLoop& Loop) : loop_(Loop) {}

TDnsQuery::~TDnsQuery() { Abort(); }

bool TDnsQuery::ParseServer(std::string_view Server, sys::TSockAddr& Out) {
    std::string_view host = Server;
    uint16_t port = DNS_DEFAULT_PORT;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), port))) return false;
        if (host.find(':') == std::string_view::npos) return false;  // brackets hold IPv6 only
    } else if (const size_t colon = host.find(':');
               colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        // One colon: IPv4 address and port. Two or more: a bare IPv6 address.
        if (!ParsePort(host.substr(colon + 1), port)) return false;
        host = host.substr(0, colon);
    }
    return !host.empty() && sys::TSockAddr::Parse(host, port, Out);
}

int TDnsQuery::Start(const std::string& Server, const std::string& Name) {
    Abort();
    sys::TSockAddr addr;
    if (!ParseServer(Server, addr)) return sys::NET_EINVAL;
    const uint16_t id = RandomId();
    const std::string query = BuildSrvQuery(id, Name);
    if (query.empty()) return sys::NET_EINVAL;

    auto socket = std::make_unique<sys::TUdpSocket>(loop_);
    socket->OnReadable = [this] { DrainDatagrams(); };
    if (const int err = socket->Open(addr); err != 0) return err;
    if (const int err = socket->Send(query); err != 0) return err;
    socket_ = std::move(socket);
    name_ = Name;
    id_ = id;
    return 0;
}

void TDnsQuery::Abort() {
    life_.Renew();
    drain_posted_ = false;
    socket_.reset();
}

void TDnsQuery::DrainDatagrams() {
    std::string datagram;
    for (int n = 0; socket_ && n < kDatagramsPerTurn; ++n) {
        int error = 0;
        const int got = socket_->Receive(datagram, error);
        if (got == 0) return;
        if (got < 0) {
            if (error == sys::NET_EWOULDBLOCK) return;
            // An oversized datagram (reported by some platforms) is dropped
            // like any other datagram that is not the answer.
            if (error == sys::NET_EMSGSIZE || error == sys::NET_EINTR) continue;
            Finish(error, TDnsAnswer{});
            return;
        }
        const TDnsAnswer answer = ParseSrvAnswer(datagram, id_, name_);
        if (answer.Matches) {
            Finish(0, answer);
            return;
        }
    }
    // More may be waiting: continue after the loop has served others. One
    // such task at a time, however often the socket reports readable.
    if (!socket_ || drain_posted_) return;
    drain_posted_ = true;
    loop_.Post([this, watch = life_.Watch()] {
        if (watch.Ended()) return;  // destroyed, aborted or finished meanwhile
        drain_posted_ = false;
        DrainDatagrams();
    });
}

void TDnsQuery::Finish(int Error, const TDnsAnswer& Answer) {
    life_.Renew();
    drain_posted_ = false;
    socket_.reset();
    // A copy, so that the handler may destroy this object (and OnDone).
    const TDoneHandler done = OnDone;
    if (done) done(Error, Answer);
}

}  // namespace kavro::net
