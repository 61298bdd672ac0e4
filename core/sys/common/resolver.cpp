/*
 * Resolves a host and port to socket addresses and delivers them to a callback on the event loop's
 * thread. A numeric address or an unusable name is answered by a task posted to the loop. Any
 * other name is looked up with getaddrinfo on a detached thread, which posts its result back
 * through a TLoopPoster. The request handle and every delivery task share one TResolveState, so
 * destroying the handle before delivery marks the request cancelled and the callback is skipped.
 */
#include "core/sys/resolver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <thread>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"

namespace kavro::sys {
namespace {

// Shared between the request handle (loop thread) and the worker. Only the
// loop thread reads or writes Cancelled, so it needs no lock.
struct TResolveState {
    bool Cancelled = false;
    TResolveDone Done;
};

class TRequest : public TResolveRequest {
public:
    explicit TRequest(std::shared_ptr<TResolveState> State) : state_(std::move(State)) {}
    // Dropping the handle is the only way to cancel; the shared state outlives it in any task
    // still queued.
    ~TRequest() override { state_->Cancelled = true; }

private:
    std::shared_ptr<TResolveState> state_;
};

int MapResolverError(int rc) {
#ifdef _WIN32
    return rc == 0 ? NET_HOST_NOT_FOUND : rc;  // getaddrinfo returns Windows Sockets codes
#else
    switch (rc) {
        case EAI_AGAIN: return NET_TRY_AGAIN;
        case EAI_FAIL: return NET_NO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA: return NET_NO_DATA;
#endif
        default: return NET_HOST_NOT_FOUND;
    }
#endif
}

// Runs on the worker thread.
void Lookup(const std::string& host, uint16_t port, int& error, std::vector<TSockAddr>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    // Only stream addresses are asked for; AI_ADDRCONFIG leaves out families for which the host
    // has no configured address.
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) {
        error = MapResolverError(rc);
        return;
    }
    std::vector<TSockAddr> v6;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(TSockAddr::Storage))
            continue;
        TSockAddr a;
        std::memcpy(a.Storage, ai->ai_addr, ai->ai_addrlen);
        a.Len = static_cast<uint32_t>(ai->ai_addrlen);
        (ai->ai_family == AF_INET ? out : v6).push_back(a);
    }
    freeaddrinfo(res);
    // IPv4 addresses come first and IPv6 ones after, each group in getaddrinfo's order.
    out.insert(out.end(), v6.begin(), v6.end());
    // A lookup that succeeded but produced only other families or oversized entries is reported as
    // NET_NO_DATA.
    error = out.empty() ? NET_NO_DATA : 0;
}

}  // namespace

std::unique_ptr<TResolveRequest> ResolveHost(TEventLoop& Loop, const std::string& Host, uint16_t Port,
                                             TResolveDone Done) {
    auto state = std::make_shared<TResolveState>();
    state->Done = std::move(Done);
    // deliver runs only on the loop thread, the one place Cancelled is read or written, so it
    // needs no lock.
    auto deliver = [state](int error, std::vector<TSockAddr> addrs) {
        if (!state->Cancelled && state->Done) state->Done(error, addrs);
    };

    TSockAddr numeric;
    if (TSockAddr::Parse(Host, Port, numeric)) {
        Loop.Post([deliver, numeric] { deliver(0, {numeric}); });
    } else if (Host.empty() || Host.size() > 255 || Host.find('\0') != std::string::npos) {
        Loop.Post([deliver] { deliver(NET_HOST_NOT_FOUND, {}); });
    } else {
        std::shared_ptr<TLoopPoster> poster = Loop.Poster();
        // The thread holds only copies of the host, port, poster and deliver, so it may outlive
        // both the handle and the loop; if the loop is gone, Post drops the result.
        std::thread([poster, deliver, Host, Port] {
            int error = 0;
            std::vector<TSockAddr> addrs;
            Lookup(Host, Port, error, addrs);
            poster->Post([deliver, error, addrs = std::move(addrs)] { deliver(error, addrs); });
        }).detach();
    }
    return std::make_unique<TRequest>(state);
}

}  // namespace kavro::sys
