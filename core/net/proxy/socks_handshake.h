// SOCKS handshakes: SOCKS4 (an IPv4 target and a user id), SOCKS4A (a host
// name the proxy resolves) and SOCKS5 (RFC 1928: no authentication or user
// name and password after RFC 1929; IPv4, IPv6 or host-name targets).
//
// Replies are gathered into buffers no larger than the longest valid reply
// (262 octets), so any split of the proxy's octets gives the same outcome,
// and octets after the final reply are handed on as the tunnel's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/proxy/proxy_handshake.h"

namespace kavro::net {

// SOCKS4 and SOCKS4A: one request, one 8-octet reply.
class TSocks4Handshake final : public TProxyHandshake {
public:
    // A4: SOCKS4A, which sends host names for the proxy to resolve (a
    // dotted IPv4 target goes in the SOCKS4 form either way).
    TSocks4Handshake(bool A4, const std::string& TargetHost, uint16_t TargetPort, const std::string& User);

    TProxyStep Start() override;
    TProxyStep Feed(std::string_view Received) override;
    TProxyStep Closed() override;

private:
    enum class TPhase { Idle, Reply, Done, Failed };
    TProxyStep Failure(int Code, std::string Text);

    bool a4_;
    std::string host_;
    uint16_t port_;
    std::string user_;
    std::string name_;  // "SOCKS4" or "SOCKS4A", for messages
    TPhase phase_ = TPhase::Idle;
    std::string buf_;
    TProxyStep failure_;
};

// SOCKS5: method selection, optional user/password sub-negotiation, CONNECT.
class TSocks5Handshake final : public TProxyHandshake {
public:
    TSocks5Handshake(const std::string& TargetHost, uint16_t TargetPort, const std::string& User,
                     const std::string& Pass);

    TProxyStep Start() override;
    TProxyStep Feed(std::string_view Received) override;
    TProxyStep Closed() override;

private:
    enum class TPhase { Idle, Method, Auth, ReplyHead, ReplyRest, Done, Failed };
    bool UseAuth() const { return !user_.empty() || !pass_.empty(); }
    std::string ConnectRequest() const;
    // Each consumes its reply from the front of In and returns the step.
    TProxyStep OnMethod(std::string_view& In);
    TProxyStep OnAuth(std::string_view& In);
    TProxyStep OnReplyHead(std::string_view& In);
    TProxyStep OnReplyRest(std::string_view& In);
    TProxyStep Failure(int Code, std::string Text);

    std::string host_;
    uint16_t port_;
    std::string user_;
    std::string pass_;
    TPhase phase_ = TPhase::Idle;
    std::string buf_;
    size_t replyLen_ = 0;  // the whole CONNECT reply's length, once its address type is known
    TProxyStep failure_;
};

}  // namespace kavro::net
