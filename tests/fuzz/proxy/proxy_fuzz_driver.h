// Drives a proxy handshake with fuzz input as the proxy's side of the
// conversation, and checks what every handshake must keep to.
//
// Input after the first (settings) octet is a list of reads: a length octet
// L, then L octets that arrive in one read (fewer if the input ends). When
// the handshake asks for a new connection, the rest of that read is
// dropped (it came on the old connection) and Start is called again.
//
// The conversation runs twice: each read whole, and each read one octet at
// a time. Both must end alike (state, code, text, everything sent, every
// tunnel octet), unless the octet-wise run had to send a request in the
// middle of a read: the proxy then answered before being asked, which the
// whole-read run rightly refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/proxy/proxy_handshake.h"
#include "tests/fuzz/fuzz_check.h"

namespace kavro::fuzz {

inline constexpr char kFuzzPassword[] = "Pw#fuzz-secret-9";

struct TRunResult {
    net::TProxyStep::TState State = net::TProxyStep::Continue;
    int ErrCode = 0;
    std::string ErrText;
    std::string Sent;
    std::string Tunnel;
    int Reconnects = 0;
    bool SentMidRead = false;

    bool SameAs(const TRunResult& O) const {
        return State == O.State && ErrCode == O.ErrCode && ErrText == O.ErrText && Sent == O.Sent &&
               Tunnel == O.Tunnel && Reconnects == O.Reconnects;
    }
};

// Checks of one step; CheckSend judges each non-empty Send. Password: the
// one configured (empty when none is).
inline void CheckStep(const net::TProxyStep& Step, std::string_view Password,
                      const std::function<void(const std::string&)>& CheckSend) {
    if (!Step.Send.empty()) CheckSend(Step.Send);
    if (Step.State == net::TProxyStep::Failed) {
        Require(Step.ErrCode >= net::PROXY_ERR_PROTOCOL && Step.ErrCode <= net::PROXY_ERR_TOO_LONG);
        Require(!Step.ErrText.empty() && Step.ErrText.size() < 400);
        for (char c : Step.ErrText) Require(c >= 0x20 && c < 0x7F);
        if (!Password.empty()) Require(Step.ErrText.find(Password) == std::string::npos);
    } else {
        Require(Step.ErrCode == 0 && Step.ErrText.empty());
    }
    if (Step.State != net::TProxyStep::Done) Require(Step.Tunnel.empty());
}

inline TRunResult RunConversation(net::TProxyHandshake& H, std::string_view Reads, bool OctetWise,
                                  std::string_view Password, const std::function<void(const std::string&)>& CheckSend) {
    TRunResult r;
    size_t fed = 0;
    auto take = [&](const net::TProxyStep& Step) {
        CheckStep(Step, Password, CheckSend);
        r.Sent += Step.Send;
        r.Tunnel += Step.Tunnel;
        if (Step.State != net::TProxyStep::Continue) {
            r.State = Step.State;
            r.ErrCode = Step.ErrCode;
            r.ErrText = Step.ErrText;
        }
    };
    take(H.Start());
    while (!Reads.empty() && r.State != net::TProxyStep::Failed) {
        const size_t len = static_cast<uint8_t>(Reads[0]);
        Reads.remove_prefix(1);
        const std::string_view read = Reads.substr(0, len);
        Reads.remove_prefix(read.size());
        fed += read.size();
        const size_t piece = OctetWise ? 1 : (read.empty() ? 0 : read.size());
        size_t at = 0;
        do {
            const net::TProxyStep step = H.Feed(read.substr(at, piece));
            at += piece;
            if (!step.Send.empty() && at < read.size()) r.SentMidRead = true;
            take(step);
            if (r.State == net::TProxyStep::Reconnect) {
                // A new connection: the rest of this read came on the old one.
                Require(++r.Reconnects <= 3);
                r.State = net::TProxyStep::Continue;
                take(H.Start());
                break;
            }
        } while (at < read.size() && r.State != net::TProxyStep::Failed);
    }
    if (r.State == net::TProxyStep::Continue) {
        // The proxy hangs up: the handshake fails or asks for a new connection.
        const net::TProxyStep closed = H.Closed();
        Require(closed.State == net::TProxyStep::Failed || closed.State == net::TProxyStep::Reconnect);
        take(closed);
    }
    Require(r.Tunnel.size() <= fed);
    return r;
}

// Both runs of one input; Make builds a fresh handshake for each. Returns
// the result of the whole-read run.
inline TRunResult CheckConversation(const std::function<std::unique_ptr<net::TProxyHandshake>()>& Make,
                                    std::string_view Reads, std::string_view Password,
                                    const std::function<void(const std::string&)>& CheckSend) {
    auto whole = Make();
    auto octets = Make();
    Require(whole && octets);
    const TRunResult a = RunConversation(*whole, Reads, false, Password, CheckSend);
    const TRunResult b = RunConversation(*octets, Reads, true, Password, CheckSend);
    if (!b.SentMidRead) Require(a.SameAs(b));
    return a;
}

}  // namespace kavro::fuzz
