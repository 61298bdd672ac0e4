// Malformed and hostile input over raw TCP: the server answers like a real
// server (ignores, or ends the connection with a bye), never crashes, keeps
// its memory bounded, and its other clients keep working.
#include "core/sys/tcp_socket.h"
#include "tests/tools/server_fixture.h"
#include "tests/support/packets.h"

namespace kavro::servertest {
namespace {

// A plain TCP client on the test's loop that records what the server sends.
struct TRawClient {
    sys::TTcpSocket s{sys::TEventLoop::Current()};
    std::string in;
    int connected = -1;
    bool closed = false;
    bool reading = true;

    explicit TRawClient(uint16_t Port) {
        s.OnConnected = [this](int E) { connected = E; };
        s.OnReadable = [this] {
            if (!reading) return;
            char buf[65536];
            ptrdiff_t n;
            while ((n = s.Read(buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
        };
        s.OnClosed = [this](int) { closed = true; };
        sys::TSockAddr a;
        sys::TSockAddr::Parse("127.0.0.1", Port, a);
        s.Connect(a);
        RunUntil([&] { return connected >= 0; });
    }
    // Writes everything (pumping the loop while the server's side is full);
    // false when the connection ended first.
    bool Send(std::string_view Bytes) {
        size_t off = 0;
        for (int spins = 0; off < Bytes.size() && spins < 20000; ++spins) {
            if (closed || !s.IsConnected()) return false;
            int error = 0;
            const ptrdiff_t n = s.Write(Bytes.data() + off, Bytes.size() - off, error);
            if (n < 0) return false;
            off += static_cast<size_t>(n);
            if (off < Bytes.size()) sys::TEventLoop::Current().RunOnce(1);
        }
        return off == Bytes.size();
    }
    // The packets received so far.
    std::vector<TKavroHeader> Packets() const {
        std::vector<TKavroHeader> out;
        std::string_view rest = in;
        TKavroHeader h;
        while (ParseHeader(rest, h)) {
            rest.remove_prefix(KAVRO_HEADER_LEN + h.DataLen);
            out.push_back(h);
        }
        return out;
    }
    const TKavroHeader* Find(uint16_t Type, uint16_t Sub) const {
        static thread_local std::vector<TKavroHeader> keep;
        keep = Packets();
        for (const TKavroHeader& h : keep)
            if (h.BexType == Type && h.BexSub == Sub) return &h;
        return nullptr;
    }
    bool WaitFor(uint16_t Type, uint16_t Sub) {
        return RunUntil([&] { return Find(Type, Sub) != nullptr; });
    }
    // Hello and MD5 login as Account.
    bool LogIn(std::string_view Account, std::string_view Password) {
        Send(Packet(BEX_COM, BEX_COM_HELLO, 0, MakeTLD(1, Account)));
        if (!WaitFor(BEX_COM, BEX_COM_HELLO_REPLY)) return false;
        std::string_view body = Find(BEX_COM, BEX_COM_HELLO_REPLY)->Data;
        uint32_t t, len;
        TBytes key;
        while (NextTLD(body, t, len)) {
            if (t == 2)
                key = ReadRaw(body, len);
            else
                Skip(body, len);
        }
        const TBytes digest = MD5Raw(MakePassHash(U16(Account), U16(Password)) + key);
        Send(Packet(BEX_COM, BEX_COM_LOGIN, 0, MakeTLD(1, Account) + MakeTLD(2, digest)));
        return WaitFor(BEX_COM, BEX_COM_LOGIN_REPLY);
    }
    static std::string Packet(uint16_t Type, uint16_t Sub, uint32_t ReqID, std::string_view Body, int64_t DataLen = -1,
                              uint8_t Marker = KAVRO_ID) {
        TKavroHeader h = test::Packet(Type, Sub, ReqID, Body);
        h.KavroID = Marker;
        if (DataLen >= 0) h.DataLen = static_cast<uint32_t>(DataLen);
        return PackPacket(h);
    }
};

uint16_t ByeReason(const TRawClient& C) {
    const TKavroHeader* bye = C.Find(BEX_COM, BEX_COM_BYE);
    if (!bye) return 0;
    std::string_view b = bye->Data;
    uint32_t t, len;
    NextTLD(b, t, len);
    return ReadWord(b, len);
}

TEST(ServerInput, BrokenHeadersEndTheConnectionWithABye) {
    TServerFixture f;
    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong marker", TRawClient::Packet(BEX_COM, BEX_COM_HELLO, 0, MakeTLD(1, "alice"), -1, 0x00)},
        {"oversized before login", TRawClient::Packet(BEX_COM, BEX_COM_HELLO, 0, "", 0x7FFFFFFF)},
        {"just over the limit", TRawClient::Packet(BEX_COM, BEX_COM_HELLO, 0, "", 4097)},
        {"text instead of packets", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRawClient raw(f.Port());
        raw.Send(c.bytes);
        ASSERT_TRUE(RunUntil([&] { return raw.closed; }));
        EXPECT_EQ(ByeReason(raw), server::kByeProtocolError);
    }
    EXPECT_TRUE(RunUntil([&] { return f.srv->ConnectionCount() == 0; }));
}

TEST(ServerInput, GarbageInEveryFamilyNeverStopsTheServer) {
    TServerFixture f;
    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());
    TRawClient raw(f.Port());
    ASSERT_TRUE(raw.LogIn("alice", "pw-alice"));

    // Truncated bodies, lengths past the end, empty and odd-sized elements,
    // in every subtype of every family (and a few beyond).
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::string batch;
    for (uint16_t type = 0; type <= 9; ++type) {
        for (uint16_t sub = 0; sub <= 22; ++sub) {
            if (type == BEX_COM && (sub == BEX_COM_HELLO || sub == BEX_COM_LOGIN || sub == BEX_COM_REG_REQ)) continue;
            const std::string bodies[] = {
                "",
                MakeTLD(1, "bob").substr(0, 6),          // cut inside the head
                PackDWord(1) + PackDWord(1000) + "bob",  // length past the end
                MakeTLD(1, "bob") + MakeTLD(3, PackDWord(next())) + MakeTLD(2, ""),
                MakeTLD(1, "") + MakeTLD(2, PackWord(1)) + MakeTLD(0x1001, PackDWord(next() % 3)),
                MakeTLD(3, MakeSTLD(1, "x") + PackWord(2) + PackWord(900)),  // a property block cut short
                std::string(7, '\xff'),
            };
            for (const std::string& b : bodies) batch += TRawClient::Packet(type, sub, next(), b);
        }
    }
    ASSERT_TRUE(raw.Send(batch));
    // Still served, in order: a ping is answered with its request id.
    ASSERT_TRUE(raw.Send(TRawClient::Packet(BEX_COM, BEX_COM_PING, 77, "")));
    ASSERT_TRUE(RunUntil([&] {
        for (const TKavroHeader& h : raw.Packets())
            if (h.BexType == BEX_COM && h.BexSub == BEX_COM_PONG && h.ReqID == 77) return true;
        return false;
    }));
    EXPECT_FALSE(raw.closed);
    // The other client was not disturbed.
    bob->msgs.clear();
    ASSERT_TRUE(raw.Send(TRawClient::Packet(BEX_IM, BEX_IM_MSG_OUT, 0, MakeTLD(1, "bob") + MakeTLD(4, "still here"))));
    ASSERT_TRUE(RunUntil([&] {
        for (const TKavroMsg& m : bob->msgs)
            if (m.Data == "still here") return true;
        return false;
    }));
    EXPECT_EQ(bob->e->ConnectState(), CONNECT_STATE_LOGGED_IN);
    // A client cannot mark its message as the server's or as stored.
    const size_t before = bob->msgs.size();
    raw.Send(TRawClient::Packet(BEX_IM, BEX_IM_MSG_OUT, 0,
                                MakeTLD(1, "bob") + MakeTLD(4, "forged") + MakeTLD(7, "") + MakeTLD(9, "")));
    ASSERT_TRUE(RunUntil([&] { return bob->msgs.size() > before; }));
    EXPECT_FALSE(bob->msgs.back().SystemMsg);
    EXPECT_FALSE(bob->msgs.back().OfflineMsg);
    EXPECT_EQ(bob->msgs.back().Account, u"alice");
}

TEST(ServerInput, SplitAndCoalescedPacketsAreCutAlike) {
    TServerFixture f;
    TRawClient raw(f.Port());
    std::string pings;
    for (uint32_t i = 1; i <= 5; ++i) pings += TRawClient::Packet(BEX_COM, BEX_COM_PING, i, "");
    // One octet at a time.
    for (char c : pings) {
        ASSERT_TRUE(raw.Send(std::string(1, c)));
        RunFor(1);
    }
    ASSERT_TRUE(RunUntil([&] { return raw.Packets().size() == 5; }));
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(raw.Packets()[i].ReqID, i + 1);
}

TEST(ServerInput, AClientThatDoesNotReadIsDropped) {
    server::TServerOptions o;
    o.SendQueueLimit = 64 * 1024;
    TServerFixture f(o);
    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());
    TRawClient raw(f.Port());
    ASSERT_TRUE(raw.LogIn("alice", "pw-alice"));
    raw.reading = false;
    // Messages to itself: every request makes the server send as much back.
    const std::string msg =
        TRawClient::Packet(BEX_IM, BEX_IM_MSG_OUT, 0, MakeTLD(1, "alice") + MakeTLD(4, std::string(8000, 'x')));
    for (int i = 0; i < 4000 && !raw.closed && f.srv->SessionCount() == 2; ++i) raw.Send(msg);
    ASSERT_TRUE(RunUntil([&] { return f.srv->SessionCount() == 1; }));
    EXPECT_TRUE(f.LogHas("does not read"));
    bob->e->SendPing();
    RunFor(20);
    EXPECT_EQ(bob->e->ConnectState(), CONNECT_STATE_LOGGED_IN);
}

TEST(ServerInput, AConnectionThatNeverLogsInIsEnded) {
    server::TServerOptions o;
    o.LoginTimeoutMs = 300;
    TServerFixture f(o);
    TRawClient raw(f.Port());
    ASSERT_TRUE(RunUntil([&] { return raw.closed; }, 5000));
    EXPECT_EQ(ByeReason(raw), server::kByeLoginTimeout);
}

// Connections that do not log in are limited in all and per address, so
// that idle ones cannot lock out a real login for long; one that ends
// frees its place.
TEST(ServerInput, ConnectionsThatDoNotLogInAreLimited) {
    struct {
        const char* what;
        uint32_t total, perAddress;
    } cases[] = {{"per address", 100, 3}, {"in all", 3, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server::TServerOptions o;
        o.MaxPendingLogins = c.total;
        o.MaxPendingLoginsPerAddress = c.perAddress;
        TServerFixture f(o);
        std::vector<std::unique_ptr<TRawClient>> idle;
        for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<TRawClient>(f.Port()));
        ASSERT_TRUE(RunUntil([&] { return f.srv->ConnectionCount() == 3; }));
        TRawClient refused(f.Port());
        EXPECT_TRUE(RunUntil([&] { return refused.closed; }));
        EXPECT_TRUE(f.LogHas("have not logged in yet"));
        auto alice = f.Client("alice");
        EXPECT_FALSE(alice->LogIn());
        idle.pop_back();
        ASSERT_TRUE(RunUntil([&] { return f.srv->ConnectionCount() == 2; }));
        auto again = f.Client("alice");
        EXPECT_TRUE(again->LogIn());
    }
}

}  // namespace
}  // namespace kavro::servertest
