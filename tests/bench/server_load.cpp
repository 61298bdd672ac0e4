// Load benchmark of `kavro server`: many library sessions (engine over the
// socket transport, all on this thread's event loop) log in to one server
// process on loopback, stay logged in together, each sends a message to
// the next, and all log off. Reports logins per second, the latency of a
// login under that load (percentiles), the server's resident memory per
// session and the time the messages took.
//
//   server_load [SESSIONS [IN_FLIGHT]]   (defaults 2000 and 32)
//
// At most IN_FLIGHT logins are under way at once: the server admits only
// 64 connections from one address that have not logged in yet. posix only
// (it starts the server with posix_spawn and reads /proc).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/wire/utf.h"
#include "tests/support/raw_socket.h"

extern char** environ;

namespace {

using namespace kavro;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Resident memory of a process in KiB (0 when unknown).
long RssKiB(pid_t Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        std::getline(in, key);
    }
    return 0;
}

std::string Name(size_t I) { return "load" + std::to_string(I); }

struct TSession {
    std::unique_ptr<TKavroClient> Engine;
    Clock::time_point Started;
    double LatencyMs = -1;
    bool Failed = false;
};

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    const size_t at = std::min(V.size() - 1, static_cast<size_t>(P / 100.0 * static_cast<double>(V.size())));
    return V[at];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    const size_t inFlight = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
    if (sessions < 2 || inFlight < 1) {
        std::fprintf(stderr, "usage: server_load [SESSIONS [IN_FLIGHT]]\n");
        return 2;
    }

    // Two descriptors a session (ours and the server's, in its own process),
    // and some to spare.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < sessions + 256 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, sessions + 256);
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    char dir[] = "/tmp/kavro-load-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string accounts = std::string(dir) + "/accounts";
    {
        std::ofstream out(accounts);
        for (size_t i = 0; i < sessions; ++i) out << Name(i) << " pw" << i << "\n";
    }
    const uint16_t port = test::FreeLoopbackPort();
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const char* const args[] = {KAVRO_TOOL_PATH, "server",         "--listen", listen.c_str(),
                                "--accounts",    accounts.c_str(), "--quiet",  nullptr};
    pid_t server = 0;
    if (posix_spawn(&server, KAVRO_TOOL_PATH, nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", KAVRO_TOOL_PATH);
        return 1;
    }
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
        const test::TRawSocket s = test::ConnectLoopback(port);
        up = s != test::kNoSocket;
        if (up)
            test::CloseRaw(s);
        else
            usleep(10000);
    }
    if (!up) {
        std::fprintf(stderr, "the server did not start listening\n");
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }
    const long rssBefore = RssKiB(server);

    sys::TEventLoop& loop = sys::TEventLoop::Current();
    std::vector<TSession> all(sessions);
    size_t next = 0, done = 0, loggedIn = 0, received = 0;
    const auto startNext = [&] {
        if (next >= sessions) return;
        TSession& s = all[next++];
        s.Started = Clock::now();
        s.Engine->Login();
    };
    for (size_t i = 0; i < sessions; ++i) {
        TSession& s = all[i];
        s.Engine = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>());
        TKavroClient& e = *s.Engine;
        e.SetLoginServer(u"127.0.0.1");
        e.SetLoginPort(Utf8ToUtf16(std::to_string(port)));
        e.SetLoginAccount(Utf8ToUtf16(Name(i)));
        e.LoginPassword(Utf8ToUtf16(Name(i)), Utf8ToUtf16("pw" + std::to_string(i)));
        e.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
        e.OnLogin = [&, i](TKavroClient&) {
            all[i].LatencyMs = Ms(Clock::now() - all[i].Started);
            ++loggedIn;
            ++done;
            startNext();
        };
        e.OnLoginFailed = [&, i](uint32_t, const std::u16string& Text) {
            if (all[i].LatencyMs < 0 && !all[i].Failed) {
                all[i].Failed = true;
                ++done;
                std::fprintf(stderr, "%s: %s\n", Name(i).c_str(), Utf16ToUtf8(Text).c_str());
                startNext();
            }
        };
        e.OnMsgRcvd = [&](const TKavroMsg&) { ++received; };
    }

    const Clock::time_point t0 = Clock::now();
    for (size_t i = 0; i < inFlight; ++i) startNext();
    while (done < sessions && Clock::now() - t0 < std::chrono::minutes(5)) loop.RunOnce(50);
    const double loginMs = Ms(Clock::now() - t0);
    // Let the server settle what the last logins started.
    loop.RunFor(200);
    const long rssSessions = RssKiB(server);

    std::vector<double> latencies;
    for (const TSession& s : all)
        if (s.LatencyMs >= 0) latencies.push_back(s.LatencyMs);

    // Each session sends one message to the next one.
    const Clock::time_point t1 = Clock::now();
    size_t sent = 0;
    for (size_t i = 0; i < sessions; ++i) {
        if (all[i].Engine->ConnectState() != CONNECT_STATE_LOGGED_IN) continue;
        all[i].Engine->SendIM(Utf8ToUtf16(Name((i + 1) % sessions)), "hello from " + Name(i),
                              static_cast<uint32_t>(i + 1), 0, false);
        ++sent;
    }
    while (received < sent && Clock::now() - t1 < std::chrono::minutes(1)) loop.RunOnce(50);
    const double messageMs = Ms(Clock::now() - t1);

    for (TSession& s : all) s.Engine->Logoff();
    loop.RunFor(500);
    const long rssAfter = RssKiB(server);
    all.clear();

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::remove(accounts.c_str());
    rmdir(dir);

    std::printf("sessions            %zu (at most %zu logins under way at once)\n", sessions, inFlight);
    std::printf("logged in           %zu, failed %zu\n", loggedIn, sessions - loggedIn);
    std::printf("logins              %.0f ms in all, %.0f sessions/s\n", loginMs,
                static_cast<double>(loggedIn) * 1000.0 / loginMs);
    std::printf("login latency (ms)  p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", Percentile(latencies, 50),
                Percentile(latencies, 90), Percentile(latencies, 99), Percentile(latencies, 100));
    std::printf("server RSS (KiB)    %ld before, %ld with every session, %ld after logoff\n", rssBefore, rssSessions,
                rssAfter);
    if (loggedIn)
        std::printf("server memory       %.1f KiB per session\n",
                    static_cast<double>(rssSessions - rssBefore) / static_cast<double>(loggedIn));
    std::printf("messages            %zu of %zu delivered in %.0f ms\n", received, sent, messageMs);
    return loggedIn == sessions && received == sent ? 0 : 1;
}
