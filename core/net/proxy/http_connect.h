// The HTTP CONNECT handshake with Basic and Digest proxy authentication.
//
// Start sends "CONNECT host:port HTTP/1.1" with a Host field (and, once the
// proxy has asked for them, credentials). A 2xx reply opens the tunnel. A
// 407 reply picks the strongest scheme the proxy offers (Digest with MD5,
// else Basic) and repeats the request once with credentials: on the same
// connection when the proxy keeps it open and frames its body with
// Content-Length (the body is read and dropped), else on a new connection
// (Reconnect). Any other status fails with the status line in the text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/net/proxy/http_auth.h"
#include "core/net/proxy/proxy_handshake.h"

namespace kavro::net {

class THttpConnectHandshake final : public TProxyHandshake {
public:
    // Limits on what the proxy may send during the handshake.
    static constexpr size_t kMaxHead = 16 * 1024;  // one reply head
    static constexpr uint64_t kMaxBody = 1 << 20;  // a 407 body read and dropped
    static constexpr int kMaxInterim = 4;          // 1xx replies skipped before the final one

    // Cnonce gives each Digest request its client nonce (NewCnonce unless a
    // test supplies a fixed one).
    THttpConnectHandshake(const std::string& TargetHost, uint16_t TargetPort, const std::string& User,
                          const std::string& Pass, std::function<std::string()> Cnonce = NewCnonce);

    TProxyStep Start() override;
    TProxyStep Feed(std::string_view Received) override;
    TProxyStep Closed() override;

private:
    enum class TPhase { Idle, Head, Body, Done, Failed };
    enum class TScheme { None, Basic, Digest };

    bool HaveCredentials() const { return !user_.empty() || !pass_.empty(); }
    // The request with credentials for the chosen scheme; false when they
    // cannot be written (the step to return is then in Out).
    bool BuildRequest(TProxyStep& Out);
    // Handles one complete reply head; Rest holds the octets after it.
    TProxyStep OnHead(std::string_view Head, std::string_view Rest, bool& Again);
    TProxyStep OnAuthRequired(const THttpReplyHead& Reply, bool& Again);
    // Sends the request again on this connection once the body is dropped.
    TProxyStep RetryHere(std::string_view Rest);
    TProxyStep Failure(int Code, std::string Text);

    std::string authority_;  // "host:port" or "[v6]:port"; empty when the target is unusable
    std::string user_;
    std::string pass_;
    std::function<std::string()> cnonce_;

    TPhase phase_ = TPhase::Idle;
    std::string head_;       // the reply head gathered so far (at most kMaxHead octets)
    size_t scan_ = 0;        // where the search for its end resumes
    uint64_t bodyLeft_ = 0;  // octets of a 407 body still to drop
    int interim_ = 0;

    TScheme scheme_ = TScheme::None;
    TDigestChallenge digest_;
    uint32_t nc_ = 0;               // requests sent with the current Digest nonce
    bool sentCredentials_ = false;  // the request in flight carries credentials
    bool staleRetried_ = false;     // one more try was granted for an expired nonce
    bool retriedHere_ = false;      // the request in flight is a retry on a kept-open connection
    bool reconnectedAfterClose_ = false;
    TProxyStep failure_;
};

}  // namespace kavro::net
