// ResolveHost: numeric addresses, "localhost" from the hosts file, names
// that cannot be resolved, and cancellation. No case here may make the
// system resolver send a query to the machine's DNS servers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/resolver.h"
#include "tests/sys/loopback_peer.h"

namespace kavro::sys {
namespace {

using test::RunUntil;

struct TResult {
    bool Done = false;
    int Error = -1;
    std::vector<TSockAddr> Addrs;
};

// Starts resolving Host; the answer lands in Result.
std::unique_ptr<TResolveRequest> Start(TEventLoop& Loop, const std::string& Host, std::shared_ptr<TResult> Result) {
    return ResolveHost(Loop, Host, 7023, [Result](int Error, const std::vector<TSockAddr>& Addrs) {
        Result->Done = true;
        Result->Error = Error;
        Result->Addrs = Addrs;
    });
}

TEST(Resolver, NumericAddressesAreAnsweredThroughTheLoop) {
    TEventLoop& loop = TEventLoop::Current();
    const struct {
        const char* Host;
        const char* Expected;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:7023"},
        {"10.1.2.3", "10.1.2.3:7023"},
        {"::1", "[::1]:7023"},
        {"[::1]", "[::1]:7023"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Host);
        auto result = std::make_shared<TResult>();
        auto request = Start(loop, tc.Host, result);
        EXPECT_FALSE(result->Done);  // never from inside ResolveHost
        ASSERT_TRUE(RunUntil(loop, [&] { return result->Done; }));
        EXPECT_EQ(result->Error, 0);
        ASSERT_EQ(result->Addrs.size(), 1u);
        EXPECT_EQ(result->Addrs[0].ToString(), tc.Expected);
    }
}

TEST(Resolver, LocalhostComesFromTheHostsFile) {
    TEventLoop& loop = TEventLoop::Current();
    auto result = std::make_shared<TResult>();
    auto request = Start(loop, "localhost", result);
    ASSERT_TRUE(RunUntil(loop, [&] { return result->Done; }));
    EXPECT_EQ(result->Error, 0) << NetErrorText(result->Error);
    ASSERT_FALSE(result->Addrs.empty());
    // IPv4 first; every address is a loopback one and carries the port.
    EXPECT_EQ(result->Addrs[0].ToString(), "127.0.0.1:7023");
    for (const TSockAddr& a : result->Addrs) {
        EXPECT_TRUE(a.HostText().rfind("127.", 0) == 0 || a.HostText() == "::1") << a.ToString();
        EXPECT_EQ(a.Port(), 7023);
    }
}

// Names that no DNS query can carry (an empty label, a label longer than
// 63 octets, a name longer than 255 octets, no name at all): the resolver
// rejects them before anything is sent (checked with strace on posix and
// under wine), so these fail without asking the machine's DNS servers.
TEST(Resolver, NamesThatCannotBeQueriedFail) {
    TEventLoop& loop = TEventLoop::Current();
    const std::string cases[] = {
        "bad..name.test",
        std::string(64, 'a') + ".test",
        std::string(300, 'a'),
        "",
    };
    for (const std::string& host : cases) {
        SCOPED_TRACE(host);
        auto result = std::make_shared<TResult>();
        auto request = Start(loop, host, result);
        ASSERT_TRUE(RunUntil(loop, [&] { return result->Done; }));
        EXPECT_EQ(result->Error, NET_HOST_NOT_FOUND) << NetErrorText(result->Error);
        EXPECT_TRUE(result->Addrs.empty());
    }
}

TEST(Resolver, DestroyingTheRequestCancelsIt) {
    TEventLoop& loop = TEventLoop::Current();
    // Answered without a worker thread, and by one.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto cancelled = std::make_shared<TResult>();
        Start(loop, host, cancelled).reset();
        // A second request for the same name, kept: once it is answered the
        // cancelled one has had the same time to come back.
        auto kept = std::make_shared<TResult>();
        auto request = Start(loop, host, kept);
        ASSERT_TRUE(RunUntil(loop, [&] { return kept->Done; }));
        loop.RunFor(50);
        EXPECT_FALSE(cancelled->Done);
    }
}

TEST(Resolver, RequestDestroyedFromItsOwnAnswer) {
    TEventLoop& loop = TEventLoop::Current();
    std::unique_ptr<TResolveRequest> request;
    int answers = 0;
    request = ResolveHost(loop, "localhost", 7023, [&](int, const std::vector<TSockAddr>&) {
        ++answers;
        request.reset();
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return !request; }));
    loop.RunFor(50);
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace kavro::sys
