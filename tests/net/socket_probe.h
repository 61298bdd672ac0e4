// Records the events of a TKavroSocket for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/net/u_sock_kavro.h"
#include "core/sys/event_loop.h"

namespace kavro::test {

// Decimal digits are ASCII, so copying each char into one UTF-16 unit gives the same text.
inline std::u16string PortText(uint16_t Port) {
    const std::string s = std::to_string(Port);
    return std::u16string(s.begin(), s.end());
}

// Records every event of one socket; a test that assigns a handler after construction replaces the
// probe's and must count for itself.
struct TSocketProbe {
    int Connected = 0;
    int Closed = 0;
    int Sent = 0;
    int PortChanges = 0;
    std::string Data;
    std::vector<std::pair<int32_t, std::u16string>> Errors;

    // The handlers capture this, so the probe must outlive any event the socket still raises.
    explicit TSocketProbe(TKavroSocket& S) {
        S.OnNetConnected = [this](TKavroSocket&) { ++Connected; };
        S.OnNetClosed = [this](TKavroSocket&) { ++Closed; };
        S.OnNetDataSent = [this](TKavroSocket&, uint16_t) { ++Sent; };
        S.OnNetDataAvailable = [this](TKavroSocket&, std::string_view D) { Data.append(D); };
        S.OnNetError = [this](TKavroSocket&, int32_t Code, const std::u16string& Msg) {
            Errors.emplace_back(Code, Msg);
        };
        S.OnNetSrvPortChange = [this](TKavroSocket&) { ++PortChanges; };
    }

    bool Ended() const { return Closed > 0 || !Errors.empty(); }

    // Runs the thread's loop until Done or a generous limit; the limit is a
    // safety net, never a timing assertion.
    template <class Pred>
    static void RunLoopUntil(Pred Done, uint32_t LimitMs = 15000) {
        sys::TEventLoop& loop = sys::TEventLoop::Current();
        // Adds 10 per pass however long RunOnce blocked, so the limit bounds passes (1500 at the
        // default).
        for (uint32_t waited = 0; !Done() && waited < LimitMs; waited += 10) loop.RunOnce(10);
    }
    template <class Pred>
    void RunUntil(Pred Done, uint32_t LimitMs = 15000) {
        RunLoopUntil(Done, LimitMs);
    }
};

}  // namespace kavro::test
