// A TKavroClient logged in to a test peer (in memory by default, or the
// scriptable peer over real loopback TCP), and the small helpers the family
// tests share: building and reading bodies, running the loop until
// something happened.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/support/kavro_peer.h"
#include "tests/support/memory_peer.h"
#include "tests/support/packets.h"

namespace kavro::enginetest {

using test::RawPacket;
using test::TKavroPeer;
using test::TMemoryPeer;

// The engine's transport for each kind of peer.
inline std::unique_ptr<TKavroTransport> TransportFor(TKavroPeer&) { return std::make_unique<TSocketTransport>(); }
inline std::unique_ptr<TKavroTransport> TransportFor(TMemoryPeer& Peer) { return Peer.Transport(); }

// Runs the thread's loop until Done or a generous limit (a safety net, not a
// timing assertion).
template <class Pred>
void RunUntil(Pred Done, int LimitMs = 10000) {
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    for (int waited = 0; !Done() && waited < LimitMs; waited += 10) loop.RunOnce(10);
}

inline std::u16string PortText(uint16_t Port) {
    const std::string s = std::to_string(Port);
    return std::u16string(s.begin(), s.end());
}

// The types of the TLDs of Body, in order.
inline std::vector<uint32_t> TldTypes(const std::string& Body) {
    std::string_view b = Body;
    uint32_t t, len;
    std::vector<uint32_t> out;
    while (NextTLD(b, t, len)) {
        out.push_back(t);
        Skip(b, len);
    }
    return out;
}

// Family list of a login reply: pairs (family, highest subtype).
inline std::string Families(std::initializer_list<std::pair<uint16_t, uint16_t>> List) {
    std::string out;
    for (const auto& [type, max] : List) out += PackWord(type) + PackWord(max);
    return out;
}

// Family versions of a login reply: one (family, dev, major, minor).
inline std::string Version(uint16_t Type, uint16_t Dev, uint16_t Major, uint16_t Minor) {
    return PackWord(Type) + PackWord(Dev) + PackWord(Major) + PackWord(Minor);
}

// Seconds since 1970 (UTC) as a local date of the test time zone
// (Europe/Berlin): OffsetHours is the zone's offset at that moment.
inline TDateTime LocalDate(int64_t UnixSec, int OffsetHours) {
    const TDateTime utc = kUnixEpochDays + static_cast<double>(UnixSec) / 86400.0;
    return utc + static_cast<double>(OffsetHours * 3600) / 86400.0;
}

// Dates reached on different paths may differ in their last bits (the x87
// unit of the 32-bit build computes with more precision): equal within a
// millisecond.
inline bool SameDate(TDateTime A, TDateTime B) { return std::fabs(A - B) < 1e-8; }

// Compares two records whole, their date members (Dates) with SameDate.
template <class R, class... D>
void ExpectRecord(R Got, const R& Want, D... Dates) {
    const auto date = [&](TDateTime R::*Member) {
        EXPECT_TRUE(SameDate(Got.*Member, Want.*Member)) << Got.*Member << " vs " << Want.*Member;
        Got.*Member = Want.*Member;
    };
    (date(Dates), ...);
    EXPECT_EQ(Got, Want);
}

// An engine set up for the peer, with its session events recorded.
template <class TPeer>
struct TEngineFixtureOf {
    TPeer peer;
    std::unique_ptr<TKavroClient> engine = std::make_unique<TKavroClient>(TransportFor(peer));
    int logins = 0;
    std::vector<std::pair<uint32_t, std::u16string>> failures;

    TEngineFixtureOf() {
        TKavroClient& e = *engine;
        e.SetLoginServer(u"127.0.0.1");
        e.SetLoginPort(PortText(peer.Port()));
        e.SetLoginAccount(u"alice");
        e.LoginPassword(u"alice", u"secret");
        e.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
        e.OnLogin = [this](TKavroClient&) { ++logins; };
        e.OnLoginFailed = [this](uint32_t c, const std::u16string& t) { failures.emplace_back(c, t); };
    }

    // Hello, key, MD5 login, and a successful reply announcing families 1
    // to 4 and the given family versions. Always on a new connection (log
    // off first when logged in: a Login over a live connection reports the
    // end of that connection as a failure).
    bool LogIn(const std::string& Versions = {}) {
        const int before = logins;
        const int connections = peer.Connections();
        engine->Login();
        RunUntil([&] { return peer.Connections() > connections; });
        if (!peer.ExpectPacket(BEX_COM, BEX_COM_HELLO)) return false;
        peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "0123456789abcdef"));
        if (!peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN)) return false;
        std::string reply = MakeTLD(2, Families({{1, 9}, {2, 21}, {3, 12}, {4, 12}}));
        if (!Versions.empty()) reply += MakeTLD(8, Versions);
        peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, reply);
        RunUntil([&] { return logins > before || !failures.empty(); });
        return logins == before + 1;
    }

    // Sends one packet, then a ping, and collects what the engine sends
    // until its pong: the engine handles packets in order, so on return the
    // packet has been handled, and the result is what the engine sent
    // meanwhile (its answers to the packet). An empty Sub sequence is a
    // packet that raised no answer.
    std::vector<TKavroHeader> Exchange(uint16_t Type, uint16_t Sub, const std::string& Body, uint32_t ReqID = 0) {
        const uint32_t marker = 0x5EC00000u + ++pings;
        peer.SendRaw(RawPacket(Type, Sub, ReqID, Body) + RawPacket(BEX_COM, BEX_COM_PING, marker, ""));
        std::vector<TKavroHeader> sent;
        TKavroHeader h;
        while (peer.Expect(h)) {
            if (h.BexType == BEX_COM && h.BexSub == BEX_COM_PONG && h.ReqID == marker) return sent;
            sent.push_back(h);
        }
        ADD_FAILURE() << "no pong after the packet (" << Type << ", " << Sub << ")";
        return sent;
    }

    // Lets what the engine already sent reach the peer and checks that
    // nothing else did.
    bool Quiet() { return Exchange(BEX_COM, BEX_COM_PONG, "").empty(); }

    int pings = 0;
};

using TEngineFixture = TEngineFixtureOf<TMemoryPeer>;
using TTcpEngineFixture = TEngineFixtureOf<TKavroPeer>;

}  // namespace kavro::enginetest
