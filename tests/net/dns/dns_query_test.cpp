// TDnsQuery against real DNS servers on loopback (tests/peers/dns.sh):
// dnsmasq, a server that never answers, an address where nothing listens,
// and a scripted server that sends what must be ignored before its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/dns/dns_query.h"
#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "tests/net/dns/dns_test_util.h"
#include "tests/support/peers.h"

namespace kavro::net {
namespace {

using sys::TEventLoop;

std::string Peer(const char* Key) { return test::PeerValue("dns", Key); }
uint16_t PeerPort(const char* Key) { return static_cast<uint16_t>(test::PeerPort("dns", Key)); }

// Runs the loop until Done or a generous limit (never a timing assertion).
template <class Pred>
void RunUntil(Pred Done, uint32_t LimitMs = 5000) {
    TEventLoop& loop = TEventLoop::Current();
    for (uint32_t waited = 0; !Done() && waited < LimitMs; waited += 10) loop.RunOnce(10);
}

// What OnDone reported.
struct TOutcome {
    int Calls = 0;
    int Error = -1;
    TDnsAnswer Answer;
};

// A query whose OnDone records into Out.
std::unique_ptr<TDnsQuery> NewQuery(TOutcome& Out) {
    auto q = std::make_unique<TDnsQuery>(TEventLoop::Current());
    q->OnDone = [&Out](int Error, const TDnsAnswer& Answer) {
        ++Out.Calls;
        Out.Error = Error;
        Out.Answer = Answer;
    };
    return q;
}

std::vector<TSrvRecord> SortedByPort(std::vector<TSrvRecord> Records) {
    std::sort(Records.begin(), Records.end(), [](const TSrvRecord& A, const TSrvRecord& B) { return A.Port < B.Port; });
    return Records;
}

TEST(DnsQueryPeer, AnswersOfDnsmasq) {
    const std::string domain = Peer("SRV_DOMAIN");
    const TSrvRecord a{Peer("SRV_TARGET_A"), PeerPort("SRV_PORT_A"), 10, 5};
    const TSrvRecord b{Peer("SRV_TARGET_B"), PeerPort("SRV_PORT_B"), 20, 5};
    const TSrvRecord secure{Peer("SRV_SECURE_TARGET"), PeerPort("SRV_SECURE_PORT"), 10, 5};
    struct Case {
        std::string Name;
        uint8_t RCode;
        std::vector<TSrvRecord> Records;  // in any order
    } cases[] = {
        {SrvName(false, domain), DNS_RCODE_NOERROR, {a, b}},
        {SrvName(true, domain), DNS_RCODE_NOERROR, {secure}},
        {SrvName(false, Peer("SINGLE_SRV_DOMAIN")), DNS_RCODE_NOERROR, {a}},
        {SrvName(false, Peer("NO_SRV_DOMAIN")), DNS_RCODE_NXDOMAIN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOutcome out;
        auto q = NewQuery(out);
        ASSERT_EQ(q->Start(Peer("DNS_SERVER"), c.Name), 0);
        EXPECT_TRUE(q->Busy());
        RunUntil([&] { return out.Calls > 0; });
        ASSERT_EQ(out.Calls, 1);
        EXPECT_EQ(out.Error, 0);
        EXPECT_FALSE(q->Busy());
        EXPECT_TRUE(out.Answer.Matches);
        EXPECT_EQ(out.Answer.RCode, c.RCode);
        EXPECT_TRUE(out.Answer.Complete);
        EXPECT_EQ(out.Answer.FirstRecordValid, !c.Records.empty());
        EXPECT_EQ(SortedByPort(out.Answer.Records), SortedByPort(c.Records));
        TEventLoop::Current().RunFor(20);
        EXPECT_EQ(out.Calls, 1);  // once per query
    }
}

TEST(DnsQueryPeer, IgnoresWhatIsNotTheAnswer) {
    // The scripted server sends a burst of datagrams that are not the
    // answer (more than one turn of the loop reads) before the answer.
    TOutcome out;
    auto q = NewQuery(out);
    ASSERT_EQ(q->Start(Peer("TRICKY_DNS_SERVER"), SrvName(false, Peer("SRV_DOMAIN"))), 0);
    RunUntil([&] { return out.Calls > 0; });
    ASSERT_EQ(out.Calls, 1);
    EXPECT_EQ(out.Error, 0);
    EXPECT_EQ(out.Answer.Records, (std::vector<TSrvRecord>{{Peer("TRICKY_TARGET"), PeerPort("TRICKY_PORT"), 0, 0}}));
    TEventLoop::Current().RunFor(50);
    EXPECT_EQ(out.Calls, 1);
}

TEST(DnsQueryPeer, RefusedPort) {
    TOutcome out;
    auto q = NewQuery(out);
    ASSERT_EQ(q->Start(Peer("REFUSED_DNS_SERVER"), SrvName(false, Peer("SRV_DOMAIN"))), 0);
    RunUntil([&] { return out.Calls > 0; });
    ASSERT_EQ(out.Calls, 1);
    EXPECT_EQ(out.Error, sys::NET_ECONNREFUSED);
    EXPECT_FALSE(out.Answer.Matches);
}

TEST(DnsQueryPeer, SilentServerWaitsUntilAborted) {
    TOutcome out;
    auto q = NewQuery(out);
    ASSERT_EQ(q->Start(Peer("SILENT_DNS_SERVER"), SrvName(false, Peer("SRV_DOMAIN"))), 0);
    TEventLoop::Current().RunFor(300);
    EXPECT_EQ(out.Calls, 0);
    EXPECT_TRUE(q->Busy());
    q->Abort();
    EXPECT_FALSE(q->Busy());
    TEventLoop::Current().RunFor(50);
    EXPECT_EQ(out.Calls, 0);
}

TEST(DnsQueryPeer, StartingAgainAbortsTheFirstQuery) {
    TOutcome out;
    auto q = NewQuery(out);
    // The first would get its answer too if it were still waiting.
    ASSERT_EQ(q->Start(Peer("DNS_SERVER"), SrvName(false, Peer("NO_SRV_DOMAIN"))), 0);
    ASSERT_EQ(q->Start(Peer("DNS_SERVER"), SrvName(true, Peer("SRV_DOMAIN"))), 0);
    RunUntil([&] { return out.Calls > 0; });
    TEventLoop::Current().RunFor(50);
    ASSERT_EQ(out.Calls, 1);
    EXPECT_EQ(out.Answer.RCode, DNS_RCODE_NOERROR);
    EXPECT_EQ(out.Answer.Records.size(), 1u);
}

TEST(DnsQueryPeer, HandlerDestroysTheQuery) {
    int calls = 0;
    auto q = std::make_unique<TDnsQuery>(TEventLoop::Current());
    q->OnDone = [&](int, const TDnsAnswer&) {
        ++calls;
        q.reset();
    };
    ASSERT_EQ(q->Start(Peer("TRICKY_DNS_SERVER"), SrvName(false, Peer("SRV_DOMAIN"))), 0);
    RunUntil([&] { return calls > 0; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(q, nullptr);
    TEventLoop::Current().RunFor(50);  // datagrams still arriving go nowhere
    EXPECT_EQ(calls, 1);
}

TEST(DnsQueryPeer, HandlerStartsTheNextQuery) {
    std::vector<uint8_t> rcodes;
    auto q = std::make_unique<TDnsQuery>(TEventLoop::Current());
    const std::string next_name = SrvName(false, Peer("SRV_DOMAIN"));
    const std::string server = Peer("DNS_SERVER");
    q->OnDone = [&](int Error, const TDnsAnswer& Answer) {
        EXPECT_EQ(Error, 0);
        rcodes.push_back(Answer.RCode);
        if (rcodes.size() == 1) {
            EXPECT_EQ(q->Start(server, next_name), 0);
        }
    };
    ASSERT_EQ(q->Start(server, SrvName(false, Peer("NO_SRV_DOMAIN"))), 0);
    RunUntil([&] { return rcodes.size() >= 2; });
    TEventLoop::Current().RunFor(20);
    EXPECT_EQ(rcodes, (std::vector<uint8_t>{DNS_RCODE_NXDOMAIN, DNS_RCODE_NOERROR}));
}

TEST(DnsQueryPeer, DestroyedWhileDatagramsArrive) {
    TOutcome out;
    auto q = NewQuery(out);
    ASSERT_EQ(q->Start(Peer("TRICKY_DNS_SERVER"), SrvName(false, Peer("SRV_DOMAIN"))), 0);
    // Let the burst queue up, read one turn of it (the rest is left to a
    // task posted to the loop), then drop the query with that task pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TEventLoop::Current().RunOnce(100);
    const int calls_before = out.Calls;
    q.reset();
    TEventLoop::Current().RunFor(100);
    EXPECT_EQ(out.Calls, calls_before);
}

TEST(DnsQuery, StartFailsWithoutRaisingOnDone) {
    struct Case {
        const char* Server;
        const char* Name;
    } cases[] = {
        {"dns.example.test", "_kavro-client._tcp.example.test"},  // a name, not an address
        {"127.0.0.1:0", "_kavro-client._tcp.example.test"},
        {"127.0.0.1", "_kavro-client._tcp..test"},  // empty label
        {"127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        TOutcome out;
        auto q = NewQuery(out);
        EXPECT_EQ(q->Start(c.Server, c.Name), sys::NET_EINVAL) << c.Server << " " << c.Name;
        EXPECT_FALSE(q->Busy());
        TEventLoop::Current().RunFor(10);
        EXPECT_EQ(out.Calls, 0);
    }
}

TEST(DnsQuery, ServerAddresses) {
    struct Case {
        const char* Text;
        bool Ok;
        const char* Address;  // TSockAddr::ToString
    } cases[] = {
        {"127.0.0.2", true, "127.0.0.2:53"},
        {"127.0.0.2:5353", true, "127.0.0.2:5353"},
        {"::1", true, "[::1]:53"},
        {"2001:db8::35", true, "[2001:db8::35]:53"},
        {"[::1]", true, "[::1]:53"},
        {"[::1]:54", true, "[::1]:54"},
        {"", false, ""},
        {"localhost", false, ""},
        {"127.0.0.2:", false, ""},
        {"127.0.0.2:0", false, ""},
        {"127.0.0.2:65536", false, ""},
        {"127.0.0.2:53x", false, ""},
        {"127.0.0.2:+53", false, ""},
        {":53", false, ""},
        {"[::1", false, ""},
        {"[::1]53", false, ""},
        {"[127.0.0.1]:53", false, ""},  // brackets hold IPv6 only
        {"1.2.3", false, ""},
    };
    for (const Case& c : cases) {
        sys::TSockAddr addr;
        EXPECT_EQ(TDnsQuery::ParseServer(c.Text, addr), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(addr.ToString(), c.Address) << c.Text;
        }
    }
}

}  // namespace
}  // namespace kavro::net
