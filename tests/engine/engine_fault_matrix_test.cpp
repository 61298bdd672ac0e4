// Faults at every point of a session start, through the engine's byte
// boundary: the server's side of the login exchange cut by a close or a
// reset at every octet offset (delivered whole or one octet at a time),
// the server falling silent at every offset and at every stage (the login
// time limit ends the attempt), and the n-th write failing for every n
// (inside the write call or reported later). Every case must end with
// exactly one failure event and leave an engine that logs in again, both
// when the host logs in again later and when it does so from inside the
// failure event.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/wire/utf.h"
#include "tests/engine/engine_fixture.h"

namespace kavro::enginetest {
namespace {

using test::TMemoryLink;

const std::string kKey = "0123456789abcdef";
constexpr uint32_t kPingID = 0x77;

std::string HelloReply(uint32_t Seq) { return RawPacket(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, kKey), Seq); }
std::string LoginReply(uint32_t Seq) {
    return RawPacket(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(2, Families({{1, 9}, {2, 21}, {3, 12}, {4, 12}})), Seq);
}

// The server's side of a session start: the hello reply, the login reply
// and a ping, which the engine answers. The engine writes three times on
// the way: its hello, its login and the pong.
const std::string kServer = HelloReply(0) + LoginReply(1) + RawPacket(BEX_COM, BEX_COM_PING, kPingID, "", 2);
const size_t kLoginEnd = HelloReply(0).size() + LoginReply(1).size();
constexpr int kWrites = 3;

enum class TFault {
    Close,           // the server closes after the prefix
    Reset,           // the connection is reset after the prefix
    Silent,          // the server falls silent after the prefix
    NoConnect,       // the connection is never made
    WriteStalls,     // the n-th write never completes, the server waits for it
    WriteFails,      // the n-th write fails inside the write call
    WriteFailsLater  // the n-th write fails, reported from the event loop
};

const char* FaultName(TFault F) {
    switch (F) {
        case TFault::Close: return "close";
        case TFault::Reset: return "reset";
        case TFault::Silent: return "silent";
        case TFault::NoConnect: return "no connection";
        case TFault::WriteStalls: return "write stalls";
        case TFault::WriteFails: return "write fails";
        case TFault::WriteFailsLater: return "write fails later";
    }
    return "?";
}

struct TCase {
    TFault fault;
    size_t at = 0;  // octets of kServer delivered before the fault
    int write = 0;  // the write that stalls or fails (1 is the first)
    bool oneOctet = false;
    bool againFromHandler = false;  // the host logs in again inside OnLoginFailed
};

std::string Describe(const TCase& c) {
    return std::string(FaultName(c.fault)) + " at octet " + std::to_string(c.at) + " write " + std::to_string(c.write) +
           (c.oneOctet ? " one octet at a time" : "") +
           (c.againFromHandler ? ", login again from the failure event" : "");
}

// The stage a time-out names, from how far the attempt got.
std::string StallStage(const TCase& c) {
    if (c.fault == TFault::NoConnect) return "connecting";
    if (c.fault == TFault::WriteStalls)
        return c.write == 1 ? "waiting for the hello reply" : "waiting for the login reply";
    return c.at < HelloReply(0).size() ? "waiting for the hello reply" : "waiting for the login reply";
}

bool TimesOut(const TCase& c) {
    return c.fault == TFault::NoConnect || c.fault == TFault::WriteStalls ||
           (c.fault == TFault::Silent && c.at < kLoginEnd);
}

// Whether the first connection is still there (not ended, nor replaced by
// the next login).
bool FirstConnection(const TMemoryLink& Link) {
    return Link.Connections() == 1 && Link.State() == TMemoryLink::TState::Connected;
}

// Delivers octets [From, To) of kServer, whole or one at a time, while the
// first connection lasts.
void Deliver(TMemoryLink& Link, size_t From, size_t To, bool OneOctet) {
    const std::string_view s = std::string_view(kServer).substr(From, To - From);
    const size_t piece = OneOctet ? 1 : s.size();
    for (size_t i = 0; i < s.size() && FirstConnection(Link); i += piece) Link.Deliver(s.substr(i, piece));
}

// Finishes a login on the current connection as a well-behaved server.
bool FinishLogin(TEngineFixture& f) {
    const int before = f.logins;
    if (!f.peer.ExpectPacket(BEX_COM, BEX_COM_HELLO)) return false;
    f.peer.SendRaw(HelloReply(0));
    if (!f.peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN)) return false;
    f.peer.SendRaw(LoginReply(1));
    return f.logins == before + 1 && f.engine->ConnectState() == CONNECT_STATE_LOGGED_IN;
}

