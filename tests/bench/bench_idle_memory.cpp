// Memory an idle logged-in engine holds: a connected socket, an empty
// contact list, nothing queued. Every allocation of the process is counted
// (malloc and its relatives are wrapped, so C libraries count too), and the
// figures are differences of the live bytes:
//   engine_bytes  the engine object and what its construction allocates;
//   login_bytes   from just before Login until the engine is idle after the
//                 login reply (the thread's event loop already exists);
//   idle_bytes    the two together: what one idle session costs;
//   idle_after_traffic_bytes  the same once a 60 KB message came in and
//                 another went out: no buffer sized for them stays.
// The first login of the process also pays for one-time set-up (the name
// resolver, lazily built tables); a second engine is measured after it, and
// its figures are the per-connection cost. Goal: idle_bytes at most 8 KiB.
//
// The server is a thread with blocking socket calls and stack buffers only,
// so it allocates nothing while the engine is measured.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/bench/malloc_hooks.h"
#include "tests/support/packets.h"

// ---- allocation counting ------------------------------------------------------

namespace {
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gLiveBlocks{0};
}  // namespace

void KavroBenchAllocated(void* Block) {
    gLiveBytes += static_cast<int64_t>(malloc_usable_size(Block));
    ++gLiveBlocks;
}
void KavroBenchReleasing(void* Block) {
    gLiveBytes -= static_cast<int64_t>(malloc_usable_size(Block));
    --gLiveBlocks;
}

