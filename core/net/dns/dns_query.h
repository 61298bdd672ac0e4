// One DNS SRV query over UDP to one server, driven by the thread's loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/dns/dns_message.h"
#include "core/sys/lifetime.h"
#include "core/sys/sock_addr.h"

namespace kavro::sys {
class TEventLoop;
class TUdpSocket;
}  // namespace kavro::sys

namespace kavro::net {

// Sends one SRV query with a random id from a connected UDP socket and
// waits for the matching answer. Datagrams that are not the answer (wrong
// id or question, not a response, malformed) are dropped and the query
// keeps waiting. There is no time-out: the owner decides how long to wait
// and calls Abort (or starts again).
//
// All calls and OnDone happen on the thread of the loop given to the
// constructor. The object is neither copyable nor movable.
class TDnsQuery {
public:
    // Error 0: Answer is the server's answer (Answer.Matches is true),
    // whatever its response code or record count. Otherwise Error is a
    // sys::TNetError code (NET_ECONNREFUSED when nothing listens on the
    // server's port, ...) and Answer is empty.
    using TDoneHandler = std::function<void(int Error, const TDnsAnswer& Answer)>;

    // Loop must outlive the query.
    explicit TDnsQuery(sys::TEventLoop& Loop);
    // Aborts a pending query; OnDone is not raised.
    ~TDnsQuery();
    TDnsQuery(const TDnsQuery&) = delete;
    TDnsQuery& operator=(const TDnsQuery&) = delete;

    // Raised once per started query, from the loop. The handler may destroy
    // this object, Abort it or Start a new query.
    TDoneHandler OnDone;

    // Aborts any pending query, then queries Server for the SRV records of
    // Name (dotted text in UTF-8). Server is a numeric IPv4 or IPv6 address
    // with an optional port: "192.0.2.1", "192.0.2.1:5353", "::1",
    // "[::1]:53" (default port 53). Returns 0 when the query was sent, or a
    // sys::TNetError code when it could not start (NET_EINVAL for a bad
    // address or a name that cannot be encoded, or the socket's error);
    // OnDone is then not raised.
    int Start(const std::string& Server, const std::string& Name);

    // Stops the pending query, if any; OnDone is not raised for it.
    void Abort();

    // True between a successful Start and OnDone or Abort.
    bool Busy() const { return socket_ != nullptr; }

    // Server text to address; false when it is not a numeric address with
    // an optional valid port (1 to 65535).
    static bool ParseServer(std::string_view Server, sys::TSockAddr& Out);

private:
    void DrainDatagrams();
    // Ends the query: closes the socket and raises OnDone last, touching
    // nothing of this object after the handler returns.
    void Finish(int Error, const TDnsAnswer& Answer);

    sys::TEventLoop& loop_;
    std::unique_ptr<sys::TUdpSocket> socket_;
    std::string name_;
    uint16_t id_ = 0;
    // Watched by tasks this query posts to its loop: they do nothing once
    // the query is gone, aborted or finished (each renews it).
    sys::TLifetime life_;
    // A task to read on is posted and still valid.
    bool drain_posted_ = false;
};

}  // namespace kavro::net