void RunCase(const TCase& c) {
    SCOPED_TRACE(Describe(c));
    TEngineFixture f;
    TMemoryLink& link = *f.peer.Link;
    TKavroClient& engine = *f.engine;
    if (c.againFromHandler) {
        engine.OnLoginFailed = [&](uint32_t Code, const std::u16string& Text) {
            f.failures.emplace_back(Code, Text);
            if (f.failures.size() != 1) return;
            link.AutoConnect = true;
            link.AutoWritten = true;
            link.FailWriteAt = 0;
            engine.SetLoginTimeoutMs(60000);
            engine.Login();
        };
    }
    // Short enough that a stall ends at once; nothing else waits on it:
    // every other fault happens without the loop running.
    engine.SetLoginTimeoutMs(TimesOut(c) ? 5 : 60000);
    link.AutoConnect = c.fault != TFault::NoConnect;
    if (c.fault == TFault::WriteFails || c.fault == TFault::WriteFailsLater) {
        link.FailWriteAt = c.write;
        link.FailWriteLater = c.fault == TFault::WriteFailsLater;
    }
    if (c.fault == TFault::WriteStalls) link.AutoWritten = false;

    engine.Login();
    switch (c.fault) {
        case TFault::Close:
        case TFault::Reset:
            Deliver(link, 0, c.at, c.oneOctet);
            if (!FirstConnection(link)) break;
            if (c.fault == TFault::Close)
                f.peer.Close();
            else
                f.peer.Reset();
            break;
        case TFault::Silent: Deliver(link, 0, c.at, c.oneOctet); break;
        case TFault::NoConnect: break;
        case TFault::WriteStalls:
            // The server answers each write once it arrives; the stalled one
            // never arrives, so it waits.
            if (c.write > 1) {
                link.CompleteWrites();
                Deliver(link, 0, HelloReply(0).size(), c.oneOctet);
            }
            break;
        case TFault::WriteFails:
        case TFault::WriteFailsLater: Deliver(link, 0, kServer.size(), c.oneOctet); break;
    }
    // The failure: at once, from the loop (a write failure reported later)
    // or by the time limit.
    RunUntil([&] { return !f.failures.empty(); });
    ASSERT_EQ(f.failures.size(), 1u);
    const std::string text = Utf16ToUtf8(f.failures[0].second);
    if (TimesOut(c)) {
        EXPECT_NE(text.find("No login within"), std::string::npos) << text;
        EXPECT_NE(text.find(StallStage(c)), std::string::npos) << text;
    }
    if (c.fault == TFault::Reset || c.fault == TFault::WriteFails || c.fault == TFault::WriteFailsLater) {
        EXPECT_FALSE(text.empty());
    }
    // A login counts only where the whole login reply arrived before the
    // fault and was not followed by a failed write of the login itself.
    if (c.fault == TFault::Close || c.fault == TFault::Reset || c.fault == TFault::Silent) {
        EXPECT_EQ(f.logins, c.at >= kLoginEnd ? 1 : 0);
    }
    if (c.fault == TFault::WriteFails) {
        EXPECT_EQ(f.logins, c.write > 2 ? 1 : 0);
    }
    // Whatever was posted runs: no second failure follows.
    sys::TEventLoop::Current().RunOnce(0);
    ASSERT_EQ(f.failures.size(), 1u);

    // The engine logs in again: it already started from inside the event,
    // or the host starts it now.
    if (!c.againFromHandler) {
        EXPECT_EQ(engine.ConnectState(), CONNECT_STATE_OFFLINE);
        EXPECT_NE(link.State(), TMemoryLink::TState::Connected);
        link.AutoConnect = true;
        link.AutoWritten = true;
        link.FailWriteAt = 0;
        engine.SetLoginTimeoutMs(60000);
        engine.Login();
    }
    const int logins = f.logins;
    EXPECT_TRUE(FinishLogin(f));
    EXPECT_EQ(f.logins, logins + 1);
    engine.Logoff();
    sys::TEventLoop::Current().RunOnce(0);
    EXPECT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(engine.ConnectState(), CONNECT_STATE_OFFLINE);
}

std::vector<TCase> Matrix() {
    std::vector<TCase> out;
    for (bool again : {false, true}) {
        for (TFault fault : {TFault::Close, TFault::Reset})
            for (bool oneOctet : {false, true})
                for (size_t at = 0; at <= kServer.size(); ++at) out.push_back({fault, at, 0, oneOctet, again});
        for (size_t at = 0; at < kLoginEnd; ++at) out.push_back({TFault::Silent, at, 0, at > 0, again});
        out.push_back({TFault::NoConnect, 0, 0, false, again});
        for (int n = 1; n <= 2; ++n) out.push_back({TFault::WriteStalls, 0, n, false, again});
        for (int n = 1; n <= kWrites; ++n) {
            for (bool oneOctet : {false, true}) {
                out.push_back({TFault::WriteFails, 0, n, oneOctet, again});
                out.push_back({TFault::WriteFailsLater, 0, n, oneOctet, again});
            }
        }
    }
    return out;
}

TEST(EngineFaults, EveryFaultOfTheLoginExchangeEndsInOneFailure) {
    const std::vector<TCase> cases = Matrix();
    for (const TCase& c : cases) {
        RunCase(c);
        if (HasFatalFailure() || HasFailure()) break;  // the first failing case says enough
    }
    // The matrix's size, for the test summary.
    RecordProperty("cases", static_cast<int>(cases.size()));
    std::printf("[ fault matrix ] %zu cases of the login exchange\n", cases.size());
}

}  // namespace
}  // namespace kavro::enginetest