namespace {

using namespace kavro;

// ---- the server ------------------------------------------------------------------

// Octets of text of the large message each way.
constexpr size_t kBigText = 60000;

std::string Packet(uint16_t Type, uint16_t Sub, const std::string& Body) { return test::RawPacket(Type, Sub, 0, Body); }

// Receives exactly Len octets into Buf; false when the client closed.
bool RecvAll(int Fd, char* Buf, size_t Len) {
    for (size_t have = 0; have < Len;) {
        const ssize_t n = recv(Fd, Buf + have, Len - have, 0);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

// Reads one whole packet with a stack buffer (the body is dropped); false
// when the client closed.
bool ReadPacket(int Fd) {
    char buf[4096];
    if (!RecvAll(Fd, buf, KAVRO_HEADER_LEN)) return false;
    std::string_view len(buf + 13, 4);
    for (size_t left = ReadDWord(len, 4); left > 0;) {
        const size_t piece = left < sizeof buf ? left : sizeof buf;
        if (!RecvAll(Fd, buf, piece)) return false;
        left -= piece;
    }
    return true;
}

// Answers hello and login on one connection, sends a large message, then
// reads what the client sends until it closes the connection. Replies are
// built before the thread starts.
class TLoginServer {
public:
    TLoginServer() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        helloReply_ = Packet(BEX_COM, BEX_COM_HELLO_REPLY, MakeTLD(2, "0123456789abcdef"));
        const std::string families = PackWord(1) + PackWord(9) + PackWord(2) + PackWord(21) + PackWord(3) +
                                     PackWord(12) + PackWord(4) + PackWord(12);
        loginReply_ = Packet(BEX_COM, BEX_COM_LOGIN_REPLY, MakeTLD(2, families));
        bigMessage_ = Packet(BEX_IM, BEX_IM_MSG_IN, MakeTLD(1, "bob") + MakeTLD(4, std::string(kBigText, 'm')));
        thread_ = std::thread([this] { Serve(); });
    }
    ~TLoginServer() {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        if (fd_ >= 0) close(fd_);
        close(listen_);
    }
    uint16_t Port() const { return port_; }
    // Sends the large message (from the test's thread, once the client is idle).
    void SendBigMessage() { send(fd_, bigMessage_.data(), bigMessage_.size(), MSG_NOSIGNAL); }

private:
    void Serve() {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        fd_ = fd;
        if (ReadPacket(fd) && send(fd, helloReply_.data(), helloReply_.size(), MSG_NOSIGNAL) > 0 && ReadPacket(fd) &&
            send(fd, loginReply_.data(), loginReply_.size(), MSG_NOSIGNAL) > 0) {
            while (ReadPacket(fd)) {}
        }
        // Closed by the destructor: SendBigMessage may still be using it.
    }

    int listen_ = -1;
    std::atomic<int> fd_{-1};
    uint16_t port_ = 0;
    std::string helloReply_, loginReply_, bigMessage_;
    std::thread thread_;
};

// ---- the measurement -------------------------------------------------------------

struct TIdleFigures {
    int64_t engineBytes = 0, loginBytes = 0, loginBlocks = 0;
    int64_t afterTrafficBytes = 0;  // live bytes after a large message each way, against before Login
    bool loggedIn = false, traffic = false;
};

TIdleFigures MeasureOneSession() {
    TIdleFigures f;
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    TLoginServer server;
    const std::string port = std::to_string(server.Port());
    const std::u16string port16(port.begin(), port.end());

    const int64_t beforeEngine = gLiveBytes;
    auto engine = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>());
    f.engineBytes = gLiveBytes - beforeEngine;

    bool loggedIn = false, failed = false;
    engine->SetLoginServer(u"127.0.0.1");
    engine->SetLoginPort(port16);
    engine->SetLoginAccount(u"alice");
    engine->LoginPassword(u"alice", u"secret");
    engine->SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
    engine->OnLogin = [&](TKavroClient&) { loggedIn = true; };
    engine->OnLoginFailed = [&](uint32_t, const std::u16string&) { failed = true; };

    const int64_t beforeLogin = gLiveBytes, beforeBlocks = gLiveBlocks;
    engine->Login();
    for (int i = 0; i < 1000 && !loggedIn && !failed; ++i) loop.RunOnce(10);
    // Idle: let whatever the login left pending (the last write's
    // completion, posted work) run out.
    for (int i = 0; i < 5; ++i) loop.RunOnce(10);
    f.loginBytes = gLiveBytes - beforeLogin;
    f.loginBlocks = gLiveBlocks - beforeBlocks;
    f.loggedIn = loggedIn && engine->ConnectState() == CONNECT_STATE_LOGGED_IN;

    // A large message in, answered by a large message out; then idle again.
    bool received = false;
    const std::string answer(kBigText, 'a');
    engine->OnMsgRcvd = [&](const TKavroMsg&) {
        received = true;
        engine->SendIM(u"bob", answer, 2, 0, false);
    };
    const int64_t beforeTraffic = gLiveBytes;
    server.SendBigMessage();
    for (int i = 0; i < 1000 && !received; ++i) loop.RunOnce(10);
    for (int i = 0; i < 5; ++i) loop.RunOnce(10);
    f.traffic = received;
    f.afterTrafficBytes = f.loginBytes + (gLiveBytes - beforeTraffic);

    engine->Logoff();
    engine.reset();
    return f;
}

void Report(benchmark::State& state, const TIdleFigures& f) {
    if (!f.loggedIn) state.SkipWithError("the engine did not log in");
    if (!f.traffic) state.SkipWithError("the large message did not arrive");
    state.counters["engine_bytes"] = static_cast<double>(f.engineBytes);
    state.counters["login_bytes"] = static_cast<double>(f.loginBytes);
    state.counters["login_blocks"] = static_cast<double>(f.loginBlocks);
    state.counters["idle_bytes"] = static_cast<double>(f.engineBytes + f.loginBytes);
    state.counters["idle_after_traffic_bytes"] = static_cast<double>(f.engineBytes + f.afterTrafficBytes);
}

// The first session of the process (with one-time set-up), then a second.
void BM_IdleLoggedInEngine(benchmark::State& state) {
    sys::TEventLoop::Current();  // the thread's loop exists before anything is measured
    TIdleFigures first, second;
    for (auto _ : state) {
        first = MeasureOneSession();
        second = MeasureOneSession();
    }
    state.counters["first_idle_bytes"] = static_cast<double>(first.engineBytes + first.loginBytes);
    Report(state, second);
}
BENCHMARK(BM_IdleLoggedInEngine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
