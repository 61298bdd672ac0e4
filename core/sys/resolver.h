// Asynchronous name resolution: the system resolver runs on a worker
// thread and the result is posted back to the requesting loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/sys/sock_addr.h"

namespace kavro::sys {

class TEventLoop;

// Error 0 with at least one address (IPv4 addresses first, then IPv6, each
// in the resolver's order), or a TNetError code (NET_HOST_NOT_FOUND, ...).
using TResolveDone = std::function<void(int Error, const std::vector<TSockAddr>& Addrs)>;

class TResolveRequest {
public:
    virtual ~TResolveRequest() = default;  // destroying it cancels the request
};

// Resolves Host (a name or numeric address) for TCP on Port. Done runs on
// Loop's thread unless the returned request was destroyed first. Numeric
// addresses are answered without a worker thread, still through the loop.
std::unique_ptr<TResolveRequest> ResolveHost(TEventLoop& Loop, const std::string& Host, uint16_t Port,
                                             TResolveDone Done);

}  // namespace kavro::sys
