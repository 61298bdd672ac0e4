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

    bool A4_;
    std::string Host_;
    uint16_t Port_;
    std::string User_;
    std::string Name_;  // "SOCKS4" or "SOCKS4A", for messages
    TPhase Phase_ = TPhase::Idle;
    std::string Buf_;
    TProxyStep Failure_;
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
    bool UseAuth() const { return !User_.empty() || !Pass_.empty(); }
    std::string ConnectRequest() const;
    // Each consumes its reply from the front of In and returns the step.
    TProxyStep OnMethod(std::string_view& In);
    TProxyStep OnAuth(std::string_view& In);
    TProxyStep OnReplyHead(std::string_view& In);
    TProxyStep OnReplyRest(std::string_view& In);
    TProxyStep Failure(int Code, std::string Text);

    std::string Host_;
    uint16_t Port_;
    std::string User_;
    std::string Pass_;
    TPhase Phase_ = TPhase::Idle;
    std::string Buf_;
    size_t ReplyLen_ = 0;  // the whole CONNECT reply's length, once its address type is known
    TProxyStep Failure_;
};

}  // namespace kavro::net
