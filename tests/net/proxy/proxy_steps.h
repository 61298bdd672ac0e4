// Helpers for driving proxy handshakes with scripted replies, whole or in
// pieces, and comparing the outcomes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/proxy/proxy_handshake.h"

namespace kavro::test {

using net::TProxyHandshake;
using net::TProxyStep;

using THandshakeFactory = std::function<std::unique_ptr<TProxyHandshake>()>;

// What feeding one reply produced: the steps folded into one.
struct TOutcome {
    TProxyStep::TState State = TProxyStep::Continue;  // the first non-Continue state, else Continue
    std::string Send;                                 // every Send, joined
    std::string Tunnel;                               // every Tunnel, joined
    int ErrCode = 0;
    std::string ErrText;

    bool operator==(const TOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TOutcome& O) {
    static const char* const kNames[] = {"Continue", "Done", "Failed", "Reconnect"};
    return Out << "{" << kNames[O.State] << ", send " << O.Send.size() << " octets, tunnel \"" << O.Tunnel
               << "\", code " << O.ErrCode << ", \"" << O.ErrText << "\"}";
}

// Feeds Reply cut at the given offsets (ascending). After Failed or
// Reconnect nothing more is fed; after Done the rest comes back as tunnel.
inline TOutcome FeedPieces(TProxyHandshake& H, std::string_view Reply, const std::vector<size_t>& Cuts) {
    TOutcome out;
    size_t from = 0;
    std::vector<size_t> ends = Cuts;
    ends.push_back(Reply.size());
    for (size_t end : ends) {
        if (end < from) continue;
        const TProxyStep step = H.Feed(Reply.substr(from, end - from));
        from = end;
        out.Send += step.Send;
        out.Tunnel += step.Tunnel;
        if (step.State != TProxyStep::Continue && out.State == TProxyStep::Continue) {
            out.State = step.State;
            out.ErrCode = step.ErrCode;
            out.ErrText = step.ErrText;
        }
        if (out.State == TProxyStep::Failed || out.State == TProxyStep::Reconnect) break;
    }
    return out;
}

inline TOutcome FeedWhole(TProxyHandshake& H, std::string_view Reply) { return FeedPieces(H, Reply, {}); }

// A fresh handshake from Make, started.
inline std::unique_ptr<TProxyHandshake> Started(const THandshakeFactory& Make) {
    auto h = Make();
    h->Start();
    return h;
}

// Every split of Reply, fed to a fresh handshake that has been started and
// has been fed the earlier replies Before (whole), gives the outcome of
// feeding it whole: one octet at a time, and cut once at every offset.
// Returns that outcome.
inline TOutcome ExpectSplitInvariant(const THandshakeFactory& Make, const std::vector<std::string>& Before,
                                     const std::string& Reply) {
    auto prepared = [&] {
        auto h = Make();
        h->Start();
        for (const auto& earlier : Before) h->Feed(earlier);
        return h;
    };
    const TOutcome whole = FeedWhole(*prepared(), Reply);
    std::vector<size_t> every;
    for (size_t i = 1; i < Reply.size(); ++i) every.push_back(i);
    EXPECT_EQ(FeedPieces(*prepared(), Reply, every), whole) << "one octet at a time";
    for (size_t cut = 1; cut < Reply.size(); ++cut) {
        EXPECT_EQ(FeedPieces(*prepared(), Reply, {cut}), whole) << "cut at " << cut;
    }
    return whole;
}

}  // namespace kavro::test
